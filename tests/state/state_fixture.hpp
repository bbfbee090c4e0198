#pragma once
// An AppState on a headless UI runtime, in a fresh configuration directory,
// with a hand-driven clock, plus helpers to give it servers and socket queues
// and to drain what it sent.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "engine_control/engines.hpp"
#include "media/links.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "ui/tasks.hpp"

namespace kestrune::testing {

using state::AppState;

// Everything logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    base::log::install(base::log::Filter::defaults(true),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
  }
  ~LogCapture() { base::log::install(base::log::Filter::defaults(false)); }
  [[nodiscard]] std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// The user name is built before the id is moved into the record.
inline models::AuthResponse auth(std::string user_id, std::string token = "tok") {
  std::string username = "name-" + user_id;
  return models::AuthResponse{std::move(token), std::move(user_id), std::move(username), "member"};
}

inline models::ServerEntry entry(std::string address, std::optional<models::AuthResponse> a = std::nullopt,
                                 bool asleep = false) {
  models::ServerEntry e;
  e.address = std::move(address);
  e.auth = std::move(a);
  e.asleep = asleep;
  return e;
}

inline models::OnlineUser member(std::string id, std::string username, bool has_avatar = false) {
  models::OnlineUser u;
  u.id = std::move(id);
  u.username = std::move(username);
  u.has_avatar = has_avatar;
  u.status = "online";
  return u;
}

// What a server's socket loop would have sent, taken from its queue.
class SocketQueue {
 public:
  SocketQueue() {
    auto [tx, rx] = rt::unbounded<std::string>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  [[nodiscard]] const rt::Sender<std::string>& sender() const { return *tx_; }
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto text = rx_->try_recv()) out.push_back(std::move(*text));
    return out;
  }
  void close() { rx_.reset(); }

 private:
  std::optional<rt::Sender<std::string>> tx_;
  std::optional<rt::Receiver<std::string>> rx_;
};

class StateTest : public ::testing::Test {
 protected:
  // The page's tree goes first, while the state still has its engines: what
  // unmounts may still reach them, as it does in the program.
  ~StateTest() override { dom_.renderer().unmount(); }
  // Another state of the test (a second device, a restart) with engines of
  // its own, kept until this page's tree has gone.
  void attach_engines(const state::AppState& other) {
    other_engines_.push_back(std::make_unique<engine_control::EnginesAttached>(
        other, std::make_shared<engine_control::Engines>()));
  }
  // The state's engines, as the program's owner hands them to what it makes.
  [[nodiscard]] engine_control::Engines& engines() { return engines_.engines(); }
  // Servers: open "a" signed in as "me"; "b" signed in as "me-b".
  void sign_in_two_servers() {
    s->server.servers.set({entry("a", auth("me")), entry("b", auth("me-b"))});
    s->server.active_server.set("a");
  }
  // Connects a server's socket queue as its connection task would.
  void connect(const std::string& address, SocketQueue& queue) {
    s->server.ws_tx_by_server.write()->insert_or_assign(address, queue.sender());
    if (s->server.active_server.peek() == address) s->server.ws_tx.set(queue.sender());
  }
  void settle() { dom_.settle(); }

  // UI tasks that the state's methods started and that have not ended yet
  // (those of the calling scope and of the root scope).
  [[nodiscard]] static std::size_t running_tasks() {
    auto& rt = ui::Runtime::current();
    ui::Scope& caller = ui::detail::spawning_scope();
    std::size_t n = ui::detail::task_scope(caller).active();
    if (&caller != &rt.root_scope()) n += ui::detail::task_scope(rt.root_scope()).active();
    return n;
  }
  // Runs the UI loop until every task the state started has ended: requests
  // answered and their answers applied, however slow the machine. The limit
  // only keeps a broken test from hanging; no result depends on it.
  [[nodiscard]] static bool finish_tasks() {
    return rt::run_ui_until([] { return running_tasks() == 0; }, std::chrono::minutes(2));
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom_;
  std::shared_ptr<rt::FakeClock> clock_ = std::make_shared<rt::FakeClock>(dom_.settler());
  rt::ClockOverride use_clock_{clock_};
  AppState s = AppState::create(true);
  // The state's own engines, attached as the program's owner attaches them.
  engine_control::EnginesAttached engines_{s, std::make_shared<engine_control::Engines>()};
  std::vector<std::unique_ptr<engine_control::EnginesAttached>> other_engines_;
};

inline nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace kestrune::testing
