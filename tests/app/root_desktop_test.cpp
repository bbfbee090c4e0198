// The root component's desktop services against the fakes of the fixture:
// a click on a notification of the private bus, a shortcut pressed through
// the test portal, a manual update check on a build without a key, and the
// Stream Deck service started with the root's own state.
#include "app_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "engine_control/audio.hpp"
#include "engine_control/voice_call.hpp"
#include "media/links.hpp"
#include "net/websocket.hpp"
#include "net/ws_socket.hpp"
#include "support/file_bytes.hpp"
#include "support/notification_service.hpp"
#include "support/release_signing.hpp"
#include "support/shortcuts_portal.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using models::hotkeys::HotkeyStatus;

rt::Task<void> next_frame(net::Socket& socket, std::shared_ptr<std::optional<net::Frame>> out) {
  *out = co_await socket.next();
}

class RootDesktop : public AppTest {
 protected:
  std::optional<net::Frame> frame(net::Socket& socket) {
    auto got = std::make_shared<std::optional<net::Frame>>();
    auto task = rt::spawn(next_frame(socket, got));
    if (!rt::run_ui_until([&] { return task.ended(); }, 10s)) return std::nullopt;
    return *got;
  }
};

TEST_F(RootDesktop, AClickOnANotificationBringsTheWindowAndOpensItsChannel) {
  NotificationService service;
  ASSERT_TRUE(service.ok());
  write_config("servers.json", R"([{"address":"a"},{"address":"b"}])");
  mount();
  settle();
  const desktop::notify::NotifyTarget target = desktop::notify::ChannelTarget{"b", "c9"};
  desktop::notify::submit(
      program_->engines().notices,
      desktop::notify::job::Show{{desktop::notify::group(target), "Ann", "hello", target}});
  ASSERT_TRUE(service.wait_for_notifies(1));
  EXPECT_EQ(presents, 0);

  // The service has answered; the worker may not have taken the answer yet,
  // and a click on an id it does not know yet is not one of its own. Once it
  // knows the id, the first click opens the target and later ones do nothing.
  const auto opened = [&] { return s()->server.active_server.peek() == "b"; };
  for (int i = 0; i < 50 && !opened(); ++i) {
    service.click(service.notifies().at(0).id);
    rt::run_ui_until(opened, 200ms);
  }
  ASSERT_TRUE(opened());
  EXPECT_EQ(presents, 1);
  EXPECT_EQ(s()->server.servers.peek().at(1).last_channel, "c9");
  EXPECT_FALSE(s()->dm.hub_open.peek());
}

TEST_F(RootDesktop, ThePortalsShortcutsReachTheRootsGateAndToggles) {
  ShortcutsPortal portal({.bound = ShortcutsPortal::Shortcuts{{"push-to-talk", "F13"}}});
  ASSERT_TRUE(portal.ok());
  mount();
  // A status left by an earlier test's session may come first; the bind overwrites it.
  ASSERT_TRUE(rt::run_ui_until(
      [&] { return s()->desktop.hotkey_status.peek().kind == HotkeyStatus::Kind::Bound; }, 10s));
  EXPECT_EQ(s()->desktop.hotkey_status.peek().rows.at(0),
            (HotkeyStatus::Row{models::hotkeys::HotkeyAction::PushToTalk, "F13"}));

  const auto gate = engine_control::audio(s()).ptt;
  gate->release_ms = 0;
  portal.activated("push-to-talk", true);
  EXPECT_TRUE(rt::run_ui_until([&] { return gate->open.load(); }, 10s));
  portal.activated("push-to-talk", false);
  EXPECT_TRUE(rt::run_ui_until([&] { return !gate->open.load(); }, 10s));

  portal.activated("toggle-mute", true);
  EXPECT_TRUE(rt::run_ui_until([&] { return s()->voice.self_muted.peek(); }, 10s));
}

TEST_F(RootDesktop, CheckNowReachesTheUpdaterAndABuildWithoutAKeyInstallsNothing) {
  // A release signed as a real one would be; only the missing key stands in its way.
  const std::filesystem::path target = dir_ / "Kestrune.AppImage";
  std::ofstream(target) << "old program";
  ScopedEnv appimage{"APPIMAGE", target.string()};
  const ReleaseKey key;
  const std::string manifest = R"({"version":"999.0.0","platforms":{"linux-x86_64-appimage":{"url":"r/K"}}})";
  serve_release(updates_, manifest, "r/K", Reply::text("new program"),
                key.sign("new program", "kestrune 999.0.0 linux-x86_64-appimage"));
  mount();
  settle();
  EXPECT_TRUE(updates_.requests().empty()) << "the first scheduled check is 15 s away";

  desktop::updater::request_check();
  ASSERT_TRUE(rt::run_ui_until([&] { return s()->desktop.update_state.peek().has_value(); }, 10s));
  EXPECT_EQ(s()->desktop.update_state.peek(), models::updater::UpdateState::available("999.0.0"));
  EXPECT_EQ(s()->desktop.update_check_status.peek(), models::updater::CheckStatus::Idle);
  ASSERT_EQ(updates_.requests().size(), 1u);
  EXPECT_EQ(updates_.requests()[0].path, "/latest.json");
  EXPECT_EQ(read_file(target), "old program");
  settle();
  EXPECT_TRUE(shows("update-banner"));
}

TEST_F(RootDesktop, TheStreamDeckServiceStartsWithTheRootAndFollowsItsState) {
  mount();
  const auto file = dir_ / "streamdeck.json";
  ASSERT_TRUE(rt::run_ui_until([&] { return std::filesystem::exists(file); }, 10s));
  std::smatch m;
  const std::string text = read_file(file);
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re("port": (\d+),\s*"token": "([^"]+)")re"))) << text;
  const std::string port = m[1].str(), token = m[2].str();
  ASSERT_NE(port, "0") << "the file names the port the service is bound to";

  auto request = net::make_ws_request(fmt::format("ws://127.0.0.1:{}/", port));
  ASSERT_TRUE(request);
  auto opened = rt::block_on_ui(net::open(std::move(*request), net::WsConnector{}));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(rt::block_on_ui(opened->send_text(R"({"auth":")" + token + R"("})")));
  auto first = frame(*opened);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, R"({"deafened":false,"event":"voice_state","muted":false})");
  ASSERT_TRUE(frame(*opened));  // the clip list

  engine_control::toggle_mute(s());
  clock_->advance(200ms);  // the service's next look at the voice flags
  auto pushed = frame(*opened);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->data, R"({"deafened":false,"event":"voice_state","muted":true})");
}

}  // namespace
}  // namespace kestrune::testing
