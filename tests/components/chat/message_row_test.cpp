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

// A link preview's picture is the server's word for what the page loads:
// only a web address (or a picture inlined as data) goes into the img, never
// a file, another scheme or an address the page would resolve against its own.
TEST_F(MessageRowBound, ALinkPreviewShowsOnlyAWebPicture) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.org/p.png", true},
      {"HTTP://example.org/p.png", true},
      {"data:image/png;base64,iVBORw0KGgo=", true},
      {"file:///etc/passwd", false},
      {"FILE:///home/me/.ssh/id_ed25519", false},
      {"/api/v1/attachments/a.png", false},
      {"p.png", false},
      {"//[::1]:8080/p.png", false},
      {"[::1]/p.png", false},
      {"kestrune-media://m/3132372e302e302e313a31/api/v1/attachments/a.png", false},
      {"javascript:alert(1)", false},
      {"data:text/html;base64,PHNjcmlwdD4=", false},
      {"https://", false},
      {"https://example.org/\x1b.png", false},
      {"", false},
  };
  sign_in();
  std::vector<models::Message> list;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto m = msg("p" + std::to_string(i), "u2", "see https://example.org/");
    m.link_preview = models::LinkPreview{"https://example.org/", std::string("Title"), std::nullopt,
                                         cases[i].first,         std::nullopt,         "link"};
    list.push_back(std::move(m));
  }
  s()->chat.messages.set(std::move(list));
  mount();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [url, shown] = cases[i];
    const auto at = row("p" + std::to_string(i));
    ASSERT_EQ(dom_.find_all(by_class("link-preview-card"), at).size(), 1U) << url;
    const auto pictures = dom_.find_all(by_class("link-preview-image"), at);
    ASSERT_EQ(pictures.size(), shown ? 1U : 0U) << url;
    if (shown) EXPECT_EQ(dom_.attr(pictures.front(), "src"), url);
  }
}

}  // namespace
}  // namespace kestrune::testing
