// The own user card and its status picker.
#include "components/rail/user_card.hpp"
#include "rail_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_attr;
using ui::by_class;
using ui::by_tag;
using ui::by_text;

// Drives the mounted own user card through clicks, typed text and shared state, and checks both
// the DOM and the signals behind it. UserCardTest mounts the card without a sign-in; sign_in then
// adds a server whose user id is the same "me" that the row built here carries. StatusPickerTest
// builds on that with the toggle and the lookups for the status popover. State set directly on `s`
// is followed by a settle before its effect on the DOM is read. The backdrop test at the end calls
// a plain function and needs no screen.
models::OnlineUser me(std::string status) { return online_member("me", "ßigrid", std::move(status)); }

class UserCardTest : public ScreenTest {
 protected:
  void SetUp() override { mount(ui::component(components::rail::UserCard, s)); }
  // The address has to be the same in the entry and in active_server, as the card finds its user
  // through the active server. The settle lets it render that user before the caller reads the
  // DOM.
  void sign_in(std::string name = "ßigrid") {
    models::ServerEntry e;
    e.address = "a";
    e.auth = models::AuthResponse{"tok", "me", std::move(name), "member"};
    s->server.servers.set({e});
    s->server.active_server.set("a");
    settle();
  }
  std::string status_class() { return cls_of(dom_.get(by_class("user-card-status"))); }
  std::string status_line() { return dom_.text(dom_.get(by_class("user-card-status"))); }
  ui::NodeId action(const std::string& t) { return dom_.get(by_tag("button") && by_attr("title", t)); }
};

// Mute works without any server entry. After the click the same button carries the title Unmute,
// so it has to be looked up under the new one.
TEST_F(UserCardTest, WithoutSignInTheCardShowsADashAndTheButtonsStillWork) {
  EXPECT_EQ(dom_.text(dom_.get(by_class("user-card-name"))), "—");
  EXPECT_EQ(dom_.text(dom_.get(by_class("user-card-avatar"))), "—");
  EXPECT_EQ(status_line(), "Online");
  EXPECT_EQ(status_class(), "user-card-status online");
  EXPECT_FALSE(shows("user-card-backdrop"));
  dom_.click(action("Mute"));
  EXPECT_TRUE(s->voice.self_muted.peek());
  EXPECT_TRUE(dom_.has_class(action("Unmute"), "active"));
}

TEST_F(UserCardTest, StatusLineFollowsTheOwnRowAndTheSavedText) {
  sign_in();
  // Upper-casing ß gives two letters, so the initial of "ßigrid" is "SS" and not a single
  // character.
  EXPECT_EQ(dom_.text(dom_.get(by_class("user-card-avatar"))), "SS");
  struct Case {
    std::string presence;
    std::optional<std::string> text;
    std::string line, classes;
  };
  // A saved text wins over the presence label, but the classes follow the presence either way:
  // away with "brb" reads brb and stays away. In the last row the label and the class differ: an
  // offline row reads Online while both classes say offline.
  for (const auto& c :
       std::vector<Case>{{"away", "brb", "brb", "user-card-status away"},
                         {"busy", std::nullopt, "Busy", "user-card-status busy"},
                         {"invisible", std::nullopt, "Invisible", "user-card-status invisible"},
                         {"offline", std::nullopt, "Online", "user-card-status offline"}}) {
    s->members.online_users.set({me(c.presence)});
    s->presence.status_text.set(c.text);
    settle();
    EXPECT_EQ(status_line(), c.line) << c.presence;
    EXPECT_EQ(status_class(), c.classes) << c.presence;
    EXPECT_EQ(cls_of(dom_.get(by_class("user-card-avatar-wrap"))),
              "user-card-avatar-wrap status-glow " + c.presence);
  }
  // Rests on the loop's last row, which left the saved text empty: the title is then absent, not
  // an empty string.
  EXPECT_EQ(dom_.attr(dom_.get(by_class("user-card-status")), "title"), std::nullopt);
}

