// What one pushed message puts on the page: its text, and the quote of it in
// a reply, stop at a message's length however long the text the server sent.
#include "chat_fixture.hpp"
#include "components/markup/rich_text.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

class MessageRowBound : public ChatTest {};

TEST_F(MessageRowBound, AHugePushedMessageAndItsQuoteShowAMessageLengthAtMost) {
  sign_in();
  s()->chat.messages.set({msg("m0", "u3", "before")});
  mount();
  // 7 MiB of markup and links on many lines, as one push.
  std::string huge;
  while (huge.size() < (7u << 20)) huge += "*a* **b** https://h/x.png `c`\n";
  dom_.reset_edit_count();
  s()->chat.messages.update([&](auto& l) {
    l.push_back(msg("big", "u2", huge));
    auto reply = msg("re", "u3", "answer");
    reply.reply_to =
        models::ReplyPreview{"big", {}, std::string("name-u2"), std::string(7u << 20, 'q'), {}, {}};
    l.push_back(std::move(reply));
  });
  settle();

  const std::string shown = dom_.text(dom_.find_all(by_class("message-content"), row("big")).front());
  EXPECT_TRUE(shown.ends_with(components::markup::kCutMark));
  EXPECT_LE(shown.size(), 4000 + components::markup::kCutMark.size());
  EXPECT_EQ(dom_.find_all(by_class("message-cut")).size(), 1U);
  EXPECT_LE(dom_.find_all(by_class("attachment-image"), row("big")).size(), 4U);
  // The page got a few thousand nodes for the two rows, not millions.
  EXPECT_LT(dom_.edit_count(), 5000U);

  const std::string quote = dom_.text(dom_.get(by_class("reply-quote-text")));
  EXPECT_EQ(quote, std::string(4000, 'q'));
}

TEST_F(MessageRowBound, OrdinaryMessagesAreDrawnWhole) {
  sign_in();
  const std::string longest(4000, 'z');
  s()->chat.messages.set({msg("a", "u2", "hello *there*"), msg("b", "u3", longest)});
  mount();
  EXPECT_EQ(dom_.text(dom_.find_all(by_class("message-content"), row("a")).front()), "hello there");
  EXPECT_EQ(dom_.text(dom_.find_all(by_class("message-content"), row("b")).front()), longest);
  EXPECT_FALSE(shows("message-cut"));
}

}  // namespace
}  // namespace kestrune::testing
