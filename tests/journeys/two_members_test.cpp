// Two people on one server, each in a program of their own: what one writes,
// types and sets as their status, the other sees; and one person on two
// devices, whose status text is the one set last on either.
#include <optional>

#include "base/file_write.hpp"
#include "base/unicode_text.hpp"
#include "support/eventually.hpp"
#include "support/fake_server.hpp"
#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

class TwoMembers : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    // Its records tell a journey what the programs sent on their sockets.
    server_.emplace(test_server::Options{.plain = true, .keep_records = true});
    signed_in_before("tester", {&*server_}, "tester");
    signed_in_before("ada", {&*server_}, "ada");
    // The same person on a second device.
    signed_in_before("tester-laptop", {&*server_}, "tester");
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }

  // The program of `who`, started and showing #general.
  static Program& in_general(const std::string& who) {
    Program& a = app(who);
    if (a.page("return (document.querySelector('.channel-btn.active')?.textContent ?? "
               "'').includes('general');") == Json(true))
      return a;
    EXPECT_TRUE(a.wait_ready()) << a.output();
    EXPECT_TRUE(a.click_text(".channel-btn", "general")) << a.last_error();
    EXPECT_TRUE(
        a.wait_until("return document.querySelectorAll('.chat-messages .message').length >= 10;", 30s));
    // A person reads the rows once the window shows them.
    EXPECT_TRUE(a.painted(".chat-messages")) << "the window does not show the rows the page holds";
    return a;
  }

  // Sets the own status text through the user card's status picker.
  static void set_status_text(Program& p, const std::string& text) {
    ASSERT_TRUE(p.click(".sidebar > .user-card .user-card-avatar")) << "no own user panel";
    ASSERT_TRUE(p.type_over("#status-text-input", text)) << "the status field does not take " << text;
    p.desktop().key("Return");
    ASSERT_TRUE(p.wait_until("return !document.querySelector('.status-popover');"))
        << "Enter left the status picker open";
  }
  // The status text that the user card shows, once it is `text`.
  static bool card_shows(Program& p, const std::string& text, std::chrono::milliseconds limit = 20s) {
    return p.wait_until(
        "return document.querySelector('.sidebar > .user-card .user-card-status')?.textContent"
        " === " +
            js(text) + ";",
        limit);
  }
  // The text the server holds as the member's status text.
  static std::optional<std::string> held_status_text(const std::string& username) {
    const auto world = server_->world();
    const auto* user = world.user_named(username);
    return user ? user->status_text : std::nullopt;
  }

  static std::optional<test_server::TestServer> server_;
};

std::optional<test_server::TestServer> TwoMembers::server_;

TEST_F(TwoMembers, SeeEachOthersMessagesTypingAndPresence) {
  Program& tester = in_general("tester");
  Program& ada = in_general("ada");
  step("both open");
  // Each window takes the keyboard only when a person clicks into it.
  ASSERT_TRUE(tester.click("#chat-input"));
  desktop().type("is anyone here");
  step("typing");
  EXPECT_TRUE(ada.wait_until(
      "return (document.querySelector('.typing-indicator')?.innerText ?? '').includes('tester');"))
      << "ada sees no typing notice";
  desktop().key("Return");
  step("sent");
  EXPECT_TRUE(ada.wait_until(
      "const rows = document.querySelectorAll('.chat-messages .message-content');"
      " return rows.length > 0 && rows[rows.length - 1].innerText.includes('is anyone here');"))
      << "ada does not see the message";

  step("ada answers");
  ASSERT_TRUE(ada.click("#chat-input"));
  desktop().type("ada here");
  desktop().key("Return");
  EXPECT_TRUE(
      tester.wait_until("const rows = document.querySelectorAll('.chat-messages .message-content');"
                        " return rows.length > 0 && rows[rows.length - 1].innerText.includes('ada here');"))
      << "tester does not see ada's answer";

  step("ada turns invisible");
  const std::string ada_offline =
      "return [...document.querySelectorAll('.user-entry.offline')]"
      ".some(e => e.querySelector('.user-entry-name')?.textContent === 'ada');";
  ASSERT_TRUE(ada.click(".sidebar > .user-card .user-card-avatar")) << "no own user panel";
  ASSERT_TRUE(ada.click_text(".status-popover .status-option", "Invisible"))
      << "no Invisible in the status popover";
  EXPECT_TRUE(tester.wait_until(ada_offline, 10s))
      << "an invisible ada still shows online: " << tester.text(".users-list");

  step("ada shows again");
  ASSERT_TRUE(ada.click(".sidebar > .user-card .user-card-avatar"));
  ASSERT_TRUE(ada.click_text(".status-popover .status-option", "Online"));
  EXPECT_TRUE(tester.wait_until("return !(() => {" + ada_offline + "})();", 10s))
      << "ada does not come back online";

  step("ada goes away");
  ASSERT_TRUE(ada.quit()) << "ada's program did not quit";
  forget_app("ada");
  EXPECT_TRUE(tester.wait_until(ada_offline, 30s))
      << "ada is not shown offline: " << tester.text(".users-list");
}

