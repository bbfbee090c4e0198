// Mention and custom-emoji tokens: encoding, decoding and the trailing queries
// of the composer's suggestion popups.
#include <gtest/gtest.h>

#include "chat_content/custom_emoji.hpp"
#include "chat_content/mentions.hpp"

namespace kestrune::chat_content {
namespace {

// Ids are 36 characters long; decode leaves a token with a shorter one, such as "<@short>", as
// plain text.
const std::string kAnn(36, 'a');
const std::string kAnnie(36, 'b');
const std::string kEmojiId = "0123abcd-0000-0000-0000-00000000cafe";

TEST(Mentions, EncodeTriesLongestNamesWholeWordCaseSensitive) {
  // Ann stands before Annie, so a right result for "@Annie" cannot come from taking the first
  // listed name that fits. The member with an empty name would otherwise match a bare "@".
  const std::vector<std::pair<std::string, std::string>> members{{kAnn, "Ann"}, {kAnnie, "Annie"}, {"x", ""}};
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"hi @Annie!", "hi <@" + kAnnie + ">!"},
      {"@Ann and @Annie", "<@" + kAnn + "> and <@" + kAnnie + ">"},
      {"mail@Ann", "mail@Ann"},  // not after a word boundary
      {"@Anny", "@Anny"},        // the name must end the word
      {"@ann", "@ann"},          // case-sensitive
      {"(@Ann)", "(<@" + kAnn + ">)"},
      {"@", "@"},  // the empty name is skipped
  };
  for (const auto& c : cases) EXPECT_EQ(mentions::encode(c.in, members), c.out) << c.in;
}

TEST(Mentions, DecodeRoundTripsAndKeepsMalformedTokens) {
  const std::map<std::string, std::string> names{{kAnn, "Ann"}};
  // A well-formed id without a known name becomes "@unknown-user", so the raw id never reaches the
  // reader.
  EXPECT_EQ(mentions::decode("<@" + kAnn + "> <@" + kAnnie + ">", names), "@Ann @unknown-user");
  EXPECT_EQ(mentions::decode("<@short> <@", names), "<@short> <@");
  const std::string text = "hey @Ann";
  EXPECT_EQ(mentions::decode(mentions::encode(text, {{kAnn, "Ann"}}), names), text);
}

TEST(Mentions, TrailingQuery) {
  // The offset is that of the "@" in bytes: "a" takes 1 and U+3000 takes 3, hence 4. The query
  // leaves the sign out, and a lone "@" gives an empty query, not nullopt.
  struct Case {
    const char* text;
    std::optional<TrailingQuery> want;
  } cases[] = {
      {"hi @an", TrailingQuery{3, "an"}},
      {"@", TrailingQuery{0, ""}},
      {"a\u3000@b", TrailingQuery{4, "b"}},  // Unicode white space counts
      {"mail@x", std::nullopt},
      {"@a b", std::nullopt},
      {"none", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mentions::trailing_query(c.text), c.want) << c.text;
}

TEST(CustomEmoji, EncodeMatchesIgnoringAsciiCaseAndKeepsTokens) {
  // A type local to this test: encode has to be a template that reads only what E offers, a name
  // and an id.
  struct E {
    std::string name, id;
  };
  const std::vector<E> emojis{{"Party", kEmojiId}};
  const std::string token = "<:Party:" + kEmojiId + ">";
  // The token carries the emoji's stored name, not the typed one, which is why ":PARTY:" comes
  // back from decode as ":Party:".
  EXPECT_EQ(custom_emoji::encode("a :party: b", emojis), "a " + token + " b");
  EXPECT_EQ(custom_emoji::encode(token, emojis), token);  // not encoded twice
  EXPECT_EQ(custom_emoji::encode(":nope: :p:", emojis), ":nope: :p:");
  EXPECT_EQ(custom_emoji::encode("::party:", emojis), ":" + token);
  EXPECT_EQ(custom_emoji::decode(custom_emoji::encode("x :PARTY:", emojis)), "x :Party:");
}

TEST(CustomEmoji, TrailingQuery) {
  // The byte before the colon in "é:sm" is a continuation byte, so the letter is recognised only
  // by reading the whole code point. A bracket is no letter and lets the query start, at offset 1.
  struct Case {
    const char* text;
    std::optional<TrailingQuery> want;
  } cases[] = {
      {"hi :sm", TrailingQuery{3, "sm"}},
      {":ab_1", TrailingQuery{0, "ab_1"}},
      {"hi :s", std::nullopt},  // at least two characters
      {"a:sm", std::nullopt},   // after a letter
      {"é:sm", std::nullopt},   // after a non-ASCII letter
      {"(:sm", TrailingQuery{1, "sm"}},
      {":s m", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(custom_emoji::trailing_query(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kestrune::chat_content
