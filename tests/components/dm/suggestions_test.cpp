// The composer's emoji completion and keys: suggestions, highlight, Escape,
// completion, Enter and Shift+Enter, and the typing notice.

#include "components/dm/emoji_suggestions.hpp"
#include "hub_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::dm::dm_emoji_suggestions;

// Checks the suggestion function on plain strings first, then the composer around it on a headless
// page. The DmComposer fixture mounts an open conversation; its tests type and press keys as a
// user would, and read the result from the drawn rows, from whether a key's default was prevented,
// from the scripts sent to the page or from the frames queued on a link. Time comes from a clock
// the test moves itself.
TEST(DmEmojiSuggestionList, FollowsTheTrailingQueryAndTheDismissal) {
  EXPECT_TRUE(dm_emoji_suggestions("hello", std::nullopt).empty());
  EXPECT_TRUE(dm_emoji_suggestions("hello :s", std::nullopt).empty()) << "one letter is no query";
  auto found = dm_emoji_suggestions("hello :SMI", std::nullopt);
  ASSERT_FALSE(found.empty()) << "the query is lower-cased";
  EXPECT_LE(found.size(), 8u);
  EXPECT_TRUE(found.front().second.starts_with("smi"));
  // A dismissal is the whole text at which it was made. It hides the list only while the text is
  // still exactly that, so one more letter brings the list back.
  EXPECT_TRUE(dm_emoji_suggestions("hello :smi", std::string("hello :smi")).empty());
  EXPECT_FALSE(dm_emoji_suggestions("hello :smil", std::string("hello :smi")).empty());
}

// Keys, link, peer and history are in place before the pane is mounted, so the composer starts in
// a conversation that is ready to use.
class DmComposer : public DmScreen {
 protected:
  DmComposer() {
    keys("M");
    link_up("a");
    conversation_ = open_peer();
    load_history(conversation_.key);
    mount_pane(conversation_);
    // Scripts that mention dm-input are only recorded here. Nothing runs them, so a completion
    // changes no text in these tests.
    dom_.on_script("dm-input", [this](ui::PageScript& script) { replaced_.push_back(script.script()); });
  }
  ui::NodeId composer() { return dom_.get(ui::by_id("dm-input")); }
  std::vector<std::string> active_rows() { return texts_of("active"); }

  state::Conversation conversation_;
  std::vector<std::string> replaced_;
};

TEST_F(DmComposer, ArrowsWrapEscapeHidesAndEnterCompletes) {
  dom_.input(composer(), "hi :smi");
  auto rows = dom_.find_all(ui::by_class("mention-option"));
  ASSERT_GE(rows.size(), 2u);
  const std::string first = dom_.text(rows.front());
  EXPECT_EQ(cls_of(rows.front()), "mention-option active");

  // The rows are looked up again after each key, because the highlight is read from what is drawn
  // at that moment.
  dom_.key_down(composer(), "ArrowUp");
  EXPECT_EQ(cls_of(dom_.find_all(ui::by_class("mention-option")).back()), "mention-option active")
      << "wraps to the last";
  dom_.key_down(composer(), "ArrowDown");
  EXPECT_EQ(cls_of(dom_.find_all(ui::by_class("mention-option")).front()), "mention-option active");

  dom_.key_down(composer(), "Escape");
  EXPECT_FALSE(shows("mention-popup"));
  dom_.input(composer(), "hi :smil");
  EXPECT_TRUE(shows("mention-popup")) << "one more letter shows them again";

  // With suggestions open, Shift+Enter picks one instead of breaking the line; the next test shows
  // it with none open.
  const auto fired = dom_.key_down(composer(), "Enter", ui::Modifiers{.shift = true});
  EXPECT_TRUE(fired.default_prevented) << "Shift+Enter completes too";
  ASSERT_FALSE(replaced_.empty());
  EXPECT_NE(replaced_.back().find(ui::js_literal("hi :smil")), std::string::npos)
      << "only while the page holds it";
  // The query and its colon give way to the glyph and a space, and the text before them stays: "hi
  // :smil" becomes "hi ", the glyph, " ".
  EXPECT_NE(replaced_.back().find(
                ui::js_literal("hi " + dom_.text(dom_.get(ui::by_class("mention-option-glyph"))) + " ")),
            std::string::npos);
  (void)first;
}

// A default left alone lets the browser insert the line break itself; a prevented one means the
// composer took the key. Ctrl does not act like Shift here.
TEST_F(DmComposer, EnterSendsShiftEnterBreaksTheLine) {
  dom_.input(composer(), "plain");
  EXPECT_FALSE(dom_.key_down(composer(), "Enter", ui::Modifiers{.shift = true}).default_prevented);
  EXPECT_TRUE(dom_.key_down(composer(), "Enter", ui::Modifiers{.ctrl = true}).default_prevented);
}

TEST_F(DmComposer, TypingNoticeAtMostEveryThreeSeconds) {
  SocketQueue link;
  // Routes what the composer sends on link "a" into the local queue.
  s->dm.link_senders.update([&](auto& m) { m.insert_or_assign("a", link.sender()); });
  dom_.input(composer(), "h");
  // drain() also empties the queue, so each later check sees only what was sent since.
  EXPECT_EQ(link.drain(), std::vector<std::string>{R"({"action":"dm_typing","peer_id":"p"})"});
  clock_->advance(std::chrono::milliseconds(3000));
  dom_.input(composer(), "he");
  EXPECT_TRUE(link.drain().empty()) << "exactly 3000 ms later: none";
  // Now 3001 ms after the first notice. The gap has to be longer than 3000 ms, not equal to it.
  clock_->advance(std::chrono::milliseconds(1));
  dom_.input(composer(), "");
  EXPECT_EQ(link.drain().size(), 1u) << "emptying the composer counts as typing";
}

}  // namespace
}  // namespace kestrune::testing
