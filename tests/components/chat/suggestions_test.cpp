// The composer's suggestion list: what it offers after "@" and ":", how the
// keys move through it and what choosing an entry writes.
#include "chat_fixture.hpp"

#include <unicode/locid.h>

#include "components/chat/composer.hpp"
#include "components/common/initial.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

// The tests share one order: sign_in and any emoji or member state first, then mount, then type,
// whose effect these helpers read off the page. Both look the nodes up anew at each call, so a
// result holds only for the text typed last.
class SuggestTest : public ChatTest {
 protected:
  // An empty result stands for a closed list, which is how the tests check that nothing is
  // offered.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_class("mention-option"))) out.push_back(dom_.text(n));
    return out;
  }
  std::string active() { return dom_.text(dom_.get(by_class("mention-option") && by_class("active"))); }
};

TEST_F(SuggestTest, MembersAfterAnAtSignSortedWithoutCaseAndEveryoneFirstWithThePermission) {
  sign_in({"send_messages", "mention_everyone"});
  std::vector<models::OnlineUser> members;
  // Given out of order, with ten names for a list that shows eight members: sorted without case,
  // "hal" and "zed" fall off the end, and @everyone comes on top of the eight, making nine rows.
  // "Bea" and "bea" tie, so they keep the order they have here.
  for (const char* n : {"zed", "Bea", "bea", "Al", "cy", "dan", "eve", "fay", "gus", "hal"})
    members.push_back(user(n, n));
  s()->members.online_users.set(members);
  mount();
  type("hi @");
  EXPECT_EQ(rows(), (std::vector<std::string>{"@everyone", "@Al", "@Bea", "@bea", "@cy", "@dan", "@eve",
                                              "@fay", "@gus"}));
  type("hi @BE");
  EXPECT_EQ(rows(), (std::vector<std::string>{"@Bea", "@bea"})) << "case ignored, member-list order kept";
  // "EVE" begins both "everyone" and "eve", so the permission's extra row is filtered by the same
  // caseless prefix as the members.
  type("hi @EVE");
  EXPECT_EQ(rows(), (std::vector<std::string>{"@everyone", "@eve"}));
  type("hi @EVERYONE");
  EXPECT_EQ(rows(), (std::vector<std::string>{"@everyone"})) << "capitals still offer everyone";
  type("mail a@b");
  EXPECT_TRUE(rows().empty()) << "an @ after a letter is no mention";
  type("hi @be ");
  EXPECT_TRUE(rows().empty()) << "a space closes the list";
  // The permission is taken away while the composer is mounted, so the next text must be matched
  // against the current permissions and not those at mount. The bare "@" also shows that a mention
  // may start the text.
  s()->members.my_permissions.set({"send_messages"});
  type("@");
  EXPECT_EQ(rows().front(), "@Al");
}

TEST_F(SuggestTest, KeysMoveWrapCompleteAndDismiss) {
  sign_in();
  mount();
  type("yo @");  // ann, Bea, me-name
  EXPECT_EQ(active(), "@ann");
  // The first of three rows is active when the list opens, so one step up goes from index 0 to
  // index 2, and the step down after it wraps back to 0.
  dom_.key_down(composer(), "ArrowUp");
  EXPECT_EQ(active(), "@me-name") << "up from the first row wraps to the last";
  dom_.key_down(composer(), "ArrowDown");
  EXPECT_EQ(active(), "@ann");
  // Moves on to "@Bea", so that the completion below proves Enter takes the active row and not
  // simply the first.
  dom_.key_down(composer(), "ArrowDown");
  const auto enter = dom_.key_down(composer(), "Enter", {.shift = true});
  EXPECT_TRUE(enter.default_prevented) << "Enter completes instead of sending, Shift or not";
  // The last argument is the text the completion was worked out from, the first is what replaces
  // it. Only the "@" part changes and "yo " stays.
  EXPECT_EQ(scripts_with("window.kestruneChat?.render(\"yo @Bea \", null, true, \"yo @\");").size(), 1u);
  EXPECT_TRUE(rows().empty()) << "the completed text ends with a space";
  EXPECT_TRUE(sent("POST").empty());

  // The text already holds a finished mention, so the list has to follow the "@" nearest the end.
  type("yo @Bea and @a");
  EXPECT_TRUE(dom_.key_down(composer(), "Escape").default_prevented);
  EXPECT_TRUE(rows().empty()) << "hidden for this text";
  type("yo @Bea and @an");
  EXPECT_EQ(rows(), std::vector<std::string>{"@ann"}) << "back once the text changes";
}

TEST_F(SuggestTest, APressOnARowCompletesThatRow) {
  sign_in();
  mount();
  type("@");
  // The second row is not the active one, so completing it shows that the press decides. The event
  // is mousedown because a browser moves the focus on that event, before any click arrives;
  // preventing its default is what keeps the caret in the composer.
  const auto second = dom_.find_all(by_class("mention-option"))[1];
  EXPECT_TRUE(dom_.fire(second, ui::EventKind::mousedown).default_prevented)
      << "the composer keeps the focus";
  EXPECT_EQ(scripts_with("render(\"@Bea \", null, true, \"@\")").size(), 1u);
}

