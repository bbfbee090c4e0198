// The reply quote of a message row: the quoted line draws the server's
// custom emoji as the message itself does, not as ":name:".
#include "chat_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;
using ui::by_tag;

const std::string kShipit = "11111111-aaaa-bbbb-cccc-000000000001";
const std::string kGone = "11111111-aaaa-bbbb-cccc-000000000009";

class ReplyQuoteTest : public ChatTest {};

TEST_F(ReplyQuoteTest, QuotedCustomEmojiShowAsTheirImages) {
  sign_in();
  models::CustomEmoji shipit;
  shipit.id = kShipit;
  shipit.name = "shipit";
  s()->chat.custom_emojis.set({shipit});
  struct Case {
    std::string quoted;  // the quoted message's content
    std::string text;    // what the quote reads
    std::size_t images;  // emoji images in it
  };
  const std::vector<Case> cases = {
      {"\n  ready <:shipit:" + kShipit + "> now\nsecond line", "ready  now", 1},
      {"<@" + kBea + "> <:shipit:" + kShipit + "><:shipit:" + kShipit + ">", "@Bea ", 2},
      {"old <:gone:" + kGone + ">", "old :gone:", 0},  // no longer on the server
      {"plain", "plain", 0},
  };
  std::vector<models::Message> messages{msg("q", "u3", "quoted")};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto m = msg("r" + std::to_string(i), "u2", "answer");
    m.reply_to = models::ReplyPreview{"q", {}, std::string("ann"), cases[i].quoted, {}, {}};
    messages.push_back(std::move(m));
  }
  s()->chat.messages.set(std::move(messages));
  mount();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].quoted);
    const auto quote = dom_.get(by_class("reply-quote-text"), row("r" + std::to_string(i)));
    EXPECT_EQ(dom_.text(quote), cases[i].text);
    const auto images = dom_.find_all(by_tag("img"), quote);
    ASSERT_EQ(images.size(), cases[i].images) << dom_.html(quote);
    for (auto image : images) {
      EXPECT_TRUE(dom_.has_class(image, "custom-emoji"));
      EXPECT_NE(dom_.attr(image, "src").value_or("").find("/api/v1/emojis/" + kShipit + "/image"),
                std::string::npos);
      EXPECT_EQ(dom_.attr(image, "alt"), ":shipit:");
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
