#pragma once
// The soundboard panel on a headless page, opened from a stand-in for the
// voice status card, against two fake servers: "open" (the open server) and
// "other" (a server the user is in voice on while looking at the open one).
// The user is signed in on both; the clip file dialog is scripted.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/voice/soundboard_clips.hpp"
#include "components/voice/soundboard_panel.hpp"
#include "events/route.hpp"
#include "support/event_frames.hpp"
#include "support/fake_server.hpp"
#include "support/screen_fixture.hpp"
#include "support/scripted_dialogs.hpp"
#include "support/server_data.hpp"
#include "tls/trust.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::testing {

// The clip file dialog as a test scripts it: what it was asked, what it picks.
// The card's part in the panel's life: it shows the panel while `open` holds
// and clears it when the panel asks to be closed.
struct SoundboardHostProps {
  state::AppState state;
  ui::Signal<bool> open;
  ui::Signal<int> closes;
  ui::Signal<int> card_clicks;
  bool operator==(const SoundboardHostProps&) const = default;
};

inline ui::Element SoundboardHost(const SoundboardHostProps& p) {
  using namespace ui::html;
  const auto open = p.open;
  const auto closes = p.closes;
  const auto card_clicks = p.card_clicks;
  auto onclose = ui::use_callback([open, closes] {
    closes.set(closes.peek() + 1);
    open.set(false);
  });
  return div({cls("voice-status-card"),
              on_click([card_clicks](ui::Event&) { card_clicks.set(card_clicks.peek() + 1); })},
             ui::when(open.get(), [&] {
               return ui::component(components::voice::SoundboardPanel,
                                    components::voice::SoundboardPanelProps{p.state, onclose});
             }));
}

class SoundboardTest : public ScreenTest {
 protected:
  SoundboardTest() {
    tls::reload_registry();
    EXPECT_TRUE(tls::pin_if_unknown(open_.address(), open_.certificate().fingerprint()));
    EXPECT_TRUE(tls::pin_if_unknown(other_.address(), other_.certificate().fingerprint()));
  }
  ~SoundboardTest() override { tls::registry()->pins.clear(); }

  // Signed in on both servers (as `open_user` and `other_user_`), the open one shown.
  void sign_in(const std::string& open_user = "me") {
    s->server.servers.set({entry(open_.address(), open_user), entry(other_.address(), other_user_)});
    s->server.active_server.set(open_.address());
  }
  void serve() {
    open_data_.serve(open_, s->server.auth_for(open_.address())->user_id);
    other_data_.serve(other_, other_user_);
  }
  void join_voice(const std::string& address, const std::string& channel = "v1") {
    s->voice.voice_server.set(address);
    s->voice.voice_channel.set(channel);
  }
  void mount_panel() {
    dom_.renderer().provide_root_context(components::voice::ClipFileDialogs{dialogs_});
    mount(ui::component(SoundboardHost, SoundboardHostProps{s, open_panel_, closes_, card_clicks_}));
  }
  void push(const std::string& tag, nlohmann::json payload, const std::string& address) {
    events::route_text(event_frame(tag, std::move(payload)), address, s);
    settle();
  }

  // ---- reading the panel ----
  [[nodiscard]] std::vector<std::string> tile_names() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("soundboard-name"))) out.push_back(dom_.text(n));
    return out;
  }
  [[nodiscard]] ui::NodeId tile(const std::string& name) const {
    return dom_.parent(dom_.get(ui::by_class("soundboard-name") && ui::by_text(name)));
  }
  [[nodiscard]] ui::NodeId button_titled(const std::string& t) const {
    return dom_.get(ui::by_tag("button") && ui::by_attr("title", t));
  }
  [[nodiscard]] ui::NodeId button_text(const std::string& text) const {
    return dom_.get(ui::by_tag("button") && ui::by_text(text));
  }
  [[nodiscard]] ui::NodeId item(const std::string& text) const {
    return dom_.get(ui::by_class("context-item") && ui::by_text(text));
  }
  [[nodiscard]] ui::NodeId input_placeholder(const std::string& hint) const {
    return dom_.get(ui::by_tag("input") && ui::by_attr("placeholder", hint));
  }
  [[nodiscard]] std::optional<std::string> hint() const {
    auto n = dom_.find(ui::by_class("empty-hint"));
    if (!n) return std::nullopt;
    return dom_.text(*n);
  }
  void right_click(ui::NodeId node, double x, double y) {
    ui::EventData d;
    d.client_x = x;
    d.client_y = y;
    dom_.fire(node, ui::EventKind::contextmenu, d);
  }
  void click_at(ui::NodeId node, double x, double y) {
    ui::EventData d;
    d.client_x = x;
    d.client_y = y;
    dom_.fire(node, ui::EventKind::click, d);
  }
  // The requests a server got for a method and path.
  [[nodiscard]] static std::vector<Request> sent(const FakeServer& server, const std::string& method,
                                                 const std::string& path) {
    std::vector<Request> out;
    for (auto& r : server.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  [[nodiscard]] std::string notice() const { return s->desktop.notice.peek().value_or(""); }

  FakeServer open_;
  FakeServer other_;
  std::string other_user_ = "me-other";
  ServerData open_data_;
  ServerData other_data_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  ui::Signal<bool> open_panel_{true};
  ui::Signal<int> closes_{0};
  ui::Signal<int> card_clicks_{0};

 private:
  static models::ServerEntry entry(const std::string& address, const std::string& user) {
    models::ServerEntry e;
    e.address = address;
    e.auth = models::AuthResponse{"tok-" + user, user, "Me", "member"};
    return e;
  }
};

}  // namespace kestrune::testing
