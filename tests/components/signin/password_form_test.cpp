// The password form: login and registration bodies, the server's refusals as
// sentences, the registration modes, the busy guard and the not-encrypted mark.
#include <gtest/gtest.h>

#include "components/signin/signin_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::signin::PasswordForm;
using components::signin::PasswordFormProps;

// Each test sets up the fake account server, mounts a form with show(), types through fill() and
// submits with the button or Enter. finish() then runs the UI loop until the busy label is gone;
// only after it can the error line, the recorded requests and the calls kept in signed_in_ tell
// how the submission ended.
class PasswordFormTest : public SigninTest {
 protected:
  // The mode goes straight to the form and is not taken from the fake server's settings, so a test
  // that needs both sides to agree sets both. Without an address the form points at the fixture's
  // own server.
  void show(const std::string& mode = "open", std::optional<std::string> address = std::nullopt) {
    mount(ui::component(PasswordForm,
                        PasswordFormProps{address.value_or(id_.address()), mode, signed_in_.callback()}));
  }
  void fill(const std::string& name, const std::string& password) {
    type("Username", name);
    type("Password", password);
  }
};

TEST_F(PasswordFormTest, LoginSendsTheTypedValuesAndHandsTheAnswerOn) {
  accounts_.add_user(" al ", "");
  show();
  fill(" al ", "");
  click("Login");  // the tab
  // Found by class because the submit button carries the same word as the tab.
  dom_.click(get(ui::by_class("primary-btn")));
  // Checked before finish() runs the loop, while the submission is still under way; "..." is also
  // one of the labels finish() waits to see disappear.
  EXPECT_TRUE(disabled(get(ui::by_class("primary-btn"))));
  EXPECT_EQ(dom_.text(get(ui::by_class("primary-btn"))), "...");
  finish();
  ASSERT_EQ(accounts_.logins().size(), 1u);
  // Neither the spaces around the name nor the empty password is altered or refused before
  // sending.
  EXPECT_EQ(accounts_.logins()[0], (nlohmann::json{{"username", " al "}, {"password", ""}}));
  ASSERT_EQ(signed_in_.size(), 1u);
  EXPECT_EQ(signed_in_.last().address, id_.address());
  // The token is "pw-tok-" followed by the name, so the spaces show that the server saw the name
  // untrimmed.
  EXPECT_EQ(signed_in_.last().auth.token, "pw-tok- al ");
  EXPECT_FALSE(signed_in_.last().identity);
  EXPECT_FALSE(disabled(get(ui::by_class("primary-btn"))));
}

TEST_F(PasswordFormTest, RefusalsBecomeSentences) {
  struct Case {
    bool register_;
    Reply reply;
    std::string sentence;
  };
  // A 409 gets a fixed sentence even though the server sent its own text. A short 400 text is
  // shown trimmed, but one of 300 characters gives way to the general sentence with the status. A
  // 403 shows the server's text if there is one and a fixed sentence otherwise.
  const std::vector<Case> cases{
      {false, Reply::text("I know that name", 409), "That username is already taken."},
      {false, Reply::status_only(401), "Wrong username or password."},
      {false, Reply::text("  Name too short \n", 400), "Name too short"},
      {false, Reply::status_only(500), "Login failed (500 Internal Server Error)."},
      {true, Reply::text(std::string(300, 'x'), 400), "Registration failed (400 Bad Request)."},
      {true, Reply::text("You are banned for spam", 403), "You are banned for spam"},
      {true, Reply::status_only(403), "This account is banned."},
      {false, Reply::status_only(429), "Too many attempts. Wait a minute and try again."},
      {false, Reply::json("{\"token\": 5}"), ""},  // an answer that does not read: the reader's text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    show();
    if (c.register_) click("Register");
    fill("al", "pw");
    // Queued before the click, so that the submission meets this reply.
    accounts_.script_next(c.reply);
    dom_.click(get(ui::by_class("primary-btn")));
    finish();
    if (c.sentence.empty()) {
      EXPECT_FALSE(error_text().empty());
    } else {
      EXPECT_EQ(error_text(), c.sentence);
    }
    // signed_in_ is shared by the whole loop, so a single wrong sign-in would fail this case and
    // all later ones.
    EXPECT_EQ(signed_in_.size(), 0u);
    // The typed values survive and the button is back.
    EXPECT_EQ(dom_.value(field("Username")), "al");
    EXPECT_EQ(dom_.text(get(ui::by_class("primary-btn"))), c.register_ ? "Register" : "Login");
  }
}