// One person on two devices: a status text set on the second is the one the
// first shows, and the first's connections dropping and coming back leave it
// with the server.
TEST_F(TwoMembers, AStatusTextSetOnAnotherDeviceIsTheOneShown) {
  Program& desk = in_general("tester");
  step("status on the desk");
  set_status_text(desk, "from the desk");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(card_shows(desk, "from the desk")) << desk.text(".sidebar > .user-card");
  ASSERT_TRUE(eventually([] { return held_status_text("tester") == "from the desk"; }, 10s, 100ms));

  step("status on the laptop");
  Program& laptop = app("tester-laptop");
  ASSERT_TRUE(laptop.wait_ready()) << laptop.output();
  set_status_text(laptop, "from the laptop");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(card_shows(laptop, "from the laptop")) << laptop.text(".sidebar > .user-card");
  EXPECT_TRUE(card_shows(desk, "from the laptop"))
      << "the desk keeps its own text: " << desk.text(".sidebar > .user-card");
  ASSERT_TRUE(desk.click(".sidebar > .user-card .user-card-avatar"));
  EXPECT_TRUE(desk.wait_until(
      "return document.querySelector('#status-text-input')?.value === " + js("from the laptop") + ";"))
      << "the desk's status picker offers another text";
  // A click beside the picker closes it (its field takes no Escape).
  ASSERT_TRUE(desk.click(".context-backdrop")) << desk.last_error();
  ASSERT_TRUE(desk.wait_until("return !document.querySelector('.status-popover');"));

  step("the desk reconnects");
  // The desk's event socket, known by the install id its handshake carries.
  const auto install = base::files::read(dir() / "tester" / "config" / "install_id");
  ASSERT_TRUE(install) << "the desk has no install id";
  const std::string desk_id(base::unicode::trim(*install));
  auto desk_sockets = [&](bool open) {
    std::vector<ConnectionId> ids;
    for (const auto& c : server_->fake().connections())
      if (c.path == "/ws" && c.open == open && c.handshake.header("x-kestrune-install") == desk_id)
        ids.push_back(c.id);
    return ids;
  };
  const auto before = desk_sockets(true);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_TRUE(server_->fake().drop(before[0]));
  // Back once a new socket of the desk has pinged: its greeting went first.
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& c : server_->fake().connections()) {
          if (c.path != "/ws" || !c.open || c.id == before[0] ||
              c.handshake.header("x-kestrune-install") != desk_id)
            continue;
          for (const auto& f : c.frames)
            if (f.kind == Frame::Kind::Ping) return true;
        }
        return false;
      },
      60s, 100ms))
      << "the desk did not connect again";
  EXPECT_EQ(held_status_text("tester"), "from the laptop") << "the desk's reconnect put its older text back";
  EXPECT_TRUE(card_shows(desk, "from the laptop"));
  EXPECT_TRUE(card_shows(laptop, "from the laptop"));
  step("reconnected");
}

}  // namespace
}  // namespace kestrune::testing::journey
