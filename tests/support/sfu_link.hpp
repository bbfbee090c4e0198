#pragma once
// One websocket connection to a FakeServer's "/ws", bridged to the queues a
// share, viewer or listen session takes (`inbox` of parsed messages, `out`
// of texts to send), recording the "action" of every message sent; and the
// wait for a fake SFU's producer, and a viewer's arguments on such a link.
// The sessions' end-to-end tests and benchmarks share it.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "screenshare/viewer.hpp"
#include "support/fake_server.hpp"
#include "support/fake_sfu.hpp"

namespace kestrune::testing {

struct SfuLink {
  std::optional<rt::Receiver<nlohmann::json>> inbox;
  std::optional<rt::Sender<std::string>> out;

  // Connects to `server` on the UI runtime; a test failure when it cannot.
  void open(FakeServer& server);
  // How many messages with this "action" were sent so far.
  [[nodiscard]] std::size_t sent(const std::string& action) const;
  // The next message received with this "action" (others are skipped) within
  // `limit`, for a link whose inbox the test reads itself.
  std::optional<nlohmann::json> next(const std::string& action,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  struct Sent {
    std::mutex mutex;
    std::vector<std::string> actions;
  };
  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
  std::vector<rt::JoinHandle<void>> io_;
};

// The id of the unit's first live producer of `kind` ("video" or "audio"),
// waited for on the UI runtime; empty when none came within `limit`.
[[nodiscard]] std::string wait_for_producer(const FakeSfu& sfu, std::string_view kind,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10));

// The arguments of a viewer of `producer_id` on `link` (its inbox is taken)
// in channel "c1", without share audio; each `Ended` it sends counts in `ended`.
[[nodiscard]] screenshare::viewer::ViewerArgs viewer_args(SfuLink& link, std::string producer_id,
                                                          rt::OneshotReceiver<> stop,
                                                          std::shared_ptr<std::atomic<int>> ended);

}  // namespace kestrune::testing
