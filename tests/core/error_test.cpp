/*
 * Checks how failures become text and travel through Result, and how switches are read from the
 * environment. Most tests run a table of cases and print the failing input. The Result test
 * instead chains two small helpers, so that an error can arise in the inner call and surface from
 * the outer one.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/env.hpp"

namespace kestrune {
namespace {

TEST(StatusText, CanonicalPhraseOrUnknown) {
  struct Case { int status; const char* text; };
  const Case cases[] = {
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {422, "422 Unprocessable Entity"},
      {500, "500 Internal Server Error"},
      {599, "599 <unknown status code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

TEST(HttpStatusError, BodyWinsOverContextAndIsKeptVerbatim) {
  struct Case { const char* body; const char* message; };
  const Case cases[] = {
      {"", "delete failed: 404 Not Found"},
      {"  ", "  "},  // whitespace is still a body
      {"Channel name taken", "Channel name taken"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(http_status_error("delete failed", 404, c.body).message(), c.message) << '"' << c.body << '"';
}

// The pairs 199/200 and 299/300 pin both ends of the range.
TEST(IsSuccess, OnlyTheTwoHundreds) {
  struct Case { int status; bool success; };
  const Case cases[] = {
      {0, false}, {101, false}, {199, false}, {200, true}, {204, true},
      {299, true}, {300, false}, {304, false}, {404, false}, {500, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_success(c.status), c.success) << c.status;
}

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd");
  return n / 2;
}

// Either step can end the function early with half's error. For 8 the halves are 4 and 2; for 6
// the first gives 3, and the second then fails with "odd".
Result<int> quarter(int n) {
  int h = KESTRUNE_TRY(half(n));
  return KESTRUNE_TRY(half(h));
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().message(), "odd");
  EXPECT_EQ(Error("boom").prefixed("update channel failed: ").message(), "update channel failed: boom");
}

// The two checks aren't opposites: a value other than "1" or "0", such as "01" or an empty one, is
// neither enabled nor disabled.
TEST(EnvSwitch, ComparesExactStrings) {
  struct Case { const char* value; bool enabled; bool disabled; };
  const Case cases[] = {
      {"1", true, false}, {"0", false, true}, {"01", false, false},
      {"true", false, false}, {"", false, false}, {" 1", false, false},
  };
  // One variable serves all cases, so setenv must overwrite; otherwise each later case would still
  // read the first "1".
  for (const Case& c : cases) {
    ::setenv("KESTRUNE_TEST_SWITCH", c.value, 1);
    EXPECT_EQ(base::env::enabled("KESTRUNE_TEST_SWITCH"), c.enabled) << c.value;
    EXPECT_EQ(base::env::disabled("KESTRUNE_TEST_SWITCH"), c.disabled) << c.value;
  }
  ::unsetenv("KESTRUNE_TEST_SWITCH");
  EXPECT_FALSE(base::env::enabled("KESTRUNE_TEST_SWITCH"));
  EXPECT_FALSE(base::env::get("KESTRUNE_TEST_SWITCH").has_value());
}

}  // namespace
}  // namespace kestrune
