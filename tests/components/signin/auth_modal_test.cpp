// The sign-in window: the probe in its header, its views, the identity
// paths (join, claim, create with the recovery code, restore) and asking
// another device by name.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "account/create.hpp"
#include "components/signin/auth_modal.hpp"
#include "components/signin/device_link_modals.hpp"
#include "components/signin/signin_fixture.hpp"
#include "identity/recovery.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using namespace components::signin;

// The window as the server rail hosts it: shown until closed or signed in.
struct HostProps {
  state::AppState state;
  std::string address;
  std::optional<std::string> invite;
  std::optional<std::string> username;
  SignedIn on_signed_in;
  std::shared_ptr<int> closes;
  // closes is compared as a pointer, so a changed count behind it doesn't make the props differ.
  bool operator==(const HostProps&) const = default;
};
ui::Element Host(const HostProps& props) {
  auto open = ui::use_signal(true);
  // The count lives behind a shared pointer that the callback copies, so it outlasts the window
  // and goes on adding up when show() mounts another one.
  auto close = ui::use_callback([open, closes = props.closes] {
    ++*closes;
    open.set(false);
  });
  auto signed_in =
      ui::use_callback([open, cb = props.on_signed_in](std::string a, models::AuthResponse r, bool f) {
        // The test's record is made first and the window hidden after it, so by the time the
        // window is gone the result can be read.
        cb(a, r, f);
        open.set(false);
      });
  // All the hooks stand above this early return, so each render calls the same ones in the same
  // order. Returning none takes the modal off the page.
  if (!open.get()) return ui::none();
  return ui::component(
      AuthModal, AuthModalProps{props.state, props.address, props.invite, props.username, close, signed_in});
}

class AuthModalTest : public SigninTest {
 protected:
  // May be called several times in a test: each call mounts a new host whose window starts open,
  // while s keeps what the earlier window left in the state.
  void show(std::optional<std::string> username = std::nullopt,
            std::optional<std::string> invite = std::nullopt) {
    mount(ui::component(Host, HostProps{s, id_.address(), invite, username, signed_in_.callback(), closes_}));
  }
  // The address gets a line of its own once the probe has answered; until then it stands in place
  // of the name. A failed ASSERT leaves this helper but not the test that called it.
  void wait_for_probe() {
    ASSERT_TRUE(until([&] { return has(ui::by_class("auth-modal-address")); })) << dom_.html();
  }
  std::shared_ptr<int> closes_ = std::make_shared<int>(0);
  // Built on the fake server inside id_, which belongs to the base class and therefore exists
  // before this member.
  LinkRelay relay_{id_.server()};
};

TEST(IconLetter, TheFirstCharacterInUpperCase) {
  EXPECT_EQ(icon_letter("bay"), "B");
  EXPECT_EQ(icon_letter("émile"), "É");
  // One character may become two letters in upper case, so the result isn't always a single
  // letter.
  EXPECT_EQ(icon_letter("ßpace"), "SS");
  EXPECT_EQ(icon_letter(""), "");
  // 0xFF can't begin a UTF-8 sequence, so it is answered with the replacement character and not
  // passed on.
  EXPECT_EQ(icon_letter("\xFFx"), "\uFFFD") << "a broken first byte";
  // Unicode's own mapping whatever the process's locale: a Turkish one would
  // make "i" a dotted capital.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale before = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string letter = icon_letter("istanbul");
  // The default locale belongs to the whole process. It is put back before the result is checked,
  // so that a failure can't leave the Turkish one to later tests.
  icu::Locale::setDefault(before, status);
  EXPECT_EQ(letter, "I");
}

TEST_F(AuthModalTest, TheHeaderShowsTheAddressUntilTheProbeAnswers) {
  Reply slow = Reply::json(R"({"name":"bay","has_avatar":false,"registration_mode":"open"})");
  // The delay holds the answer back long enough for the checks before wait_for_probe() to see the
  // header without it.
  slow.delay = Milliseconds(300);
  id_.server().route("GET", "/api/v1/settings", slow);
  show();
  EXPECT_EQ(dom_.text(get(ui::by_class("auth-modal-name"))), id_.address());
  EXPECT_FALSE(has(ui::by_class("auth-modal-icon")));
  wait_for_probe();
  EXPECT_EQ(dom_.text(get(ui::by_class("auth-modal-name"))), "bay");
  EXPECT_EQ(dom_.text(get(ui::by_class("auth-modal-icon"))), "B");

  // The same route is given a new answer, now with an avatar: an image takes the place of the
  // letter.
  id_.server().route("GET", "/api/v1/settings", Reply::json(R"({"name":"Bay","has_avatar":true})"));
  show();
  wait_for_probe();
  auto icon = get(ui::by_tag("img") && ui::by_class("auth-modal-icon"));
  // Only the end is compared, because the start of the URL is the fake server's own address.
  EXPECT_TRUE(dom_.attr(icon, "src")->ends_with("/api/v1/settings/avatar?v=0"));
}