TEST_F(UserCardTest, DeafenedMeansMutedAndNeverSpeaking) {
  sign_in();
  s->members.online_users.set({me("online")});
  s->voice.speaking_users.set({"me"});
  settle();
  EXPECT_TRUE(dom_.has_class(dom_.get(by_class("user-card-avatar-wrap")), "speaking"));
  dom_.click(action("Deafen"));
  EXPECT_TRUE(s->voice.self_deafened.peek());
  EXPECT_TRUE(s->voice.self_muted.peek());
  EXPECT_TRUE(dom_.has_class(action("Unmute"), "active"));
  EXPECT_TRUE(dom_.has_class(action("Undeafen"), "active"));
  EXPECT_EQ(cls_of(dom_.get(by_class("user-card"))), "user-card muted");
  // speaking_users still holds "me" at this point, so the card itself has to drop the class while
  // deafened.
  EXPECT_FALSE(dom_.has_class(dom_.get(by_class("user-card-avatar-wrap")), "speaking"));
  dom_.click(action("Undeafen"));
  EXPECT_FALSE(s->voice.self_deafened.peek());
  EXPECT_FALSE(s->voice.self_muted.peek()) << "undeafening unmutes";
}

class StatusPickerTest : public UserCardTest {
 protected:
  // Clicks a toggle, so the picker must be closed beforehand; a second call in a row would close
  // it and fail the check. The ASSERT leaves only this helper, and the calling test runs on.
  void open() {
    dom_.click(dom_.get(by_class("user-card-identity")));
    ASSERT_TRUE(shows("status-popover"));
  }
  ui::NodeId field() { return dom_.get(by_id("status-text-input")); }
  static ui::Query by_id(std::string id) { return ui::by_id(std::move(id)); }
  std::vector<std::string> options() {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("status-option"))) out.push_back(dom_.text(n));
    return out;
  }
};

TEST_F(StatusPickerTest, TheIdentityAreaTogglesThePicker) {
  open();
  // The open picker holds one suppression, and closing has to give back exactly that one, or the
  // count would never reach zero again.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u);
  EXPECT_EQ(dom_.focused(), field());
  dom_.click(dom_.get(by_class("user-card-identity")));
  EXPECT_FALSE(shows("status-popover"));
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
}

TEST_F(StatusPickerTest, EnterAppliesTheTextAndTypedTextSurvivesClosing) {
  sign_in();
  open();
  // Three spaces are enough for the clear button, which goes by the raw text, while applying trims
  // them to nothing and stores no status.
  dom_.input(field(), "   ");
  EXPECT_TRUE(shows("status-text-clear"));
  dom_.key_down(field(), "Escape");
  EXPECT_TRUE(shows("status-popover")) << "only Enter confirms";
  dom_.key_down(field(), "Enter", ui::Modifiers{.shift = true});
  EXPECT_FALSE(shows("status-popover"));
  EXPECT_EQ(s->presence.status_text.peek(), std::nullopt) << "blank text is no status";
  open();
  // The field keeps the raw draft, not the trimmed result. The stored status was empty before and
  // after Enter, so nothing replaced the draft.
  EXPECT_EQ(dom_.value(field()), "   ");

  dom_.input(field(), "  at lunch ");
  dom_.key_down(field(), "Enter");
  EXPECT_EQ(s->presence.status_text.peek(), "at lunch");
  open();
  dom_.click(dom_.get(by_attr("title", "Clear status")));
  EXPECT_EQ(s->presence.status_text.peek(), std::nullopt);
  EXPECT_EQ(dom_.value(field()), "");
  EXPECT_FALSE(shows("status-text-clear"));
  EXPECT_TRUE(shows("status-popover")) << "clearing keeps the picker open";
}

