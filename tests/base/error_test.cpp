/*
 * Pins down how an error carries its kind, code and text, and how the TRY macros hand it up
 * through plain functions and coroutines. The coroutine tests share a fixture whose runtime lives
 * through the test while block_on_ui drives one task to its end. Their helpers suspend before they
 * answer, and note their progress in a counter or vector of the caller, which shows how far a task
 * came before an error ended it.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rt/runtime.hpp"

namespace kestrune {
namespace {

TEST(StatusText, CanonicalPhraseOrUnknown) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {422, "422 Unprocessable Entity"},
      {500, "500 Internal Server Error"},
      {599, "599 <unknown status code>"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::status_text(c.status), c.text) << c.status;
}

TEST(HttpStatusError, BodyWinsOverContextAndIsKeptVerbatim) {
  struct Case {
    const char* body;
    const char* message;
  };
  // With a body, neither the context nor the status phrase reaches the message, so the status is
  // then found only in the error's code.
  const Case cases[] = {
      {"", "delete failed: 404 Not Found"},
      {"  ", "  "},  // whitespace is still a body
      {"Channel name taken", "Channel name taken"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(base::http_status_error("delete failed", 404, c.body).message(), c.message)
        << '"' << c.body << '"';
}

TEST(ErrorKind, KeptApartFromTheTextAndThroughAPrefix) {
  struct Case {
    Error error;
    ErrorKind kind;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {Error("boom"), ErrorKind::message, 0, "boom"},
      {Error::timed_out("deadline has elapsed"), ErrorKind::timed_out, 0, "deadline has elapsed"},
      {Error::cancelled("voice session cancelled"), ErrorKind::cancelled, 0, "voice session cancelled"},
      {Error::protocol("expected produced, got pong"), ErrorKind::protocol, 0, "expected produced, got pong"},
      {base::http_status_error("delete failed", 404, ""), ErrorKind::http_status, 404,
       "delete failed: 404 Not Found"},
      {base::http_status_error("delete failed", 409, "Name taken"), ErrorKind::http_status, 409,
       "Name taken"},
      {Error::system(ENOENT, "open: "), ErrorKind::system, ENOENT, "open: No such file or directory"},
  };
  for (const Case& c : cases) {
    // Each error is tried bare and prefixed: adding context on the way up must change the text
    // alone, or callers could no longer branch on kind and code.
    for (const Error& e : {c.error, c.error.prefixed("step: ")}) {
      EXPECT_EQ(e.kind(), c.kind) << e.message();
      EXPECT_EQ(e.code(), c.code) << e.message();
    }
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.prefixed("step: ").message(), std::string("step: ") + c.message);
  }
  // The status decides, whatever the text holds.
  EXPECT_TRUE(Error::http_status(404, "Channel gone").is_status(404));
  EXPECT_FALSE(Error("list failed: 404 Not Found").is_status(404));
  // A system error can hold the same number as a status, so is_status has to look at the kind as
  // well as the code.
  EXPECT_FALSE(Error::system(404).is_status(404));
  // Equality takes in the kind, not just the text.
  EXPECT_NE(Error::timed_out("x"), Error("x"));
}

TEST(IsSuccess, OnlyTheTwoHundreds) {
  struct Case {
    int status;
    bool success;
  };
  // 199 and 300 lie just outside the accepted range, 200 and 299 just inside.
  const Case cases[] = {
      {0, false},  {101, false}, {199, false}, {200, true},  {204, true},
      {299, true}, {300, false}, {304, false}, {404, false}, {500, false},
  };
  for (const Case& c : cases) EXPECT_EQ(base::is_success(c.status), c.success) << c.status;
}

Result<int> half(int n) {
  if (n % 2 != 0) return fail("odd");
  return n / 2;
}

Result<int> quarter(int n) {
  // The macro is an expression that yields the value or returns the error from this function. For
  // 8 the values are 4, then 2; for 6 the first half gives 3 and the second fails.
  int h = KESTRUNE_TRY(half(n));
  return KESTRUNE_TRY(half(h));
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().message(), "odd");
  EXPECT_EQ(Error("boom").prefixed("update channel failed: ").message(), "update channel failed: boom");
}

class CoTry : public ::testing::Test {
 protected:
  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
};

// Suspends first, so the caller really resumes from an await.
rt::Task<Result<int>> half_later(int n) {
  co_await rt::yield_now();
  co_return half(n);
}

rt::Task<Result<int>> quarter_later(int n, int& steps) {
  // Declares h in this scope, or ends the coroutine with the error before steps is raised. So 6
  // becomes 3 with one step counted and then fails, while 5 fails with none.
  KESTRUNE_CO_TRY(int h, co_await half_later(n));
  ++steps;
  KESTRUNE_CO_TRY(const int q, co_await half_later(h));
  ++steps;
  co_return q;
}

TEST_F(CoTry, GivesTheValueOrReturnsTheErrorBeforeTheNextStatement) {
  struct Case {
    int n;
    int steps;
    const char* error;
    int value;
  };
  const Case cases[] = {
      {8, 2, nullptr, 2},
      {6, 1, "odd", 0},  // the second half fails
      {5, 0, "odd", 0},
  };
  for (const Case& c : cases) {
    int steps = 0;
    // The task holds a reference to steps, which stays valid because block_on_ui returns only once
    // the task has finished.
    const Result<int> result = rt::block_on_ui(quarter_later(c.n, steps));
    EXPECT_EQ(steps, c.steps) << c.n;
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.n;
      EXPECT_EQ(result.error().message(), c.error) << c.n;
    } else {
      EXPECT_EQ(result, c.value) << c.n;
    }
  }
}

rt::Task<Result<void>> check_even(int n) {
  co_await rt::yield_now();
  if (n % 2 != 0) co_return fail("odd " + std::to_string(n));
  co_return Result<void>{};
}

// 0 is not checked at all; the else must stay with the caller's if.
rt::Task<Result<void>> all_even(int a, int b, std::vector<int>& passed) {
  // Without braces the macro has to expand to a single statement. With a = 0 and b = 4 the vector
  // receives -1, 0 and 4.
  if (a != 0)
    KESTRUNE_CO_TRY_VOID(co_await check_even(a));
  else
    passed.push_back(-1);
  passed.push_back(a);
  KESTRUNE_CO_TRY_VOID(co_await check_even(b));
  passed.push_back(b);
  co_return Result<void>{};
}

TEST_F(CoTry, VoidFormStopsAtTheFirstError) {
  struct Case {
    int a;
    int b;
    const char* error;
    std::vector<int> passed;
  };
  const Case cases[] = {
      {2, 4, nullptr, {2, 4}},
      {0, 4, nullptr, {-1, 0, 4}},
      {2, 3, "odd 3", {2}},
      {1, 4, "odd 1", {}},
  };
  for (const Case& c : cases) {
    std::vector<int> passed;
    // A value is recorded after its check, so 2 and 3 leave just 2 behind: the error for 3 ends
    // the task before its push_back.
    const Result<void> result = rt::block_on_ui(all_even(c.a, c.b, passed));
    EXPECT_EQ(passed, c.passed) << c.a << ' ' << c.b;
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.a << ' ' << c.b;
      EXPECT_EQ(result.error().message(), c.error);
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // result that succeeded.
      EXPECT_TRUE(result.has_value()) << result.error().message();
    }
  }
}

using Boxed = std::expected<std::unique_ptr<int>, std::string>;

// The error here is a std::string, so the macro must also pass on error types other than Error.
rt::Task<Boxed> box(int n) {
  co_await rt::yield_now();
  if (n < 0) co_return std::unexpected("negative " + std::to_string(n));
  co_return std::make_unique<int>(n);
}

rt::Task<Boxed> add_boxes(int a, int b) {
  KESTRUNE_CO_TRY(auto first, co_await box(a));
  Boxed held = co_await box(b);
  // The macro is given a named result through std::move here and a temporary above; a unique_ptr
  // has no copy, so in both uses the value must be moved out.
  KESTRUNE_CO_TRY(std::unique_ptr<int> second, std::move(held));
  *first += *second;
  co_return std::move(first);
}

TEST_F(CoTry, MovesOutValuesThatCannotBeCopied) {
  struct Case {
    int a;
    int b;
    const char* error;
    int sum;
  };
  const Case cases[] = {
      {2, 3, nullptr, 5},
      {-1, 3, "negative -1", 0},
      {2, -4, "negative -4", 0},
  };
  for (const Case& c : cases) {
    const Boxed result = rt::block_on_ui(add_boxes(c.a, c.b));
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.a << ' ' << c.b;
      EXPECT_EQ(result.error(), c.error);
    } else {
      // Checks the result and the pointer inside it, because the next line dereferences both.
      ASSERT_TRUE(result.has_value() && *result) << c.a << ' ' << c.b;
      EXPECT_EQ(**result, c.sum);
    }
  }
}

}  // namespace
}  // namespace kestrune