TEST_F(AuthModalTest, WelcomeViewsNavigateAndBackClearsTheError) {
  show();
  wait_for_probe();
  EXPECT_FALSE(has(ui::by_attr("title", "Back")));
  click("Create a Kestrune ID");
  // Three blanks are longer than the minimum of 1, so the refusal shows that outer blanks don't
  // count as a name. No identity may come of it either.
  type("Name", "   ");
  enter("Name");
  EXPECT_EQ(error_text(), "Names must be 1 to 32 characters.");
  EXPECT_FALSE(s->account.identity.peek());
  dom_.click(get(ui::by_attr("title", "Back")));
  EXPECT_EQ(error_text(), "");
  click("I have a recovery code");
  EXPECT_TRUE(has(ui::by_class("recovery-input")));
  dom_.click(get(ui::by_attr("title", "Back")));
  click("Use a password account on this server only");
  EXPECT_TRUE(has(ui::by_class("auth-tabs")));
  dom_.click(get(ui::by_attr("title", "Back")));
  click("Sign in with another device");
  EXPECT_TRUE(disabled(button("Send request")));
  type("Your username here", "   ");
  // The button stays disabled for blanks just as for the empty field before them.
  EXPECT_TRUE(disabled(button("Send request")));
  dom_.click(get(ui::by_attr("title", "Close")));
  EXPECT_EQ(*closes_, 1);
}

TEST_F(AuthModalTest, EachViewsFirstFieldTakesTheFocusSoTypingGoesThere) {
  show();
  wait_for_probe();
  struct Case {
    std::string choice, field;
  };
  const std::vector<Case> cases{
      {"Create a Kestrune ID", "Name"},
      {"I have a recovery code", "XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX"},
      {"Sign in with another device", "Your username here"},
      {"Use a password account on this server only", "Username"},
  };
  for (const auto& c : cases) {
    click(c.choice);
    // focused() is an optional, and an empty one equals no field, so a view that takes no focus
    // fails here too.
    EXPECT_EQ(dom_.focused(), field(c.field)) << c.choice;
    // The choices stand on the welcome view, so each turn has to return there before the next one
    // can click.
    dom_.click(get(ui::by_attr("title", "Back")));
  }
}

TEST_F(AuthModalTest, RegistrationModeDecidesTheJoinViewsHintAndInvite) {
  // With an identity the window opens on the join view, where the hint and the invite field
  // belong; without one it would show the welcome choices.
  give_identity();
  struct Case {
    std::string mode;
    bool closed_hint, invite;
  };
  for (const auto& c :
       std::vector<Case>{{"open", false, false}, {"invite", false, true}, {"closed", true, false}}) {
    SCOPED_TRACE(c.mode);
    // Set before show(), because the window asks for the settings when it opens.
    accounts_.set_settings({.registration_mode = c.mode});
    show();
    wait_for_probe();
    EXPECT_EQ(has(ui::by_text("New accounts are closed here; this only works if you already have one.")),
              c.closed_hint);
    EXPECT_EQ(has(ui::by_attr("placeholder", "Invite code (new accounts only)")), c.invite);
  }
}

TEST_F(AuthModalTest, JoinSignsInWithTheIdentity) {
  give_identity();
  // The server already knows this key, so the join ends in the existing account "me".
  id_.add_account(key_.public_key_hex(), "me");
  show(std::nullopt, std::string(" JOIN1 "));
  wait_for_probe();
  EXPECT_NE(body_text().find("an account named al is made for you"), std::string::npos) << body_text();
  click("Join");
  ASSERT_TRUE(until([&] { return signed_in_.size() == 1; }));
  EXPECT_EQ(signed_in_.last().address, id_.address());
  // The flag tells the host that this sign-in was made with the identity and not with a password.
  EXPECT_TRUE(signed_in_.last().identity);
  EXPECT_EQ(signed_in_.last().auth.user_id, "me");
}

