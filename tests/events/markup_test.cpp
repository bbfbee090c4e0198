// Mention and custom-emoji tokens as notifications show them.

#include <gtest/gtest.h>

#include <vector>

#include "chat_content/custom_emoji.hpp"
#include "chat_content/mentions.hpp"

namespace kestrune {
namespace {

// Tokens are recognised only with an id of this 36-character form, as the short ones below show.
const std::string kId = "0123abcd-0000-4000-8000-00000000beef";

TEST(Markup, MentionsDecodeToNames) {
  const std::map<std::string, std::string> names = {{kId, "ann"}};
  EXPECT_EQ(chat_content::mentions::decode("hi <@" + kId + ">!", names), "hi @ann!");
  // A well-formed id that is not in the map still becomes text, while incomplete tokens stay as
  // written.
  const std::string other = "1111abcd-0000-4000-8000-00000000beef";
  EXPECT_EQ(chat_content::mentions::decode("<@" + other + ">", names), "@unknown-user");
  EXPECT_EQ(chat_content::mentions::decode("<@short> <@", names), "<@short> <@");
}

TEST(Markup, MentionsMe) {
  EXPECT_TRUE(chat_content::mentions::mentions_me("x", std::nullopt, true));
  EXPECT_TRUE(chat_content::mentions::mentions_me("a <@me> b", std::string("me"), false));
  // The whole id has to match: "me" is only the beginning of "me2".
  EXPECT_FALSE(chat_content::mentions::mentions_me("a <@me2> b", std::string("me"), false));
  EXPECT_FALSE(chat_content::mentions::mentions_me("a <@me> b", std::nullopt, false));
}

TEST(Markup, CustomEmojiTokens) {
  auto token = chat_content::custom_emoji::parse_token("<:party_cat:" + kId + "> rest");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->name, "party_cat");
  EXPECT_EQ(token->id, kId);
  // The opening "<:party_cat:" has 12 characters, the id 36 and the closing bracket 1, so the rest
  // of the text is not counted.
  EXPECT_EQ(token->length, 12 + 36 + 1);
  // In order: a one-letter name, a hyphen, a short id, no closing bracket, and a token not at the
  // start.
  for (const std::string& bad : std::vector<std::string>{"<:a:" + kId + ">", "<:bad-name:" + kId + ">",
                                                         "<:ok:1234>", "<:ok:" + kId, "x<:ok:" + kId + ">"})
    EXPECT_FALSE(chat_content::custom_emoji::parse_token(bad)) << bad;
  EXPECT_EQ(chat_content::custom_emoji::decode("go <:cat:" + kId + "> <:x>"), "go :cat: <:x>");
}

}  // namespace
}  // namespace kestrune
