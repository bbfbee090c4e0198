// The GlobalShortcuts portal session against a portal of our own on a private
// session bus: the bind and its report, push-to-talk moving the gate, the
// toggles, signals of other sessions, changed shortcuts, the shortcut editor
// and the end of the session when the bus goes.
#include <gtest/gtest.h>

#include "desktop/app_id.hpp"
#include "desktop/hotkeys.hpp"
#include "portal_events.hpp"
#include "support/eventually.hpp"
#include "support/session_bus.hpp"
#include "support/shortcuts_portal.hpp"

namespace hotkeys = kestrune::desktop::hotkeys;
using kestrune::models::hotkeys::HotkeyAction;
using Row = kestrune::models::hotkeys::HotkeyStatus::Row;
using namespace std::chrono_literals;

namespace {
bool portal_eventually(const std::function<bool()>& done) { return kestrune::testing::eventually(done, 5s); }
}  // namespace

TEST(PortalSession, BindsReportsAndDrivesTheGate) {
  auto& ev = portal_test::events();
  std::optional<kestrune::models::hotkeys::HotkeyStatus> ended;
  {
    kestrune::testing::SessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    kestrune::testing::ShortcutsPortal portal({.bound = kestrune::testing::ShortcutsPortal::Shortcuts{
                                                   {"push-to-talk", "F13"}, {"toggle-mute", " "}}});
    ASSERT_TRUE(portal.ok());
    ASSERT_TRUE(hotkeys::setup(ev.gate, *ev.tx));
    EXPECT_FALSE(hotkeys::setup(ev.gate, *ev.tx));  // started once per process

    auto status = ev.next_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, kestrune::models::hotkeys::HotkeyStatus::bound(
                           {Row{HotkeyAction::PushToTalk, "F13"}, Row{HotkeyAction::ToggleMute, std::nullopt},
                            Row{HotkeyAction::ToggleDeafen, std::nullopt}}));
    EXPECT_EQ(portal.bind_request(),
              (std::vector<std::pair<std::string, std::string>>{{"push-to-talk", "Push to talk"},
                                                                {"toggle-mute", "Toggle mute"},
                                                                {"toggle-deafen", "Toggle deafen"}}));
    EXPECT_EQ(portal.registered(), std::vector<std::string>{std::string(kestrune::desktop::kAppId)});

    // The report comes a moment before the session is stored.
    ASSERT_TRUE(portal_eventually([] { return !hotkeys::configure_shortcuts(); }));
    EXPECT_EQ(portal.configure_calls(), 1);

    ev.gate->release_ms = 0;
    portal.activated("push-to-talk", true);
    EXPECT_TRUE(portal_eventually([&] { return ev.gate->open.load(); }));
    portal.activated("push-to-talk", false);
    EXPECT_TRUE(portal_eventually([&] { return !ev.gate->open.load(); }));

    // Another session's press and an unknown id do nothing; deafen toggles on its press only.
    portal.activated("push-to-talk", true, "/org/freedesktop/portal/desktop/session/other/x");
    portal.activated("open-sesame", true);
    portal.activated("toggle-deafen", false);
    portal.activated("toggle-deafen", true);
    auto toggle = ev.next();
    ASSERT_TRUE(toggle);
    EXPECT_EQ(std::get<HotkeyAction>(*toggle), HotkeyAction::ToggleDeafen);
    EXPECT_FALSE(ev.gate->open.load());

    portal.shortcuts_changed({{"toggle-deafen", "Ctrl+D"}});
    status = ev.next_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rows.at(2), (Row{HotkeyAction::ToggleDeafen, "Ctrl+D"}));
    EXPECT_EQ(status->rows.at(0), (Row{HotkeyAction::PushToTalk, std::nullopt}));
  }
  // The bus has gone: the session ends once, with the listening error.
  ended = ev.next_status();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, kestrune::models::hotkeys::HotkeyStatus::Kind::Unavailable);
  EXPECT_EQ(ended->reason, "Your desktop doesn't offer global shortcuts to apps (portal connection closed).");
  EXPECT_FALSE(ev.next(200ms));
}
