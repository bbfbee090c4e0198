/*
 * Checks by exact output how text is escaped as one path segment and as a form-encoded query; a
 * space becomes "%20" in the first and "+" in the second.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

namespace kestrune::net {
namespace {

TEST(PathSegment, KeepsUuidsAndEscapesEverythingThatCouldRetarget) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Dots are escaped only when they make up the whole segment, because URL parsers resolve "." and
  // ".."; in "../admin" the escaped slash already keeps it one segment.
  const Case cases[] = {
      {"0b6e3c1a-9f2d-4c55-8e4b-2a7d9c1f0e33", "0b6e3c1a-9f2d-4c55-8e4b-2a7d9c1f0e33"},
      {"ABCD1234", "ABCD1234"},
      {"../admin", "..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a?b#c", "a%3Fb%23c"},
      {"a b%", "a%20b%25"},
      {"\xc3\xa9", "%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(path_segment(c.in), c.out) << c.in;
}

TEST(FormQuery, EncodesNamesAndValues) {
  EXPECT_EQ(form_query({{"q", "a b&c"}, {"offset", "0"}}), "q=a+b%26c&offset=0");
  EXPECT_EQ(form_component("*-._~/\xe2\x82\xac"), "*-._%7E%2F%E2%82%AC");
  EXPECT_EQ(form_query({}), "");
}

}  // namespace
}  // namespace kestrune::net
