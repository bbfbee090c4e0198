// Links in message text: inline images, names, link ends, what may be opened
// and the encoding of path segments.
#include <gtest/gtest.h>

#include "chat_content/links.hpp"

namespace kestrune::chat_content::links {
namespace {

// The extension is what follows the last dot, in any ASCII case. The argument is a bare file name:
// a query is not cut off here, so "a.png?x=1" fails.
TEST(Links, InlineImagesByExtension) {
  for (const char* yes : {"a.png", "A.JPG", "x.y.jpeg", "cat.GiF", "s.webp"})
    EXPECT_TRUE(is_inline_image(yes)) << yes;
  for (const char* no : {"png", "a.", "a.txt", "a.png?x=1", "a.svg"}) EXPECT_FALSE(is_inline_image(no)) << no;
}

// The name is what follows the last slash, without query or fragment. An address ending in a slash
// leaves nothing, and "image" stands in.
TEST(Links, ImageLinkName) {
  EXPECT_EQ(image_link_name("https://h/dir/cat.png?x=1"), "cat.png");
  EXPECT_EQ(image_link_name("https://h/a.gif#f"), "a.gif");
  EXPECT_EQ(image_link_name("https://h/"), "image");
}

TEST(Links, LinkLengthDropsTrailingPunctuation) {
  struct Case {
    const char* text;
    std::size_t length;
  } cases[] = {
      {"https://h/a).", 11}, {"http://h x", 8}, {"https://h/a\u00A0b", 11}, {"HTTPS://h", 0}, {"x", 0}};
  for (const auto& c : cases) EXPECT_EQ(link_length(c.text), c.length) << c.text;
}

TEST(Links, OnlyWebAddressesWithoutControlsAreOpenable) {
  for (const char* yes : {"https://h/x", "HTTPS://h/x", "http://h"}) EXPECT_TRUE(is_openable(yes)) << yes;
  // U+0085 is two bytes in UTF-8, both above 0x7F, so a check for bytes below 0x20 alone would let
  // it pass.
  for (const char* no : {"", "ftp://h/x", "mailto:a@b", "kestrune://join/x", "https://h/\tx", "https://h/\nx",
                         "https://h/\u0085x", "javascript:alert(1)"})
    EXPECT_FALSE(is_openable(no)) << no;
}

// An escaped slash cannot start a new segment, so the dots of "../x" may stay; a segment that is
// nothing but ".." has its dots escaped as well.
TEST(Links, PathSegmentCannotLeaveItsPlace) {
  EXPECT_EQ(path_segment("abc-DEF_1.png"), "abc-DEF_1.png");
  EXPECT_EQ(path_segment("../x"), "..%2Fx");
  EXPECT_EQ(path_segment(".."), "%2E%2E");
  EXPECT_EQ(path_segment("a?b#c d"), "a%3Fb%23c%20d");
}

}  // namespace
}  // namespace kestrune::chat_content::links

#include "chat_content/lru.hpp"

namespace kestrune::chat_content {
namespace {

TEST(LruCache, EvictsLeastRecentlyUsedAndRetriesFailuresLater) {
  using namespace std::chrono_literals;
  // Two entries at most, and failures kept for 30 seconds. Each call is given its time, so the
  // test needs no waiting.
  LruCache<int> cache(2, 30s);
  const auto t0 = LruCache<int>::Clock::time_point{};
  cache.store("a", 1, false, t0);
  cache.store("b", 2, false, t0);
  EXPECT_EQ(cache.find("a", t0), 1);  // a is now the most recent
  cache.store("c", 3, false, t0);
  EXPECT_EQ(cache.find("b", t0), std::nullopt);
  EXPECT_EQ(cache.find("a", t0), 1);
  EXPECT_EQ(cache.size(), 2U);
  cache.store("bad", 0, true, t0);
  // Until it expires a failure is found like any value; at exactly 30 seconds it is already gone.
  EXPECT_EQ(cache.find("bad", t0 + 29s), 0);
  EXPECT_EQ(cache.find("bad", t0 + 30s), std::nullopt);  // a failure is tried again
  cache.store("ok", 5, false, t0);
  EXPECT_EQ(cache.find("ok", t0 + 24h), 5);  // a success stays
}

}  // namespace
}  // namespace kestrune::chat_content