// The own status text changes elsewhere (the same user on another device)
// while the picker is open: a field the user left shows the new text and
// Enter sends that one, never the text of the opening; typed text stays.
TEST_F(StatusPickerTest, AStatusSetElsewhereWhileOpenIsShownAndNeverPutBack) {
  // `typed` is empty for a field the user left alone; `shown` is both what the field must hold
  // after the change and what Enter must store.
  struct Case {
    const char* label;
    std::optional<std::string> typed;
    bool type_after_change;
    std::string shown;
  };
  const Case cases[] = {
      {"untouched", std::nullopt, false, "in a meeting"},
      {"typed before the change", "mine", false, "mine"},
      {"typed after the change", "mine", true, "mine"},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    s->presence.status_text.set("at lunch");
    settle();
    open();
    ASSERT_EQ(dom_.value(field()), "at lunch");
    // The input goes in on one side of the outside change or the other, so "mine" is tried both
    // before and after "in a meeting" arrives.
    if (c.typed && !c.type_after_change) dom_.input(field(), *c.typed);
    s->presence.status_text.set("in a meeting");
    settle();
    if (c.typed && c.type_after_change) dom_.input(field(), *c.typed);
    EXPECT_EQ(dom_.value(field()), c.shown);
    // In the untouched round a stale copy would show here: Enter would put "at lunch" back over
    // "in a meeting".
    dom_.key_down(field(), "Enter");
    EXPECT_FALSE(shows("status-popover"));
    EXPECT_EQ(s->presence.status_text.peek(), c.shown);
    // The next opening starts from the stored text again.
    s->presence.status_text.set("back soon");
    settle();
    open();
    EXPECT_EQ(dom_.value(field()), "back soon");
    // Escape leaves the picker open, so the click is what closes it, and the next round's open()
    // depends on that.
    dom_.key_down(field(), "Escape");
    dom_.click(dom_.get(by_class("user-card-identity")));
    ASSERT_FALSE(shows("status-popover"));
  }
}

TEST_F(StatusPickerTest, PresenceOptionsAndInvisibleOnlyWithItsPermission) {
  sign_in();
  open();
  EXPECT_EQ(options(), (std::vector<std::string>{"Online", "Away", "Busy"}));
  EXPECT_TRUE(dom_.has_class(dom_.get(by_class("status-option")), "active")) << "no manual choice is Online";
  // The permission arrives while the picker is open, and the fourth option has to appear without a
  // reopening.
  s->members.my_permissions.set({"go_invisible"});
  settle();
  EXPECT_EQ(options(), (std::vector<std::string>{"Online", "Away", "Busy", "Invisible"}));
  dom_.click(dom_.get(by_attr("title", "Appear offline to everyone else")));
  EXPECT_EQ(s->presence.manual_status.peek(), "invisible");
  EXPECT_FALSE(shows("status-popover"));
  open();
  EXPECT_TRUE(dom_.has_class(dom_.find_all(by_class("status-option")).at(3), "active"));
  s->presence.auto_away_active.set(true);
  // Online is stored as no manual choice, not as the word "online", and picking it also ends
  // auto-away.
  dom_.click(dom_.find_all(by_class("status-option")).at(0));
  EXPECT_EQ(s->presence.manual_status.peek(), std::nullopt);
  EXPECT_FALSE(s->presence.auto_away_active.peek());
}

TEST_F(StatusPickerTest, TheEmojiButtonOpensNoPickerWhenTheFieldCannotBePlaced) {
  open();
  dom_.click(dom_.get(by_attr("title", "Emoji")));
  // Settling first gives a late picker the chance to appear, so that its absence means something.
  settle();
  EXPECT_FALSE(shows("emoji-picker"));
  EXPECT_TRUE(shows("status-popover"));
}

TEST(CardBackdrop, ShowsOnlyForAStillAvatarWithThePreferenceOn) {
  using kestrune::chat_content::avatar_tint::AvatarLook;
  struct Case {
    bool has_avatar;
    std::optional<AvatarLook> look;
    bool allowed;
    std::optional<std::string> want;
  };
  const AvatarLook still{.tint = std::nullopt, .backdrop_opacity = 0.28F, .is_static = true};
  const AvatarLook bright{.tint = "#ffffff", .backdrop_opacity = 0.12F, .is_static = true};
  const AvatarLook animated{.tint = std::nullopt, .backdrop_opacity = 0.28F, .is_static = false};
  // A backdrop needs an avatar, a known look, a still image and the preference. Each row that
  // wants nothing takes away just one of these, so a dropped condition fails exactly one row.
  // 0.28F comes out as 0.280 because the style has three fixed decimals, which also hides the
  // float's rounding.
  const std::vector<Case> cases{
      {true, still, true, "--backdrop-opacity: 0.280;"},
      {true, bright, true, "--backdrop-opacity: 0.120;"},
      {true, animated, true, std::nullopt},
      {true, still, false, std::nullopt},
      {true, std::nullopt, true, std::nullopt},
      {false, still, true, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(components::rail::backdrop_style(c.has_avatar, c.look, c.allowed), c.want) << i;
  }
}

}  // namespace
}  // namespace kestrune::testing
