// The chat pane on a server with many custom emoji: its renders do not walk
// the emoji list. Opening the composer's picker makes about as many heap
// blocks over 20,000 custom emoji as over 600 (both fill the picker's window
// of rows; a map of every emoji's name built at a render, or a copy of the
// list, would make tens of thousands more), and a change of the list that
// leaves every name as it was renders nothing of the pane.
#include "chat_fixture.hpp"
#include "components/chat/chat_editor.hpp"
#include "support/allocation_count.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

std::string emoji_id(int i) { return fmt::format("{:08x}-0000-0000-0000-000000000000", i); }

std::vector<models::CustomEmoji> emojis(int count) {
  std::vector<models::CustomEmoji> out;
  for (int i = 0; i < count; ++i)
    out.push_back(models::CustomEmoji{emoji_id(i), fmt::format("emoji_{:05}", i), false, {}, "2024-03-05"});
  return out;
}

class ChatManyEmojiTest : public ChatTest {
 protected:
  void SetUp() override {
    // Where the picker opens: measured by the page above the composer.
    dom_.on_script("chat-input-wrap", [](ui::PageScript& script) {
      script.finish(ui::Json::array({12, 80}));
    });
    // As many as the 800 px view's first render holds, so every row is on the page.
    std::vector<models::Message> messages;
    for (int i = 0; i < 20; ++i)
      messages.push_back(
          msg(fmt::format("m{}", i), "u3", fmt::format("look <:emoji_{:05}:{}>", i, emoji_id(i))));
    s()->chat.messages.set(std::move(messages));
    sign_in();
  }
  [[nodiscard]] std::size_t renders() { return dom_.renderer().stats().renders; }
  // The blocks the UI thread allocated while the composer's picker opened.
  std::size_t blocks_to_open_the_picker() {
    const AllocationCount count;
    dom_.click(dom_.get(by_class("emoji-trigger-btn")));
    EXPECT_TRUE(until([&] { return shows("emoji-btn"); }));
    return count.blocks();
  }
  void close_the_picker() {
    dom_.key_down(dom_.get(by_class("emoji-picker")), "Escape");
    ASSERT_FALSE(shows("emoji-picker"));
  }
};

TEST_F(ChatManyEmojiTest, OpeningThePickerDoesNotGrowWithTheEmojiList) {
  if (!AllocationCount::available()) GTEST_SKIP() << "allocations are counted in the sanitizer tree only";
  s()->chat.custom_emojis.set(emojis(600));
  mount();
  // What a first opening makes once for the program's life is not counted.
  (void)blocks_to_open_the_picker();
  close_the_picker();
  const std::size_t few = blocks_to_open_the_picker();
  close_the_picker();
  s()->chat.custom_emojis.set(emojis(20000));
  settle();
  const std::size_t many = blocks_to_open_the_picker();
  EXPECT_LT(many, few + 500) << few;
  EXPECT_EQ(dom_.attr(dom_.get(by_class("emoji-btn")), "title"), ":emoji_00000:");
}

TEST_F(ChatManyEmojiTest, AListChangeThatKeepsEveryNameRendersNothingAndARenameShows) {
  s()->chat.custom_emojis.set(emojis(3000));
  mount();
  const auto names_shown = [&] {
    std::vector<std::string> out;
    for (auto img : dom_.find_all(by_class("custom-emoji")))
      out.push_back(dom_.attr(img, "alt").value_or(""));
    return out;
  };
  ASSERT_FALSE(names_shown().empty());
  EXPECT_EQ(names_shown().front(), ":emoji_00000:");

  const auto before = renders();
  s()->chat.custom_emojis.update([](auto& all) { all[5].animated = true; });
  settle();
  EXPECT_EQ(renders(), before) << "a flag no row shows renders the pane";

  s()->chat.custom_emojis.update([](auto& all) { all[0].name = "renamed"; });
  settle();
  EXPECT_EQ(names_shown().front(), ":renamed:");
}

// One emoji added to a server of 20,000 costs the window what one name
// does, not what the list does: the composer is told that name alone, and a
// message that named it before it existed now shows its picture; its removal
// takes both back.
TEST_F(ChatManyEmojiTest, OneEmojiAddedCostsWhatItsNameDoes) {
  const std::string id = emoji_id(99999);
  s()->chat.messages.set({msg("m-added", "u3", "new <:Added_One:" + id + ">")});
  s()->chat.custom_emojis.set(emojis(20000));
  mount();
  const auto shown = [&](const std::string& alt) {
    for (auto img : dom_.find_all(by_class("custom-emoji")))
      if (dom_.attr(img, "alt") == alt) return true;
    return false;
  };
  ASSERT_FALSE(shown(":Added_One:"));
  const std::size_t told = scripts_with("changeEmojis").size();

  const AllocationCount count;
  s()->chat.custom_emojis.update([&](auto& all) {
    all.push_back(models::CustomEmoji{id, "Added_One", false, {}, "2024-03-05"});
  });
  settle();
  if (AllocationCount::available()) EXPECT_LT(count.blocks(), 2000u) << "a map of every name made again";
  auto changes = scripts_with("changeEmojis");
  ASSERT_EQ(changes.size(), told + 1);
  EXPECT_EQ(changes.back(), components::chat::change_emojis_script({{"added_one", id}}));
  EXPECT_TRUE(shown(":Added_One:"));

  s()->chat.custom_emojis.update([](auto& all) { all.pop_back(); });
  settle();
  changes = scripts_with("changeEmojis");
  ASSERT_EQ(changes.size(), told + 2);
  EXPECT_EQ(changes.back(), components::chat::change_emojis_script({{"added_one", ""}}));
  EXPECT_FALSE(shown(":Added_One:"));
}

}  // namespace
}  // namespace kestrune::testing
