// The root component's long-lived work on the fake clock: auto-away, the
// voice-resume refresh, the hardware probe, the first writes of the restored
// state, the badge, the queues of other threads, the open-server switch, the
// open channel's messages and the read marks.
#include "app_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/background.hpp"
#include "app/effects.hpp"
#include "app/servers_file.hpp"
#include "engine_control/audio.hpp"
#include "json/write.hpp"
#include "rt/owned_thread.hpp"
#include "settings/prefs_file.hpp"
#include "support/fake_server.hpp"
#include "support/notification_service.hpp"
#include "support/own_engines.hpp"
#include "ui/tasks.hpp"

namespace kestrune::testing {
namespace {

// Shows a notification through the program's own notifier and clicks it on
// the desktop's notification service until `came_through` (a click before
// the notifier has taken the service's answer opens nothing).
bool click_notification(app::Program& program, NotificationService& service,
                        desktop::notify::NotifyTarget target, const std::function<bool()>& came_through) {
  // Counted before the new notification is submitted, so that this index finds it even when the
  // service has already shown others.
  const std::size_t seen = service.notifies().size();
  desktop::notify::submit(
      program.engines().notices,
      desktop::notify::job::Show{{desktop::notify::group(target), "title", "body", target}});
  if (!service.wait_for_notifies(seen + 1)) return false;
  const std::uint32_t id = service.notifies()[seen].id;
  // Starts as now, so the first poll clicks at once; later clicks follow at least 50 ms of real
  // time apart.
  auto next_click = std::chrono::steady_clock::now();
  return rt::run_ui_until(
      [&] {
        // Checked before each click, so no click is sent once the effect has been seen. If it does
        // not come within 10 seconds, the whole call returns false.
        if (came_through()) return true;
        if (std::chrono::steady_clock::now() >= next_click) {
          service.click(id);
          next_click = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        }
        return false;
      },
      std::chrono::seconds(10));
}

using namespace std::chrono_literals;
using state::ConnStatus;

// A test sets idle_ms first and then moves the fake clock, because the check that falls due during
// the advance reads the value in force at that moment.
class AutoAway : public AppTest {
 protected:
  void advance(rt::Duration d) { clock_->advance(d); }
};

TEST_F(AutoAway, AwayAtTheLimitOnlineOnActivityAndNeverWithAManualStatus) {
  mount();
  // No check before 15 s; the X server's idle time decides.
  idle_ms = 299'999;
  // 14 seconds stay short of the first check; the next second brings it, with an idle time of
  // 299,999 ms.
  advance(14s);
  EXPECT_FALSE(s()->presence.auto_away_active.peek());
  advance(1s);
  EXPECT_FALSE(s()->presence.auto_away_active.peek()) << "1 ms short of 5 minutes";
  // Five minutes are 5 × 60 × 1000 = 300,000 ms, and reaching the limit exactly is enough.
  idle_ms = 300'000;
  // Checks are 15 seconds apart, so each advance of this length brings one more.
  advance(15s);
  EXPECT_TRUE(s()->presence.auto_away_active.peek());
  idle_ms = 2'000;
  advance(15s);
  EXPECT_FALSE(s()->presence.auto_away_active.peek());

  // A manual status switches it off, however long the user stays idle.
  idle_ms = 3'600'000;
  advance(15s);
  // Away must be on at this point, or the next check would pass without showing that the manual
  // status took it back.
  ASSERT_TRUE(s()->presence.auto_away_active.peek());
  s()->set_manual_status(std::string("invisible"));
  // The clock has not moved since, so setting the status clears the flag by itself and does not
  // wait for the next check.
  EXPECT_FALSE(s()->presence.auto_away_active.peek());
  // Four more checks pass with an idle time far over the limit.
  advance(60s);
  EXPECT_FALSE(s()->presence.auto_away_active.peek());
  EXPECT_EQ(s()->presence.manual_status.peek(), "invisible");
}

TEST_F(AutoAway, ZeroMinutesTakesAwayBackWithoutAskingTheDisplay) {
  int asked = 0;
  // Replaces the idle query before the mount starts the task that uses it, and counts how often it
  // is asked.
  outside_.idle = [&asked, this]() -> rt::Task<std::optional<std::uint64_t>> {
    ++asked;
    co_return idle_ms;
  };
  mount();
  idle_ms = 400'000;
  advance(15s);
  ASSERT_TRUE(s()->presence.auto_away_active.peek());
  // The count is taken after switching off. The next check has to clear the flag although the idle
  // time is still 400,000 ms, and the three after it must not ask either.
  s()->presence.auto_away_minutes.set(0);
  const int before = asked;
  advance(15s);
  EXPECT_FALSE(s()->presence.auto_away_active.peek());
  advance(45s);
  EXPECT_EQ(asked, before) << "no idle query while switched off";
}

TEST_F(AutoAway, WithoutTheDisplayOnlyActivityInTheWindowCounts) {
  mount();
  idle_ms = std::nullopt;  // no X server, no extension, or it did not answer in time
  // 285 seconds bring 19 checks, the last one 15 seconds short of the limit. The time counted runs
  // from the last activity in the window, which begins when the state is made.
  advance(285s);
  EXPECT_FALSE(s()->presence.auto_away_active.peek());
  advance(15s);  // 300 s after the state was made
  EXPECT_TRUE(s()->presence.auto_away_active.peek());
  // The event renews the last activity, so the next check finds only 15 seconds without any.
  dom_.fire(dom_.get(ui::by_class("app")), ui::EventKind::mousemove);
  advance(15s);
  EXPECT_FALSE(s()->presence.auto_away_active.peek());
}

TEST_F(AppTest, TheVoiceRecordIsRefreshedEveryMinuteOnlyWhileInVoice) {
  write_config("servers.json", R"([{"address":"a"}])");
  mount();
  // The size once the file's writer has made the changes asked for so far.
  const auto size = [file = dir_ / "voice_resume.json"] {
    // The writer is flushed before the file is measured; otherwise a write still queued could be
    // missed and the old size would look right.
    EXPECT_TRUE(state::voice_resume::flush());
    return std::filesystem::file_size(file);
  };
  // Four bytes that are no voice record, written after the mount so that the restore does not see
  // them. As long as the size stays 4, nothing has rewritten the file.
  write_config("voice_resume.json", "kept");
  clock_->advance(60s);
  EXPECT_EQ(size(), 4u) << "not in voice: the file is left alone";

  // Server and channel are both set; together they make the state count as being in voice.
  s()->voice.voice_server.set("a");
  s()->voice.voice_channel.set("v1");
  // One minute had passed before, so the next write is due at 120 seconds and this stops at 119.
  clock_->advance(59s);
  EXPECT_EQ(size(), 4u) << "the next write comes a minute after the last";
  clock_->advance(1s);
  EXPECT_NE(size(), 4u);
}

TEST_F(AppTest, TheFirstRenderWritesTheRestoredStateBack) {
  // "unknown" and "asleep": false are there to disappear: the text expected below has neither.
  write_config("servers.json", R"([{"address":"a","unknown":1,"asleep":false}])");
  // The zoom is out of range and the volume not yet quieted, so what is written back must differ
  // from what was read.
  write_config("prefs.json", R"({"ui_zoom":2.0,"quiet_sound_defaults":false,"soundboard_volume":1.0})");
  mount();
  // One entry in the list means that the page was never first zoomed to the stored 2.0.
  EXPECT_EQ(zooms, std::vector<double>{1.75}) << "the page zoom of the restored value";
  EXPECT_TRUE(program_->servers_writer().flush());
  std::ifstream in(dir_ / "servers.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "[\n  {\n    \"address\": \"a\",\n    \"auth\": null,\n    \"last_channel\": null,\n    "
            "\"identity\": false\n  }\n]");

  // The preferences have a writer of their own, which must finish before the file is read back.
  settings::flush_prefs();
  const auto saved = settings::load_prefs();
  EXPECT_FLOAT_EQ(saved.ui_zoom, 1.75f);
  // The lowered volume and the flag are saved together, so the next start will not lower it again.
  EXPECT_FLOAT_EQ(saved.soundboard_volume, 0.35f);
  EXPECT_TRUE(saved.quiet_sound_defaults);

  s()->prefs.ui_zoom.set(1.25f);
  settle();
  EXPECT_EQ(zooms.back(), 1.25);
}

// How often the shell's probe ran, from here on.
std::shared_ptr<std::atomic<int>> count_probes(app::Outside& outside) {
  // The counter is atomic, since the probe runs on a thread of its own, and shared, so that it
  // lives as long as the function that counts. Call this before the mount, so that the program
  // starts with the replaced probe.
  auto probes = std::make_shared<std::atomic<int>>(0);
  outside.probe_hardware = [probes] {
    ++*probes;
    return scripted_hw_report();
  };
  return probes;
}

// The probe holds the cores for tens of milliseconds: not before the window's
// first frame, whose size report is what lets it go.
TEST_F(AppTest, TheHardwareProbeWaitsForTheFirstFrameThenItsReportIsStored) {
  const auto probes = count_probes(outside_);
  mount();
  settle();
  // Here the timeout is the result wanted: 200 ms of real time pass without a probe.
  EXPECT_FALSE(rt::run_ui_until([&] { return probes->load() > 0; }, 200ms))
      << "probed before the first frame";
  EXPECT_FALSE(s()->streams.hw_report.peek().has_value());

  // The resize event stands for the size report of the first frame and lets the waiting probe go.
  dom_.fire(dom_.get(ui::by_class("app")), ui::EventKind::resize);
  // The 30 seconds are only an upper limit; the wait ends as soon as the report is stored.
  ASSERT_TRUE(rt::run_ui_until([&] { return s()->streams.hw_report.peek().has_value(); }, 30s));
  EXPECT_EQ(*s()->streams.hw_report.peek(), scripted_hw_report()) << "what the shell's probe reports";
  // Later sizes of the window probe nothing more.
  dom_.fire(dom_.get(ui::by_class("app")), ui::EventKind::resize);
  (void)rt::run_ui_until([] { return false; }, 100ms);
  EXPECT_EQ(probes->load(), 1);
}

// Finds the thread by its name, so this text must match the name the probe's thread is started
// with.
bool probe_thread_runs() {
  const auto names = rt::running_thread_names();
  return std::ranges::find(names, std::string("hw-probe")) != names.end();
}

// A quit before the first frame ends the waiting probe's thread without a probe.
TEST_F(AppTest, AQuitBeforeTheFirstFrameEndsTheWaitingProbe) {
  const auto probes = count_probes(outside_);
  mount();
  settle();
  // The thread has to be there and waiting first, or its absence after the stop would prove
  // nothing.
  EXPECT_TRUE(probe_thread_runs());
  program_->stop();
  // Checked directly after stop without a wait, so stop may return only when the thread has ended.
  EXPECT_FALSE(probe_thread_runs()) << "the quit waited for, or left behind, the probe's thread";
  EXPECT_EQ(probes->load(), 0);
}

TEST_F(AppTest, TheTrayBadgeFollowsWhatIsUnread) {
  auto [tx, rx] = rt::unbounded<bool>();
  // The sender is put in place before the mount so that the first badge value, sent with the first
  // render, reaches this queue.
  desktop::tray::TRAY_BADGE_TX.set_once(std::move(tx));
  mount();
  // Empties the queue and gives the newest value, or nothing if none was sent. A value therefore
  // also shows that the badge was sent again since the last call.
  auto last = [&] {
    std::optional<bool> v;
    while (auto b = rx.try_recv()) v = *b;
    return v;
  };
  EXPECT_EQ(last(), false);
  // Server "b" gets three mentions but an empty set of channels.
  s()->server.server_unread.set({{"b", state::ServerUnread{{}, 3}}});
  settle();
  EXPECT_EQ(last(), false) << "mentions alone, no unread channel";
  s()->chat.unread_channels.set({"c1"});
  settle();
  EXPECT_EQ(last(), true);
  // Both changes come before one settle: the open server has nothing unread any more, while "b"
  // now has a channel.
  s()->server.server_unread.set({{"b", state::ServerUnread{{"x"}, 0}}});
  s()->chat.unread_channels.set({});
  settle();
  EXPECT_EQ(last(), true) << "another server still has an unread channel";
}

TEST_F(AppTest, LaterLaunchesBringTheWindowForward) {
  mount();
  auto [tx, rx] = rt::unbounded<app::single_instance::Wake>();
  // An older link is still waiting, so the test can show that the new one takes its place.
  s()->account.pending_join_link.set(models::invite_link::JoinLink{"old", std::nullopt});
  // The task is started by hand on a queue the test owns, so that wakes can be sent without a
  // second process.
  ui::spawn_root(app::background::serve_wakes(
      std::move(rx), [this] { ++presents; }, s()));
  tx.send(app::single_instance::wake::Open{{"new:1", "code"}});
  settle();
  EXPECT_EQ(presents, 1);
  // The newest link replaced the old one; the rail took it and asks to sign in there.
  EXPECT_FALSE(s()->account.pending_join_link.peek());
  const auto dialog = dom_.find(ui::by_class("auth-modal"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("auth-modal-name"), *dialog)), "new:1");
  // Opening a link sets no notice; only the plain Show below does.
  EXPECT_EQ(s()->desktop.notice.peek(), std::nullopt);
  tx.send(app::single_instance::wake::Show{});
  tx.send(app::single_instance::wake::Show{});
  settle();
  // One for the link and one for each Show: two that arrive together are not merged.
  EXPECT_EQ(presents, 3);
  EXPECT_EQ(s()->desktop.notice.peek(),
            "Kestrune is already running, so it opened this window instead of a new one.");
}

TEST_F(AppTest, NotificationClicksOpenWhatWasClicked) {
  write_config("servers.json", R"([{"address":"a"},{"address":"b"}])");
  mount();
  using app::background::apply_click;
  // The hub is opened first, to show that a click on a channel closes it again.
  s()->dm.hub_open.set(true);
  apply_click(s(), desktop::notify::ChannelTarget{"a", "c7"});
  EXPECT_FALSE(s()->dm.hub_open.peek());
  EXPECT_EQ(s()->chat.active_channel.peek(), "c7");
  EXPECT_EQ(s()->server.active_server.peek(), "a");

  // For a server that is not open, the channel is recorded in that server's entry and the server
  // becomes the active one.
  apply_click(s(), desktop::notify::ChannelTarget{"b", "c9"});
  EXPECT_EQ(s()->server.servers.peek()[1].last_channel, "c9");
  EXPECT_EQ(s()->server.active_server.peek(), "b");

  apply_click(s(), desktop::notify::DmTarget{"peer"});
  EXPECT_EQ(s()->dm.active.peek(), "peer");
  EXPECT_TRUE(s()->dm.hub_open.peek());
  apply_click(s(), desktop::notify::TransfersTarget{});
  EXPECT_TRUE(s()->transfers.panel_open.peek());

  // A click on a notification of the program's notifier: the window comes forward each time.
  NotificationService service;
  ASSERT_TRUE(service.ok());
  // The calls to apply_click above did not touch the count, so the first notification must bring
  // it to 1 and the second to 2.
  ASSERT_TRUE(
      click_notification(*program_, service, desktop::notify::SignInTarget{}, [&] { return presents == 1; }));
  ASSERT_TRUE(
      click_notification(*program_, service, desktop::notify::SignInTarget{}, [&] { return presents == 2; }));
  settle();
  // The helper may click one notification several times. The count still stands at 2 after
  // settling, so surplus clicks brought nothing forward.
  EXPECT_EQ(presents, 2);
}

TEST_F(AppTest, HotkeysToggleAndASecondRootStartsNoSecondWorker) {
  mount();
  EXPECT_TRUE(rt::run_ui_until(
      [&] {
        return s()->desktop.hotkey_status.peek().kind == models::hotkeys::HotkeyStatus::Kind::Unavailable;
      },
      10s))
      << "no portal on the bus: the keybinds tab says so";
  desktop::hotkeys::emit(models::hotkeys::HotkeyAction::ToggleMute);
  settle();
  EXPECT_TRUE(s()->voice.self_muted.peek());
  EXPECT_FALSE(s()->voice.self_deafened.peek());
  // Mute is already on when deafen is switched on; the last step of the test depends on that
  // order.
  desktop::hotkeys::emit(models::hotkeys::HotkeyAction::ToggleDeafen);
  settle();
  EXPECT_TRUE(s()->voice.self_deafened.peek());
  EXPECT_TRUE(s()->voice.self_muted.peek());
  // Push-to-talk goes through the same queue and must leave both toggles as they are.
  desktop::hotkeys::emit(models::hotkeys::HotkeyAction::PushToTalk);
  desktop::hotkeys::emit(models::hotkeys::HotkeyAction::ToggleDeafen);
  settle();
  EXPECT_FALSE(s()->voice.self_deafened.peek());
  EXPECT_TRUE(s()->voice.self_muted.peek()) << "muted before the deafen, so muted after it";

  // Compares the objects themselves: the gate the hotkeys work has to be the one the audio side
  // reads.
  EXPECT_EQ(desktop::hotkeys::GATE.get(), engine_control::audio(s()).ptt);
}

TEST_F(AppTest, TheRootOnlyDrawsASecondOneStartsNoSecondWorker) {
  mount();
  // Two roots on the page of one program: each draws, neither starts work.
  dom_.mount(ui::fragment(ui::component(app::App, app::AppProps{shell_, s()}),
                          ui::component(app::App, app::AppProps{shell_, s()})));
  EXPECT_EQ(dom_.find_all(ui::by_class("app")).size(), 2u);
  // Sent once. With two workers the mute would be switched on and straight off again, and the
  // check below would fail.
  desktop::hotkeys::emit(models::hotkeys::HotkeyAction::ToggleMute);
  NotificationService service;
  ASSERT_TRUE(service.ok());
  ASSERT_TRUE(click_notification(*program_, service, desktop::notify::TransfersTarget{},
                                 [&] { return s()->transfers.panel_open.peek(); }));
  settle();
  EXPECT_TRUE(s()->voice.self_muted.peek()) << "toggled once, by the program's one hotkey task";
  EXPECT_TRUE(s()->transfers.panel_open.peek());
  EXPECT_EQ(presents, 1) << "one click server";
  EXPECT_EQ(desktop::hotkeys::GATE.get(), engine_control::audio(s()).ptt);
}

TEST_F(AppTest, FocusFollowsTheMainWindowAndMarksTheOpenChannelRead) {
  write_config("servers.json", R"([{"address":"a"}])");
  mount();
  // The fixture gets this callback during the mount; calling it while empty would throw.
  ASSERT_TRUE(focus);
  // Focus is taken away before the channel is opened, because an open channel in a focused window
  // is marked read at once.
  focus(false);
  settle();
  s()->chat.active_channel.set("c1");
  s()->chat.unread_channels.set({"c1", "c2"});
  settle();
  EXPECT_TRUE(s()->chat.unread_channels.peek().contains("c1")) << "not while the window lacks focus";
  // The return of focus alone marks the open channel read; "c2", which is not open, keeps its
  // mark.
  focus(true);
  settle();
  EXPECT_FALSE(s()->chat.unread_channels.peek().contains("c1"));
  EXPECT_TRUE(s()->chat.unread_channels.peek().contains("c2"));

  // The window has focus again here, so only the open hub can keep "c1" unread.
  s()->dm.hub_open.set(true);
  s()->chat.unread_channels.set({"c1"});
  settle();
  EXPECT_TRUE(s()->chat.unread_channels.peek().contains("c1")) << "the DM screen leaves the channel alone";
}

TEST_F(AppTest, SwitchingServersFilesTheUnreadStateOfTheOneLeft) {
  // This test mounts nothing: it makes its own state, engines and signal, and keeps the root scope
  // entered while it does.
  ui::Scope::Enter root(dom_.runtime().root_scope());
  const auto st = state::AppState::create(false);
  const auto engines = own_engines(st);
  // Names the server whose data the state now holds. The switch compares it with active_server to
  // learn which server is being left.
  const ui::Signal<std::optional<std::string>> loaded(std::optional<std::string>("a"));
  std::vector<models::ServerEntry> list(3);
  list[0].address = "a";
  list[1].address = "b";
  list[2].address = "c";
  st->server.servers.set(list);
  st->server.active_server.set("a");
  // "a" keeps its connection task; "b" has an old summary.
  st->server.connection_tasks.update(
      [](auto& m) { m.emplace("a", std::make_pair(std::string("me"), state::TaskHandle{})); });
  // Two unread channels and one mention are what the summary filed for "a" must contain.
  st->chat.unread_channels.set({"x", "y"});
  st->chat.channel_mentions.set({{"x", 1}});
  st->server.server_unread.set({{"b", state::ServerUnread{{"old"}, 4}}});
  st->chat.channels.set({models::Channel{}});
  st->chat.active_channel.set("x");
  st->streams.live_streams.set({{"p", models::StreamInfo{}}});

  // The active server changes first and the effect is then called by hand, while loaded still says
  // "a".
  st->server.active_server.set("b");
  app::effects::switch_open_server(st, loaded);
  // Moves on with the switch, so that a later call for the same server finds nothing to do.
  EXPECT_EQ(loaded.peek(), "b");
  const auto unread = st->server.server_unread.peek();
  ASSERT_TRUE(unread.contains("a"));
  EXPECT_EQ(unread.at("a").channels, (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(unread.at("a").mentions, 1u);
  EXPECT_FALSE(unread.contains("b")) << "the summary of the server opened goes";
  EXPECT_TRUE(st->chat.unread_channels.peek().empty());
  EXPECT_TRUE(st->chat.channels.peek().empty());
  EXPECT_EQ(st->chat.active_channel.peek(), std::nullopt);
  EXPECT_TRUE(st->streams.live_streams.peek().empty()) << "in voice nowhere: the stream maps go";
  EXPECT_EQ(st->server.ws_tx.peek(), std::nullopt) << "no sign-in: nothing loads";

  // Leaving "b", which has no connection task, files nothing; a re-run for
  // the same server changes nothing.
  st->chat.unread_channels.set({"z"});
  // The unread "z" is dropped along with "b", since only a server with a connection task has its
  // unread state filed.
  st->server.active_server.set("c");
  app::effects::switch_open_server(st, loaded);
  EXPECT_FALSE(st->server.server_unread.peek().contains("b"));
  st->chat.unread_channels.set({"kept"});
  // loaded and active_server are both "c" by now, so the call must leave the new set alone.
  app::effects::switch_open_server(st, loaded);
  EXPECT_EQ(st->chat.unread_channels.peek(), (std::set<std::string>{"kept"}));
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune::testing {
namespace {

TEST_F(AppTest, TheProbeAsksAwakeServersOnlyAndRecordsTheirAvatars) {
  FakeServer awake{FakeServer::Options::plain()};
  FakeServer sleeping{FakeServer::Options::plain()};
  models::ServerInfo info;
  info.name = "Awake";
  info.has_avatar = true;
  awake.route("GET", "/api/v1/settings", Reply::json(json::to_string(info)));
  // Both servers would give the same answer, so only the "asleep" flag can cause the difference.
  sleeping.route("GET", "/api/v1/settings", Reply::json(json::to_string(info)));
  write_config("servers.json", R"([{"address":")" + awake.address() + R"("},{"address":")" +
                                   sleeping.address() + R"(","asleep":true}])");
  mount();
  ASSERT_TRUE(
      rt::run_ui_until([&] { return s()->server.server_has_avatar.peek().contains(awake.address()); }, 30s));
  EXPECT_TRUE(s()->server.server_has_avatar.peek().at(awake.address()));
  EXPECT_FALSE(s()->server.server_has_avatar.peek().contains(sleeping.address()));
  // Checked after the awake server's answer has arrived, so the round of probes had really begun.
  EXPECT_TRUE(sleeping.requests().empty()) << "an asleep server that is not in use is not contacted";

  // Opening the asleep server probes it too; a later "no avatar" overwrites.
  info.has_avatar = false;
  awake.route("GET", "/api/v1/settings", Reply::json(json::to_string(info)));
  // Making the asleep server the active one puts it in use, which also starts a new round for the
  // awake one.
  s()->server.active_server.set(sleeping.address());
  settle();
  ASSERT_TRUE(rt::run_ui_until(
      [&] { return s()->server.server_has_avatar.peek().contains(sleeping.address()); }, 30s));
  // The entry stays in the map and turns false; the value is overwritten and not removed.
  ASSERT_TRUE(
      rt::run_ui_until([&] { return !s()->server.server_has_avatar.peek().at(awake.address()); }, 30s));
}

TEST_F(AppTest, ARunningMicrophoneTestGetsTheAudioSettings) {
  mount();
  auto [tx, rx] = rt::unbounded<models::AudioSettings>();
  // A test starting: its settings queue in place, then the running flag.
  engine_control::audio(s()).settings_tx = tx;
  // The queue must be in place before the flag is set, because the flag is what has the current
  // settings sent.
  s()->voice.mic_test_running.set(true);
  settle();
  // try_recv does not wait, so the settings must have been sent by the time settle returns.
  auto first = rx.try_recv();
  ASSERT_TRUE(first) << "a test that starts gets the current settings at once";
  auto changed = s()->voice.audio_settings.peek();
  // Halving and adding 0.125 gives a different volume unless it was exactly 0.25: 1.0 becomes
  // 0.625. Equal settings might not count as a change.
  changed.input_volume = changed.input_volume / 2 + 0.125f;
  s()->voice.audio_settings.set(changed);
  settle();
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  // The complete settings are sent, not just the field that changed.
  EXPECT_EQ(*second, changed);
}

}  // namespace
}  // namespace kestrune::testing