TEST_F(PasswordFormTest, RegistrationModesDecideTheHintAndTheInviteField) {
  struct Case {
    std::string mode;
    bool hint, invite;
  };
  // An unknown mode such as "weird" behaves like "open": no hint and no invite field.
  for (const auto& c : std::vector<Case>{{"open", false, false},
                                         {"invite", false, true},
                                         {"closed", true, false},
                                         {"weird", false, false}}) {
    SCOPED_TRACE(c.mode);
    show(c.mode);
    // The login tab shows neither, whatever the mode.
    EXPECT_FALSE(has(ui::by_class("settings-hint")));
    EXPECT_FALSE(has(ui::by_attr("placeholder", "Invite code")));
    click("Register");
    EXPECT_EQ(has(ui::by_text("Registration is closed on this server. Ask an admin if you need an account.")),
              c.hint);
    EXPECT_EQ(has(ui::by_attr("placeholder", "Invite code")), c.invite);
  }
}

TEST_F(PasswordFormTest, InviteCodesAreTrimmedBlankOnesSentAsNullAndLoginCarriesNone) {
  accounts_.set_settings({.registration_mode = "invite"});
  accounts_.add_invite("JOIN1");
  show("invite");
  click("Register");
  fill("al", "pw");
  // Three spaces trim to nothing, which is sent as null and not as an empty string; the refusal
  // then comes from the server.
  type("Invite code", "   ");
  dom_.key_down(field("Password"), "Enter");
  finish();
  ASSERT_EQ(accounts_.registrations().size(), 1u);
  EXPECT_TRUE(accounts_.registrations()[0]["invite_code"].is_null());
  EXPECT_EQ(error_text(), "Invalid invite code.");

  // Only the code is typed again; name and password are still in the form from the first try.
  type("Invite code", " JOIN1 ");
  dom_.key_down(field("Password"), "Enter");
  finish();
  EXPECT_EQ(accounts_.registrations()[1]["invite_code"], "JOIN1");
  ASSERT_EQ(signed_in_.size(), 1u);

  // A code was typed on the register tab, yet the login body must lack the key altogether, not
  // carry it as null.
  click("Login");
  dom_.key_down(field("Password"), "Enter");
  finish();
  ASSERT_EQ(accounts_.logins().size(), 1u);
  EXPECT_FALSE(accounts_.logins()[0].contains("invite_code"));
}

TEST_F(PasswordFormTest, AnUnreachableServerGetsNoPost) {
  show("open", "127.0.0.1:1");
  fill("al", "pw");
  dom_.click(get(ui::by_class("primary-btn")));
  finish();
  // Only the start is compared, since the reason after the colon depends on how the connection
  // failed.
  EXPECT_TRUE(error_text().starts_with("Can't reach 127.0.0.1:1: ")) << error_text();
  EXPECT_TRUE(accounts_.logins().empty());
}

TEST_F(PasswordFormTest, EnterWhileASubmissionRunsStartsNoSecond) {
  accounts_.add_user("al", "pw");
  Reply slow = Reply::json(PasswordAccounts::auth_for("al").dump());
  // The delay keeps the first submission running while the second Enter and the click arrive.
  slow.delay = Milliseconds(400);
  accounts_.script_next(slow);
  show();
  fill("al", "pw");
  enter("Password");
  enter("Password");
  dom_.click(get(ui::by_class("primary-btn")));  // disabled: no event reaches it
  finish();
  EXPECT_EQ(accounts_.logins().size(), 1u);
  EXPECT_EQ(signed_in_.size(), 1u);
}

TEST_F(PasswordFormTest, APasswordGoesOverPlainHttpOnlyAfterTheMarkShowed) {
  // A second server without encryption, with accounts of its own; the fixture's accounts_ plays no
  // part here.
  IdentityServer plain(IdentityServer::Options::plain());
  PasswordAccounts accounts(plain.server());
  accounts.add_user("al", "pw");
  show("open", plain.address());
  fill("al", "pw");
  // The first Enter only brings up the mark and sends no password; the second one, with the mark
  // on screen, does.
  enter("Password");
  finish();
  EXPECT_TRUE(accounts.logins().empty());
  ASSERT_TRUE(has(ui::by_class("auth-unencrypted")));
  EXPECT_NE(dom_.text(get(ui::by_class("auth-unencrypted"))).find("Not encrypted."), std::string::npos);
  EXPECT_EQ(signed_in_.size(), 0u);

  enter("Password");
  finish();
  EXPECT_EQ(accounts.logins().size(), 1u);
  EXPECT_EQ(signed_in_.size(), 1u);
}

TEST_F(PasswordFormTest, AnEncryptedServerShowsNoMark) {
  accounts_.add_user("al", "pw");
  show();
  fill("al", "pw");
  enter("Password");
  finish();
  EXPECT_FALSE(has(ui::by_class("auth-unencrypted")));
  EXPECT_EQ(signed_in_.size(), 1u);
}

}  // namespace
}  // namespace kestrune::testing