TEST_F(AuthModalTest, ATakenNameAsksForAnotherAndKeepsIt) {
  give_identity();
  id_.server().route("POST", "/api/v1/auth/key", [](const Request& r) {
    // Parsed without exceptions: a broken body gives a discarded value that contains nothing and
    // gets 404. A login without a name gets 404 and one with a name 409, so the "taken" message
    // can appear only after the window has sent a name.
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (body.contains("username")) return Reply::status_only(409);
    return Reply::status_only(404);
  });
  show();
  wait_for_probe();
  click("Join");
  finish();
  // The refusal's own sentence, then the window's words.
  EXPECT_TRUE(error_text().starts_with("That ")) << error_text();
  EXPECT_TRUE(error_text().ends_with("taken here. Pick another name for this server.")) << error_text();
  ASSERT_TRUE(has(ui::by_attr("placeholder", "Name on this server")));
  // The field starts with the refused name, ready to be changed.
  EXPECT_EQ(dom_.value(field("Name on this server")), "al");
  type("Name on this server", "al2");
  enter("Name on this server");
  finish();
  // The second name is refused as well, and what was typed must survive that.
  EXPECT_EQ(dom_.value(field("Name on this server")), "al2");
  const auto logins = id_.requests_to("POST", "/api/v1/auth/key");
  EXPECT_EQ(parsed(logins.back().body)["username"], "al2");
}

TEST_F(AuthModalTest, AClaimOfBlanksTakesTheClaimPathAndFailsOnTheJoinView) {
  give_identity();
  show();
  wait_for_probe();
  click("Claim an account with a code");
  type("Claim code", "   ");
  enter("Claim code");
  finish();
  EXPECT_EQ(error_text(), "That claim code doesn't match.");
  EXPECT_TRUE(has(ui::by_text("Join")));  // back on the join view
  // The blanks are trimmed away, yet the request still carries claim_code, as an empty string.
  // Leaving the field out would have turned the claim into a plain join.
  EXPECT_EQ(parsed(id_.requests_to("POST", "/api/v1/auth/key").back().body)["claim_code"], "");
}

TEST_F(AuthModalTest, ANewRecoveryCodeIsShownAgainUntilConfirmed) {
  show();
  wait_for_probe();
  click("Create a Kestrune ID");
  type("Name", "  al  ");
  click("Create");
  ASSERT_TRUE(has(ui::by_class("recovery-code")));
  const std::string code = dom_.text(get(ui::by_tag("code")));
  // Six groups of five characters make 30, and the five hyphens between them make 35.
  EXPECT_EQ(code.size(), 35u);
  EXPECT_TRUE(disabled(button("Continue")));

  // Closing the window before confirming loses nothing: the next window shows the same code.
  dom_.click(get(ui::by_attr("title", "Close")));
  show();
  // Checked without waiting for the probe: the unconfirmed code comes from the state, not from the
  // server.
  ASSERT_TRUE(has(ui::by_class("recovery-code"))) << dom_.html();
  EXPECT_EQ(dom_.text(get(ui::by_tag("code"))), code);

  // A cancelled save changes nothing; a written one ticks the box.
  dom_.click(get(ui::by_attr("title", "Save to a text file")));
  ASSERT_TRUE(until([&] { return *save_.asked == 1; }));
  EXPECT_FALSE(dom_.checked(get(ui::by_attr("type", "checkbox"))));
  const auto file = dir_.path() / "code.txt";
  *save_.answer = file;
  dom_.click(get(ui::by_attr("title", "Save to a text file")));
  ASSERT_TRUE(until([&] { return dom_.checked(get(ui::by_attr("type", "checkbox"))); }));
  EXPECT_TRUE(std::filesystem::exists(file));
  // The code restores the identity, so the file must not be readable by the group.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
  EXPECT_FALSE(disabled(button("Continue")));
  // Continue follows the box in both directions, even when the save had ticked it.
  dom_.toggle(get(ui::by_attr("type", "checkbox")));
  EXPECT_TRUE(disabled(button("Continue")));
  dom_.toggle(get(ui::by_attr("type", "checkbox")));

  // The key was made by "Create" a moment ago, so its account can't be added to the fake server
  // any earlier than this.
  id_.add_account(s->account.identity.peek()->data.account()->public_key_hex(), "me");
  click("Continue");
  ASSERT_TRUE(until([&] { return signed_in_.size() == 1; }));
  // Once confirmed, the code is dropped from the state; the next window therefore opens on the
  // join view.
  EXPECT_FALSE(s->account.unconfirmed_recovery_code.peek());
  show();
  wait_for_probe();
  EXPECT_FALSE(has(ui::by_class("recovery-code")));
  EXPECT_TRUE(has(ui::by_text("Join")));
}

