// The hotkey logic: shortcut ids, the push-to-talk gate's release delay and
// generation rule, the toggles on the event queue and the status rows.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/hotkeys.hpp"
#include "media/links.hpp"
#include "rt/clock.hpp"
#include "rt/owned_thread.hpp"
#include "rt/runtime.hpp"

namespace hotkeys = kestrune::desktop::hotkeys;
namespace rt = kestrune::rt;
using kestrune::models::hotkeys::HotkeyAction;
using namespace std::chrono_literals;

namespace {

// The queue and gate are set once per process, as the root component does.
struct HotkeyInstalled {
  std::shared_ptr<hotkeys::PttGate> gate = std::make_shared<hotkeys::PttGate>();
  rt::Receiver<hotkeys::HotkeyEvent> events;
  HotkeyInstalled() : events(make()) {}
  rt::Receiver<hotkeys::HotkeyEvent> make() {
    auto [tx, rx] = rt::unbounded<hotkeys::HotkeyEvent>();
    (void)hotkeys::GATE.set(gate);
    (void)hotkeys::EVENTS.set_once(std::move(tx));
    return std::move(rx);
  }
  std::vector<hotkeys::HotkeyEvent> drain() {
    std::vector<hotkeys::HotkeyEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

HotkeyInstalled& installed() {
  static HotkeyInstalled i;
  return i;
}

}  // namespace

TEST(HotkeyIds, ExactMatchOnly) {
  EXPECT_EQ(hotkeys::from_id("push-to-talk"), HotkeyAction::PushToTalk);
  EXPECT_EQ(hotkeys::from_id("toggle-mute"), HotkeyAction::ToggleMute);
  EXPECT_EQ(hotkeys::from_id("toggle-deafen"), HotkeyAction::ToggleDeafen);
  for (const char* id : {"Toggle-Mute", "toggle-mute ", " push-to-talk", "", "toggle"})
    EXPECT_EQ(hotkeys::from_id(id), std::nullopt) << id;
  EXPECT_EQ(hotkeys::description(HotkeyAction::ToggleDeafen), "Toggle deafen");
}

TEST(HotkeyGate, ReleaseDelayAndGenerations) {
  auto& gate = *installed().gate;
  auto clock = std::make_shared<rt::FakeClock>();
  rt::ClockOverride use(clock);
  const auto generation = gate.generation.load();
  gate.release_ms = 0;
  hotkeys::on_action(HotkeyAction::PushToTalk, true);
  EXPECT_TRUE(gate.open);
  hotkeys::on_action(HotkeyAction::PushToTalk, false);
  EXPECT_FALSE(gate.open);  // no delay: closed at once
  EXPECT_EQ(clock->pending(), 0u);

  // Press, release, press again within the delay: never closes.
  gate.release_ms = 150;
  hotkeys::on_action(HotkeyAction::PushToTalk, true);
  hotkeys::on_action(HotkeyAction::PushToTalk, false);
  EXPECT_TRUE(gate.open);
  hotkeys::on_action(HotkeyAction::PushToTalk, true);
  clock->advance(300ms);
  EXPECT_TRUE(gate.open);

  // Two releases within one delay: only the second one's delay closes it.
  hotkeys::on_action(HotkeyAction::PushToTalk, false);
  clock->advance(100ms);
  hotkeys::on_action(HotkeyAction::PushToTalk, true);
  hotkeys::on_action(HotkeyAction::PushToTalk, false);
  clock->advance(90ms);  // past the first release's delay
  EXPECT_TRUE(gate.open);
  clock->advance(59ms);  // 1 ms short of the second's
  EXPECT_TRUE(gate.open);
  clock->advance(1ms);
  EXPECT_FALSE(gate.open);
  EXPECT_EQ(gate.generation, generation + 8);
  EXPECT_EQ(clock->pending(), 0u);
}

// The delayed close is a timer, not a thread: a long delay pending at quit
// holds nothing up, and the key still lets go when the delay ends.
TEST(HotkeyGate, AReleaseDelayHoldsUpNoQuit) {
  auto& gate = *installed().gate;
  auto clock = std::make_shared<rt::FakeClock>();
  rt::ClockOverride use(clock);
  gate.release_ms = 60'000;
  hotkeys::on_action(HotkeyAction::PushToTalk, true);
  hotkeys::on_action(HotkeyAction::PushToTalk, false);
  EXPECT_TRUE(gate.open);
  EXPECT_TRUE(rt::running_thread_names().empty()) << ::testing::PrintToString(rt::running_thread_names());
  const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + 2s);
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  clock->advance(59'999ms);
  EXPECT_TRUE(gate.open);
  clock->advance(1ms);
  EXPECT_FALSE(gate.open);
}

// The program's own clock: the timer fires on the runtime's workers.
TEST(HotkeyGate, TheRealClockClosesTheGate) {
  rt::Runtime runtime;
  auto& gate = *installed().gate;
  gate.release_ms = 20;
  hotkeys::on_action(HotkeyAction::PushToTalk, true);
  hotkeys::on_action(HotkeyAction::PushToTalk, false);
  EXPECT_TRUE(rt::run_ui_until([&] { return !gate.open.load(); }, 10s));
}

TEST(HotkeyGate, TogglesQueueOnPressOnly) {
  auto& i = installed();
  (void)i.drain();
  const auto generation = i.gate->generation.load();
  hotkeys::on_action(HotkeyAction::ToggleMute, true);
  hotkeys::on_action(HotkeyAction::ToggleMute, false);
  hotkeys::on_action(HotkeyAction::ToggleDeafen, false);
  hotkeys::on_action(HotkeyAction::ToggleDeafen, true);
  auto events = i.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<HotkeyAction>(events[0]), HotkeyAction::ToggleMute);
  EXPECT_EQ(std::get<HotkeyAction>(events[1]), HotkeyAction::ToggleDeafen);
  EXPECT_EQ(i.gate->generation.load(), generation);  // the gate is push-to-talk's only
}

TEST(HotkeyReport, RowsFollowTheFirstEntryWithText) {
  auto& i = installed();
  (void)i.drain();
  using Info = hotkeys::platform::ShortcutInfo;
  hotkeys::platform::report({{"toggle-mute", Info{std::nullopt, " Ctrl+M"}},
                             {"toggle-mute", Info{std::nullopt, "Ctrl+X"}},
                             {"push-to-talk", Info{std::nullopt, "  \t"}},
                             {"unknown", Info{std::nullopt, "F1"}}});
  hotkeys::platform::report({});
  auto events = i.drain();
  ASSERT_EQ(events.size(), 2u);
  using Row = kestrune::models::hotkeys::HotkeyStatus::Row;
  EXPECT_EQ(std::get<kestrune::models::hotkeys::HotkeyStatus>(events[0]),
            kestrune::models::hotkeys::HotkeyStatus::bound({Row{HotkeyAction::PushToTalk, std::nullopt},
                                                            Row{HotkeyAction::ToggleMute, " Ctrl+M"},
                                                            Row{HotkeyAction::ToggleDeafen, std::nullopt}}));
  const auto& empty = std::get<kestrune::models::hotkeys::HotkeyStatus>(events[1]);
  EXPECT_EQ(empty.kind, kestrune::models::hotkeys::HotkeyStatus::Kind::Bound);
  ASSERT_EQ(empty.rows.size(), 3u);
  for (const auto& row : empty.rows) EXPECT_EQ(row.second, std::nullopt);
}
