#pragma once
// A fake server's answer that waits for the test: the route's handler blocks
// until release(), so a test can act while a request is surely unanswered
// instead of hoping a delay outlasts its own steps on a loaded machine. The
// server answers on one thread: nothing else is answered meanwhile.

#include <future>
#include <memory>
#include <mutex>

#include "support/fake_server.hpp"

namespace kestrune::testing {

class HeldReply {
 public:
  explicit HeldReply(Reply reply) : state_(std::make_shared<State>(std::move(reply))) {}
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() { release(); }  // a test that stopped early never leaves the server stuck

  // For FakeServer::route; it shares the reply, so it may outlive this.
  [[nodiscard]] Handler handler() const {
    return [state = state_](const Request&) {
      state->released.wait();
      return state->reply;
    };
  }
  void release() {
    std::call_once(state_->once, [this] { state_->release.set_value(); });
  }

 private:
  struct State {
    explicit State(Reply r) : reply(std::move(r)) {}
    Reply reply;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::once_flag once;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
