// How a portal session fails: each cause gives one Unavailable status, one
// plain sentence with the cause in its own words in brackets (never the bus's
// "GDBus.Error:..."), and the shortcut editor is out of reach before any
// session bound.
#include <gtest/gtest.h>

#include "desktop/hotkeys.hpp"
#include "portal_events.hpp"
#include "rt/owned_thread.hpp"
#include "support/session_bus.hpp"
#include "support/shortcuts_portal.hpp"

namespace hotkeys = kestrune::desktop::hotkeys;
using kestrune::testing::ShortcutsPortal;

// The cases run one after another in one process and share one event queue, so each must take its
// own status off before the next starts.
TEST(PortalFailures, EachCauseGivesItsStatus) {
  auto& ev = portal_test::events();
  (void)hotkeys::EVENTS.set_once(*ev.tx);
  // An error text means the editor could not be opened; on success the call returns nothing.
  EXPECT_EQ(hotkeys::configure_shortcuts(), "Global shortcuts aren't connected.");

  struct Case {
    const char* name;
    std::optional<ShortcutsPortal::Options> portal;  // none: no portal on the bus
    std::string text;                                // the cause, in the brackets
  };
  const Case cases[] = {
      {"no portal", std::nullopt, "no desktop portal is running"},
      {"no GlobalShortcuts", ShortcutsPortal::Options{.global_shortcuts = false},
       "the desktop portal does not offer it"},
      {"session dialog cancelled", ShortcutsPortal::Options{.create_code = 1},
       "cancelled in the system dialog"},
      {"bind refused", ShortcutsPortal::Options{.bind_code = 2}, "portal error (response code 2)"},
  };
  for (const auto& c : cases) {
    // Declared before the portal, so it is destroyed after it: each case ends with the portal
    // leaving a bus that still runs.
    kestrune::testing::SessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    std::optional<ShortcutsPortal> portal;
    if (c.portal) {
      portal.emplace(*c.portal);
      // Checked before the start, since a portal that failed to come up would look like the "no
      // portal" case.
      ASSERT_TRUE(portal->ok()) << c.name;
    }
    hotkeys::platform::start();
    auto status = ev.next_status();
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->kind, kestrune::models::hotkeys::HotkeyStatus::Kind::Unavailable) << c.name;
    // For bind_code 2 the whole reason ends in "to apps (portal error (response code 2)).".
    EXPECT_EQ(status->reason, "Your desktop doesn't offer global shortcuts to apps (" + c.text + ").")
        << c.name;
    EXPECT_FALSE(ev.next(std::chrono::milliseconds(100))) << c.name;  // once, no retry
  }
  // The failed sessions have left nothing behind that the editor could use.
  EXPECT_EQ(hotkeys::configure_shortcuts(), "Global shortcuts aren't connected.");
}

// A bind that succeeds but lists no shortcuts still counts as Bound, with every action present and
// no key text.
TEST(PortalFailures, BindWithoutShortcutsReportsThreeEmptyRows) {
  auto& ev = portal_test::events();
  (void)hotkeys::EVENTS.set_once(*ev.tx);
  kestrune::testing::SessionBus bus;
  ShortcutsPortal portal(ShortcutsPortal::Options{.bound = std::nullopt});
  ASSERT_TRUE(portal.ok());
  hotkeys::platform::start();
  auto status = ev.next_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, kestrune::models::hotkeys::HotkeyStatus::Kind::Bound);
  // The loop below would pass on an empty list, so the size is settled first.
  ASSERT_EQ(status->rows.size(), 3u);
  for (const auto& row : status->rows) EXPECT_EQ(row.second, std::nullopt);
}

TEST(PortalFailures, QuitEndsAListeningSessionWithoutAStatus) {
  auto& ev = portal_test::events();
  (void)hotkeys::EVENTS.set_once(*ev.tx);
  // The queue outlives each test, and a bound session reports Unavailable when its bus goes.
  // Reading until 200 ms pass in silence keeps that status from being taken for this session's
  // first one.
  while (ev.next(std::chrono::milliseconds(200))) {
  }  // what an earlier session said as its bus went
  kestrune::testing::SessionBus bus;
  ShortcutsPortal portal(ShortcutsPortal::Options{});
  ASSERT_TRUE(portal.ok());
  hotkeys::platform::start();
  auto status = ev.next_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, kestrune::models::hotkeys::HotkeyStatus::Kind::Bound);
  // Bus and portal are still up here, so only the stop can end the session. The result names the
  // threads that missed the two-second deadline.
  const auto late =
      kestrune::rt::stop_all_threads(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  EXPECT_FALSE(ev.next(std::chrono::milliseconds(100))) << "a quit is no failure to report";
}