TEST_F(SuggestTest, ServerEmojiComeBeforeUnicodeShortcodesAndAJustTypedShortcodeTurnsIntoItsEmoji) {
  sign_in();
  models::CustomEmoji party{"11111111-1111-1111-1111-111111111111", "party_cat", false, {}, "x"};
  // Shares its name with a Unicode shortcode, which sets up the conflict checked at the end of
  // this test.
  models::CustomEmoji smile{"22222222-2222-2222-2222-222222222222", "smile", false, {}, "x"};
  s()->chat.custom_emojis.set({party, smile});
  mount();
  type("so :p");
  EXPECT_TRUE(rows().empty()) << "one character is not enough";
  type("so :pa");
  ASSERT_FALSE(rows().empty());
  EXPECT_EQ(rows()[0], ":party_cat:");
  EXPECT_LE(rows().size(), 8u);
  // Tab completes like Enter. With the server emoji in the first row, no arrow key is needed to
  // reach it.
  dom_.key_down(composer(), "Tab");
  EXPECT_EQ(scripts_with("render(\"so :party_cat: \", null, true, \"so :pa\")").size(), 1u);

  // ":fire:" just closed before the caret becomes the emoji, the caret after it.
  type("hot :fire: now", "hot :fire:");
  // The caret counts UTF-16 units, as the page's script does: "hot " is 4 and the emoji, a
  // surrogate pair, is 2, which gives 6. Completions pass null in this place.
  EXPECT_EQ(scripts_with("render(\"hot \U0001F525 now\", 6, false, \"hot :fire: now\")").size(), 1u);
  // A server emoji of that name (other capitals) wins: nothing is converted.
  type("a :SMILE:", "a :SMILE:");
  // The searched text stops before the closing quote, so a conversion is caught whatever would
  // follow the emoji.
  EXPECT_TRUE(scripts_with("render(\"a \U0001F604\"").empty());
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune::testing {
namespace {

TEST_F(ChatTest, ComposerMenuAsksForTheSelectionAndGreysCutAndCopyWithoutOne) {
  sign_in();
  mount();
  // Captured by reference in the script handler, so changing it later alters the answer the next
  // menu gets without registering a new handler.
  bool selected = false;
  dom_.on_script("hasSelection()", [&](ui::PageScript& p) { p.finish(ui::Json(selected)); });
  auto open_menu = [&] {
    const auto fired = dom_.fire(composer(), ui::EventKind::contextmenu, {.client_x = 30, .client_y = 400});
    EXPECT_TRUE(fired.default_prevented) << "not the web view's own menu";
    return dom_.get(ui::by_class("context-menu"));
  };
  // The label sits in a span inside the menu item; the parent is the node that carries "disabled"
  // and takes the click.
  auto item = [&](ui::NodeId menu, const std::string& label) {
    return dom_.parent(dom_.get(ui::by_tag("span") && ui::by_text(label), menu));
  };
  auto menu = open_menu();
  // Shifting the menu up by its own height puts its bottom edge at the pointer, so it opens
  // upwards from y = 400.
  EXPECT_EQ(dom_.attr(menu, "style"), "left: 30px; top: 400px; transform: translateY(-100%);");
  EXPECT_TRUE(dom_.attr(item(menu, "Cut"), "disabled"));
  EXPECT_TRUE(dom_.attr(item(menu, "Copy"), "disabled"));
  EXPECT_FALSE(dom_.attr(item(menu, "Paste"), "disabled"));
  dom_.click(item(menu, "Select All"));
  EXPECT_FALSE(shows("context-menu")) << "every item closes the menu first";
  EXPECT_EQ(scripts_with("window.kestruneChat?.selectAll();").size(), 1u);

  selected = true;
  // The menu has to be opened again: the selection is asked for on opening, and the node from the
  // first menu is gone.
  menu = open_menu();
  EXPECT_FALSE(dom_.attr(item(menu, "Cut"), "disabled"));
  dom_.click(item(menu, "Cut"));
  EXPECT_EQ(scripts_with("if (true && t) document.execCommand(\"delete\");").size(), 1u);
}

TEST_F(ChatTest, ReplyTargetsDoNotSurviveAChannelSwitch) {
  sign_in();
  s()->chat.messages.set({msg("m1", "u2", "question")});
  mount();
  dom_.click(dom_.get(ui::by_class("message-reply-btn")));
  EXPECT_TRUE(shows("reply-bar"));
  s()->chat.active_channel.set("c2");
  // Lets the page react to the switch before it is read. Without this step in between, c2 and back
  // to c1 could pass as no change at all.
  settle();
  EXPECT_FALSE(shows("reply-bar"));
  s()->chat.active_channel.set("c1");
  settle();
  EXPECT_FALSE(shows("reply-bar")) << "switching back does not restore it";
  dom_.click(dom_.get(ui::by_class("message-reply-btn")));
  dom_.key_down(composer(), "Escape");
  EXPECT_FALSE(shows("reply-bar")) << "Escape cancels a reply";
}

// The process's locale must not change how names fold: under a Turkish one,
// case mapping by the locale turns "I" into a dotless "ı", and the composer's
// emoji map would then miss the name its suggestions and the page look up.
TEST_F(SuggestTest, NamesFoldTheSameWhateverTheLocale) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU's default locale belongs to the whole process, so the old one is kept to be put back for
  // the tests that follow.
  const icu::Locale before = icu::Locale::getDefault();
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  sign_in();
  // The capital "I" is the point: lowered by Turkish rules, the name becomes "partyız", which the
  // typed ":partyi" does not begin.
  s()->chat.custom_emojis.set({{"33333333-3333-3333-3333-333333333333", "partyIz", false, {}, "x"}});
  mount();
  type("so :partyi");
  const auto found = rows();
  const auto map = components::chat::editor_emojis(s()).ids;
  const auto initial = components::common::upper_initial("ilker");
  // The results are collected first and the locale restored before they are checked, because a
  // failing ASSERT leaves the function at once and would skip the restoring.
  icu::Locale::setDefault(before, status);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), ":partyIz:");
  EXPECT_TRUE(map.contains("partyiz")) << (map.empty() ? "none" : map.begin()->first);
  // The opposite direction: Turkish rules would raise "i" to a dotted "İ".
  EXPECT_EQ(initial, "I");
}

}  // namespace
}  // namespace kestrune::testing