TEST_F(AuthModalTest, RestoreReportsTheServicesSentenceAndKeepsTheCode) {
  show();
  wait_for_probe();
  click("I have a recovery code");
  type("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX", "not a code");
  enter("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX");
  finish();
  EXPECT_EQ(error_text(),
            "That isn't a recovery code. It should be 30 letters and digits, like ABCDE-12345-…");
  // The text stays in the field, so a mistyped code can be corrected instead of entered again.
  EXPECT_EQ(dom_.value(field("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX")), "not a code");

  // A well-formed code that belongs to no account gets past the check of its form and brings out
  // the other refusal.
  const std::string code = identity::new_recovery_code();
  type("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX", code);
  click("Restore");
  finish();
  EXPECT_EQ(error_text(), fmt::format("No account on {} uses that recovery code.", id_.address()));
}

TEST_F(AuthModalTest, AJoinWhileARestoreRunsDoesNothing) {
  // The slow answer keeps the first restore running while the second Enter arrives.
  Reply slow = Reply::status_only(404);
  slow.delay = Milliseconds(400);
  id_.server().route("POST", "/api/v1/auth/key", slow);
  show();
  wait_for_probe();
  click("I have a recovery code");
  type("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX", identity::new_recovery_code());
  enter("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX");
  enter("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX");
  // While a request runs, the button shows "…" in place of its label and is disabled. Enter in the
  // field doesn't go through the button, which is why it is tried separately.
  EXPECT_TRUE(disabled(button("…")));
  finish();
  EXPECT_EQ(id_.count("POST", "/api/v1/auth/key"), 1u);
}

TEST_F(AuthModalTest, AHandedOverNameOfBlanksIsNotUsed) {
  // A handed-over name normally starts a request to another device at once. One of blanks counts
  // as none: the welcome view appears and the relay receives nothing.
  show(std::string("   "));
  EXPECT_TRUE(has(ui::by_text("Create a Kestrune ID")));
  EXPECT_EQ(relay_.requests().size(), 0u);
  give_identity();
  // With an identity at hand, the join view wins over the handed-over name.
  show(std::string("al"));
  EXPECT_TRUE(has(ui::by_text("Join")));
}

TEST_F(AuthModalTest, AServerWithoutDeviceLinksSaysSoAndTheFormIsBack) {
  id_.server().route("POST", "/api/v1/device-link/request", Reply::status_only(405));
  show(std::string(" al "));
  EXPECT_TRUE(has(ui::by_text("Waiting for it to answer…")));
  // The sentence shows the name as it was handed over, spaces included, hence the doubled blanks
  // around "al".
  EXPECT_NE(body_text().find("signed in to  al  on this server"), std::string::npos) << body_text();
  ASSERT_TRUE(until([&] { return !error_text().empty(); }));
  EXPECT_EQ(error_text(),
            "This server doesn't support signing in with another device yet. It needs updating.");
  // The form has to return, or the user would be left on the waiting view with no way to try
  // again.
  EXPECT_TRUE(has(ui::by_text("Send request")));
}

// The other device of the same user, answering the request in its dialog.
struct BothProps {
  state::AppState giver;
  HostProps taker;
  bool operator==(const BothProps&) const = default;
};
ui::Element Both(const BothProps& props) {
  // Both devices share one page, so a single dom_ and a single wait cover the two sides. Each
  // keeps its own state, as two real devices would.
  return ui::html::div({}, ui::component(SignInRequests, props.giver), ui::component(Host, props.taker));
}

class ByNameTest : public AuthModalTest {
 protected:
  // Both devices on one page, up to the giving device's request dialog.
  void start_by_name() {
    // The giving device has the identity and a session; this window's state has none.
    giver = AppState::create(true);
    attach_engines(giver);
    giver->account.identity.set(local_of(vault_of(key_)));
    models::ServerEntry saved = entry(id_.address(), auth("me", "tok-giver"));
    // Marks the giver's saved sign-in as one made with the identity.
    saved.identity = true;
    giver->server.servers.set({saved});
    id_.add_account(key_.public_key_hex(), "me");
    // What the server announces on the giving device's event socket.
    auto announced = std::make_shared<std::pair<std::mutex, std::string>>();
    // The callback runs on the relay's own thread and stays registered after this function
    // returns. Hence the mutex, and the shared pointer that keeps the pair alive.
    relay_.on_request([announced](const std::string& link_id, const nlohmann::json&) {
      std::lock_guard lock(announced->first);
      announced->second = link_id;
    });
    mount(ui::component(Both, BothProps{giver, HostProps{s, id_.address(), std::nullopt, std::string(" al "),
                                                         signed_in_.callback(), closes_}}));
    // The relay records the request before it announces it, on its own thread.
    const auto announced_id = [announced] {
      std::lock_guard lock(announced->first);
      return announced->second;
    };
    // Waits for both the record and the announcement: having the first doesn't mean the link id
    // has arrived. It also guards the index below.
    ASSERT_TRUE(until([&] { return relay_.requests().size() == 1 && !announced_id().empty(); }));
    const auto request = relay_.requests()[0];
    // Handed over as " al ", sent as "al": the request carries the trimmed name.
    EXPECT_EQ(request["username"], "al");
    EXPECT_EQ(request["device"], account::this_device());
    const std::string link_id = announced_id();
    // The connection task's part: the announcement becomes a pending request.
    giver->account.link_requests.set(
        {{id_.address(), link_id, identity::device_link::clean_device(account::this_device()), "", false}});
    settle();
  }
  AppState giver = AppState::create(true);
};

