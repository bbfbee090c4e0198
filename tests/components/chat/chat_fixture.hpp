#pragma once
// The chat pane alone on a headless page, signed in to the fake chat server
// with channel "c1" open, a hand-driven clock and a socket queue that records
// what the pane sent on the event websocket. The composer's page script is
// played by the test: `type()` puts text in the box and sends its input
// record, so that a key carries the text as the page's would, and the box's
// take() and consume() work on that text as the page's do, at once or, after
// `hold_page()`, when the test calls `release_page()`.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "components/chat/chat_pane.hpp"
#include "json/write.hpp"
#include "models/channel.hpp"
#include "models/message.hpp"
#include "models/server_info.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_server.hpp"
#include "support/own_engines.hpp"
#include "support/screen_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"
#include "ui/headless.hpp"

namespace kestrune::testing {

// A member id of the server's form (mention tokens carry 36-character ids).
inline const std::string kBea = "22222222-2222-2222-2222-222222222222";

inline models::Message msg(std::string id, std::string author, std::string content,
                           std::string created_at = "2024-03-05 14:07:09") {
  models::Message m;
  m.id = std::move(id);
  m.channel_id = "c1";
  m.author_id = author;
  m.author_name = "name-" + author;
  m.content = std::move(content);
  m.created_at = std::move(created_at);
  return m;
}

inline models::OnlineUser user(std::string id, std::string name) {
  models::OnlineUser u;
  u.id = std::move(id);
  u.username = std::move(name);
  u.status = "online";
  return u;
}

// Warnings and errors written while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    base::log::install(*base::log::Filter::parse("warn"),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(text_));
  }
  ~CapturedLog() { base::log::install(base::log::Filter()); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  [[nodiscard]] bool holds(const std::string& part) const {
    return text_.str().find(part) != std::string::npos;
  }
  [[nodiscard]] std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

class ChatTest : public ::testing::Test {
 protected:
  ChatTest() {
    setenv("TZ", "Etc/GMT-1", 1);  // one hour ahead of UTC, no daylight saving
    tzset();
    tls::reload_registry();
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.certificate().fingerprint()));
    ui::Scope::Enter root(dom_.runtime().root_scope());
    state_.emplace(state::AppState::create(false));
    engines_.emplace(*state_, std::make_shared<engine_control::Engines>());
    auto [tx, rx] = rt::unbounded<std::string>();
    rx_.emplace(std::move(rx));
    s()->server.ws_tx.set(std::move(tx));
    dom_.on_script("kestruneChat?.attach(", [this](ui::PageScript& script) { composer_ = &script; });
    dom_.on_script("kestruneChat?.take()", [this](ui::PageScript& script) { page_call(script); });
    dom_.on_script("kestruneChat?.consume(", [this](ui::PageScript& script) { page_call(script); });
  }
  ~ChatTest() override {
    // The page's tree goes while the state still has its engines, as in the program.
    dom_.renderer().unmount();
    unsetenv("TZ");
    tzset();
  }

  [[nodiscard]] const state::AppState& s() const { return *state_; }

  // Signed in as "me" with `permissions`, channel c1 ("general") open and loaded.
  void sign_in(std::vector<std::string> permissions = {"send_messages", "pin_messages"}) {
    models::ServerEntry entry;
    entry.address = server_.address();
    entry.auth = models::AuthResponse{"tok", "me", "me-name", "member"};
    s()->server.servers.set({entry});
    s()->server.active_server.set(server_.address());
    models::Channel general;
    general.id = "c1";
    general.name = "general";
    general.kind = "text";
    s()->chat.channels.set({general});
    s()->members.my_permissions.set(std::move(permissions));
    s()->members.online_users.set({user("me", "me-name"), user(kBea, "Bea"), user("u3", "ann")});
    s()->chat.active_channel.set("c1");
    s()->chat.pending_read_channel.set("c1");
    s()->server.server_data_loaded.set(true);
  }

  // Mounts the pane; the list then reports a tall content, so the pane asks
  // for older pages only when a test scrolls.
  void mount() {
    // The messages come after the list is measured, as a channel's first page does.
    auto messages = s()->chat.messages.peek();
    s()->chat.messages.set({});
    dom_.mount(ui::component(components::chat::ChatPane, s()));
    tall_list();
    if (!messages.empty()) {
      s()->chat.messages.set(std::move(messages));
      settle();
    }
  }
  void tall_list() {
    if (auto list = dom_.find(ui::by_id("chat-messages")))
      dom_.set_metrics(*list, ui::ElementMetrics{.height = 500, .scroll_height = 5000, .client_height = 500});
  }
  void settle() { dom_.settle(); }
  bool until(const std::function<bool()>& done) { return settle_until(dom_, done, std::chrono::seconds(20)); }
  [[nodiscard]] bool shows(const std::string& cls) const { return dom_.find(ui::by_class(cls)).has_value(); }
  [[nodiscard]] std::string text_of(const std::string& cls) const {
    return dom_.text(dom_.get(ui::by_class(cls)));
  }
  [[nodiscard]] ui::NodeId composer() const { return dom_.get(ui::by_id("chat-input")); }
  [[nodiscard]] ui::NodeId row(const std::string& id) const { return dom_.get(ui::by_id("msg-" + id)); }
  [[nodiscard]] std::vector<Request> sent(const std::string& method) const {
    std::vector<Request> out;
    for (const auto& r : server_.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }
  [[nodiscard]] std::vector<nlohmann::json> socket_frames() {
    std::vector<nlohmann::json> out;
    while (auto t = rx_->try_recv()) out.push_back(nlohmann::json::parse(*t));
    return out;
  }
  // The box holds `text` now, and the page script reports it.
  void type(const std::string& text, std::optional<std::string> before = std::nullopt) {
    ASSERT_NE(composer_, nullptr) << "the composer was not attached";
    dom_.set_field_text(composer(), text);
    composer_->send(nlohmann::json{{"text", text}, {"before", before.value_or(text)}});
    settle();
  }
  // The box holds `text`, not told yet (its report is still on its way).
  void change_box_quietly(const std::string& text) { dom_.set_field_text(composer(), text); }
  // The composer's calls wait (as if the page were still busy) until released.
  void hold_page() { holding_page_ = true; }
  void release_page() {
    holding_page_ = false;
    auto held = std::exchange(held_calls_, {});
    for (auto* script : held) run_page_call(*script);
    settle();
  }
  // Scripts started so far that contain `fragment`.
  [[nodiscard]] std::vector<std::string> scripts_with(const std::string& fragment) {
    std::vector<std::string> out;
    for (auto* script : dom_.scripts())
      if (script->script().find(fragment) != std::string::npos) out.push_back(script->script());
    return out;
  }
  // What the pane asked of the list's hold on its bottom, in order
  // ("toBottom(false)", "follow()", "release()").
  [[nodiscard]] std::vector<std::string> hold_calls() {
    static const std::string kHold = "kestruneMessageList?.";
    std::vector<std::string> out;
    for (const auto& script : scripts_with(kHold)) {
      const auto at = script.find(kHold) + kHold.size();
      out.push_back(script.substr(at, script.find(')', at) + 1 - at));
    }
    return out;
  }
  void page_call(ui::PageScript& script) {
    if (holding_page_)
      held_calls_.push_back(&script);
    else
      run_page_call(script);
  }
  // take(): the box's text, the box emptied; consume(sent): the box loses
  // `sent` from its start and reports what is left. Reports go out as the
  // next settle runs, since a call starts inside a handler.
  void run_page_call(ui::PageScript& script) {
    const std::string call = script.script();
    const std::string box = dom_.field_text(composer());
    auto report = [&](const std::string& text) {
      dom_.set_field_text(composer(), text);
      composer_->send(nlohmann::json{{"text", text}, {"before", text}});
    };
    if (call.find("kestruneChat?.take()") != std::string::npos) {
      dom_.set_field_text(composer(), "");
      script.finish(ui::Json(box));
      return;
    }
    const auto open = call.find("consume(") + 8;
    const auto sent = ui::Json::parse(call.substr(open, call.rfind(')') - open)).get<std::string>();
    const bool took = box.starts_with(sent);
    if (took) report(box.substr(sent.size()));
    script.finish(ui::Json(took));
  }
  void advance(std::chrono::milliseconds d) {
    clock_->advance(d);
    settle();
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{1, 1}};
  FakeServer server_;
  ui::HeadlessDom dom_;
  std::shared_ptr<rt::FakeClock> clock_ = std::make_shared<rt::FakeClock>(dom_.settler());
  rt::ClockOverride use_clock_{clock_};
  std::optional<state::AppState> state_;
  std::optional<engine_control::EnginesAttached> engines_;
  std::optional<rt::Receiver<std::string>> rx_;
  ui::PageScript* composer_ = nullptr;
  bool holding_page_ = false;
  std::vector<ui::PageScript*> held_calls_;
};

}  // namespace kestrune::testing
