// The composer's suggestion list: what it offers after "@" and ":", how the
// keys move through it and what choosing an entry writes.
#include "chat_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

class SuggestTest : public ChatTest {
 protected:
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
  for (const char* n : {"zed", "Bea", "bea", "Al", "cy", "dan", "eve", "fay", "gus", "hal"}) members.push_back(user(n, n));
  s()->online_users.set(members);
  mount();
  type("hi @");
  EXPECT_EQ(rows(), (std::vector<std::string>{"@everyone", "@Al", "@Bea", "@bea", "@cy", "@dan", "@eve", "@fay", "@gus"}));
  type("hi @BE");
  EXPECT_EQ(rows(), (std::vector<std::string>{"@Bea", "@bea"})) << "case ignored, member-list order kept";
  type("hi @EVE");
  EXPECT_EQ(rows(), (std::vector<std::string>{"@everyone", "@eve"}));
  type("hi @EVERYONE");
  EXPECT_EQ(rows(), (std::vector<std::string>{"@everyone"})) << "capitals still offer everyone";
  type("mail a@b");
  EXPECT_TRUE(rows().empty()) << "an @ after a letter is no mention";
  type("hi @be ");
  EXPECT_TRUE(rows().empty()) << "a space closes the list";
  s()->my_permissions.set({"send_messages"});
  type("@");
  EXPECT_EQ(rows().front(), "@Al");
}

TEST_F(SuggestTest, KeysMoveWrapCompleteAndDismiss) {
  sign_in();
  mount();
  type("yo @");  // ann, Bea, me-name
  EXPECT_EQ(active(), "@ann");
  dom_.key_down(composer(), "ArrowUp");
  EXPECT_EQ(active(), "@me-name") << "up from the first row wraps to the last";
  dom_.key_down(composer(), "ArrowDown");
  EXPECT_EQ(active(), "@ann");
  dom_.key_down(composer(), "ArrowDown");
  const auto enter = dom_.key_down(composer(), "Enter", {.shift = true});
  EXPECT_TRUE(enter.default_prevented) << "Enter completes instead of sending, Shift or not";
  EXPECT_EQ(scripts_with("window.kestruneChat?.render(\"yo @Bea \", null, true, \"yo @\");").size(), 1u);
  EXPECT_TRUE(rows().empty()) << "the completed text ends with a space";
  EXPECT_TRUE(sent("POST").empty());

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
  const auto second = dom_.find_all(by_class("mention-option"))[1];
  EXPECT_TRUE(dom_.fire(second, ui::EventKind::mousedown).default_prevented) << "the composer keeps the focus";
  EXPECT_EQ(scripts_with("render(\"@Bea \", null, true, \"@\")").size(), 1u);
}

TEST_F(SuggestTest, ServerEmojiComeBeforeUnicodeShortcodesAndAJustTypedShortcodeTurnsIntoItsEmoji) {
  sign_in();
  models::CustomEmoji party{"11111111-1111-1111-1111-111111111111", "party_cat", false, {}, "x"};
  models::CustomEmoji smile{"22222222-2222-2222-2222-222222222222", "smile", false, {}, "x"};
  s()->custom_emojis.set({party, smile});
  mount();
  type("so :p");
  EXPECT_TRUE(rows().empty()) << "one character is not enough";
  type("so :pa");
  ASSERT_FALSE(rows().empty());
  EXPECT_EQ(rows()[0], ":party_cat:");
  EXPECT_LE(rows().size(), 8u);
  dom_.key_down(composer(), "Tab");
  EXPECT_EQ(scripts_with("render(\"so :party_cat: \", null, true, \"so :pa\")").size(), 1u);

  // ":fire:" just closed before the caret becomes the emoji, the caret after it.
  type("hot :fire: now", "hot :fire:");
  EXPECT_EQ(scripts_with("render(\"hot \U0001F525 now\", 6, false, \"hot :fire: now\")").size(), 1u);
  // A server emoji of that name (other capitals) wins: nothing is converted.
  type("a :SMILE:", "a :SMILE:");
  EXPECT_TRUE(scripts_with("render(\"a \U0001F604\"").empty());
}

}  // namespace
}  // namespace kestrune::testing
