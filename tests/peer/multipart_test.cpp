/*
 * Feeds literal multipart bodies to parse_multipart and checks what comes back. The result holds
 * either the parts or an error, so the tests check it for success before they look inside.
 * Well-formed, empty and malformed input each have their own test.
 */
#include "support/multipart.hpp"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

TEST(ParseMultipart, PartsInOrderWithTheirHeaders) {
  // The line before the first delimiter must be skipped. The second body contains a CRLF and a
  // "--b0" in mid-line, and neither ends the part: a delimiter counts only at the start of a line.
  const std::string body =
      "preamble\r\n"
      "--b0\r\n"
      "Content-Disposition: form-data; name=\"meta\"\r\n"
      "\r\n"
      "{\"a\":1}\r\n"
      "--b0\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"we\\\"ird; name.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n"
      "line one\r\nline two --b0\r\n"
      "--b0--\r\n";
  auto parts = parse_multipart("multipart/form-data; boundary=\"b0\"", body);
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "meta");
  EXPECT_EQ((*parts)[0].body, "{\"a\":1}");
  EXPECT_EQ((*parts)[0].content_type, "");
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].filename, "we\"ird; name.png");
  EXPECT_EQ((*parts)[1].content_type, "image/png");
  EXPECT_EQ((*parts)[1].headers.size(), 2u);
  EXPECT_EQ((*parts)[1].body, "line one\r\nline two --b0");
}

TEST(ParseMultipart, EmptyPartsAndNoParts) {
  // Here the second CRLF ends an empty header block and the third belongs to the closing
  // delimiter, which leaves a body of zero bytes.
  auto empty_part = parse_multipart("multipart/form-data; boundary=x", "--x\r\n\r\n\r\n--x--");
  ASSERT_TRUE(empty_part) << empty_part.error().message();
  ASSERT_EQ(empty_part->size(), 1u);
  EXPECT_EQ((*empty_part)[0].body, "");
  EXPECT_TRUE((*empty_part)[0].headers.empty());

  auto none = parse_multipart("multipart/form-data; boundary=x", "--x--\r\n");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ParseMultipart, MalformedBodiesAreErrors) {
  // The first three rows spoil the content type and keep a body that is valid for boundary x; the
  // other four do the reverse.
  struct Case {
    std::string content_type, body;
  } cases[] = {
      {"application/json", "--x\r\n\r\n\r\n--x--"},
      {"multipart/form-data", "--x\r\n\r\n\r\n--x--"},
      {"multipart/form-data; boundary=\"x", "--x\r\n\r\n\r\n--x--"},
      {"multipart/form-data; boundary=x", "no delimiter at all"},
      {"multipart/form-data; boundary=x", "--x\r\nContent-Type: a\r\n\r\nbody without an end"},
      {"multipart/form-data; boundary=x", "--x\r\nno colon\r\n\r\nbody\r\n--x--"},
      {"multipart/form-data; boundary=x", "--x"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_multipart(c.content_type, c.body)) << c.content_type << " | " << c.body;
  }
}

}  // namespace
}  // namespace kestrune::testing