TEST_F(ByNameTest, AskingByNameSignsInThroughTheOtherDevicesRequestDialog) {
  start_by_name();
  click("Continue");
  // The code is shown by the new device and the choices by the giving one. They can appear at
  // different moments, so the test waits for both.
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-code")) && has(ui::by_class("link-choice")); }))
      << dom_.html();
  const std::string code = dom_.text(get(ui::by_class("link-code")));
  dom_.click(get(ui::by_class("link-choice") && ui::by_text(code)));
  ASSERT_TRUE(until([&] { return signed_in_.size() == 1; })) << dom_.html();
  EXPECT_TRUE(signed_in_.last().identity);
  // The identity itself has crossed over, not just a session: this state had none when the test
  // began.
  EXPECT_TRUE(s->account.identity.peek());
  EXPECT_TRUE(until([&] { return has(ui::by_text("That device is now signed in with your Kestrune ID.")); }));
  // An answered request stays in the list so that its dialog can show the outcome; "Close" is what
  // removes it.
  EXPECT_TRUE(giver->account.link_requests.peek()[0].answered);
  click("Close");
  EXPECT_TRUE(giver->account.link_requests.peek().empty());
}

TEST_F(ByNameTest, OnlyTheFirstChoiceCounts) {
  start_by_name();
  click("Continue");
  EXPECT_TRUE(has(ui::by_text("Connecting to it…")));
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-code")) && has(ui::by_class("link-choice")); }))
      << dom_.html();
  const std::string code = dom_.text(get(ui::by_class("link-code")));
  // Any choice that differs from the shown code will do; the loop ends up with the last of them.
  ui::NodeId wrong = 0;
  for (auto node : dom_.find_all(ui::by_class("link-choice")))
    if (dom_.text(node) != code) wrong = node;
  const auto right = get(ui::by_class("link-choice") && ui::by_text(code));
  dom_.click(wrong);
  // The first click may already have taken the choices off the page, so the right one is clicked
  // only if it is still there. Either way it must change nothing.
  if (dom_.exists(right)) dom_.click(right);  // too late: the choice was made
  ASSERT_TRUE(until([&] {
    return has(ui::by_text("That wasn't the code on the other device, so nothing was sent."));
  })) << dom_.html();
  EXPECT_FALSE(s->account.identity.peek());
  // The giving device reports the wrong choice itself; the new device hears of it through the
  // relay, and so gets a wait of its own.
  ASSERT_TRUE(until([&] { return error_text() == "The other device turned it down."; })) << dom_.html();
}

TEST_F(ByNameTest, DenyDuringTheCodeChoiceShowsAtOnceAndTurnsTheNewDeviceDown) {
  start_by_name();
  click("Continue");
  ASSERT_TRUE(until([&] { return has(ui::by_class("link-choice")); })) << dom_.html();
  click("Deny");
  // No wait here: the giver's dialog must answer at once, without the relay. The new device's
  // message on the next line has to travel and is waited for.
  EXPECT_TRUE(has(ui::by_text("Denied. Nothing was sent.")));
  ASSERT_TRUE(until([&] { return error_text() == "The other device turned it down."; })) << dom_.html();
  EXPECT_FALSE(s->account.identity.peek());
  // Escape after the end only removes the request.
  dom_.key_down(get(ui::by_class("modal-backdrop") && ui::by_attr("tabindex", "-1")), "Escape");
  EXPECT_TRUE(giver->account.link_requests.peek().empty());
}

}  // namespace
}  // namespace kestrune::testing
