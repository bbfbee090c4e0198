// Two people on one server, each in a program of their own: what one writes,
// types and sets as their status, the other sees.
#include <optional>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

class TwoMembers : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true});
    signed_in_before("tester", {&*server_}, "tester");
    signed_in_before("ada", {&*server_}, "ada");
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

}  // namespace
}  // namespace kestrune::testing::journey
