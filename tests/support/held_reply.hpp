#pragma once
// Fake server answers that wait for the test: a route's handler blocks at a
// closed gate until the test opens it, so a test can act while a request is
// surely unanswered instead of hoping a delay outlasts its own steps on a
// loaded machine. The server answers on one thread: nothing else is
// answered meanwhile.

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "support/fake_server.hpp"

namespace kestrune::testing {

// Open unless closed; handlers call pass(). Dropping it opens it, so a test
// that stopped early never leaves the server stuck.
class AnswerGate {
 public:
  AnswerGate() = default;
  AnswerGate(const AnswerGate&) = delete;
  AnswerGate& operator=(const AnswerGate&) = delete;
  ~AnswerGate() { open(); }

  void close() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed.emplace();
    state_->waiting = state_->closed->get_future().share();
  }
  void open() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) state_->closed->set_value();
    state_->closed.reset();
    state_->waiting = {};
  }
  // What a handler calls before answering; it may outlive the gate.
  [[nodiscard]] std::function<void()> passage() const {
    return [state = state_] {
      std::shared_future<void> waiting;
      {
        std::lock_guard lock(state->mutex);
        waiting = state->waiting;
      }
      if (waiting.valid()) waiting.wait();
    };
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<std::promise<void>> closed;
    std::shared_future<void> waiting;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One answer, held from the start until release().
class HeldReply {
 public:
  explicit HeldReply(Reply reply) : reply_(std::move(reply)) { gate_.close(); }

  // For FakeServer::route; it may outlive this.
  [[nodiscard]] Handler handler() const {
    return [reply = reply_, pass = gate_.passage()](const Request&) {
      pass();
      return reply;
    };
  }
  void release() { gate_.open(); }

 private:
  Reply reply_;
  AnswerGate gate_;
};

}  // namespace kestrune::testing
