#pragma once
// The result type of fallible operations. An error has a kind that callers
// branch on (a time-out, a cancel, an HTTP status, an errno) and, apart from
// it, the text a user would see, unchanged or behind a short prefix naming
// the action. Deciding by comparing sentences breaks as soon as a sentence
// changes or a port or an address happens to hold the words.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune::base {

enum class ErrorKind : std::uint8_t {
  message,      // nothing to branch on: only the text
  timed_out,    // a deadline passed first
  cancelled,    // stopped on request
  http_status,  // an HTTP answer outside 200-299; code() is its status
  system,       // a system call failed; code() is its errno
  protocol,     // the other side said something this program cannot follow
  unavailable,  // nothing on this machine offers it (no such service, portal or device)
  unreachable,  // the other side could not be reached, or the connection to it broke
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message, int code = 0)
      : kind_(kind), code_(code), message_(std::move(message)) {}

  [[nodiscard]] static Error timed_out(std::string message) {
    return {ErrorKind::timed_out, std::move(message)};
  }
  [[nodiscard]] static Error cancelled(std::string message) {
    return {ErrorKind::cancelled, std::move(message)};
  }
  [[nodiscard]] static Error protocol(std::string message) {
    return {ErrorKind::protocol, std::move(message)};
  }
  [[nodiscard]] static Error http_status(int status, std::string message) {
    return {ErrorKind::http_status, std::move(message), status};
  }
  // errno `code` with the system's own text for it, behind `prefix`.
  [[nodiscard]] static Error system(int code, std::string_view prefix = {});

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  // The HTTP status or errno the kind carries; 0 for the other kinds.
  [[nodiscard]] int code() const noexcept { return code_; }
  [[nodiscard]] bool is(ErrorKind kind) const noexcept { return kind_ == kind; }
  // An HTTP status error for exactly `status`.
  [[nodiscard]] bool is_status(int status) const noexcept {
    return kind_ == ErrorKind::http_status && code_ == status;
  }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  // A new error of the same kind whose text is `prefix` followed by this
  // error's text ("update channel failed: " + message).
  [[nodiscard]] Error prefixed(std::string_view prefix) const;

  bool operator==(const Error&) const = default;

 private:
  ErrorKind kind_ = ErrorKind::message;
  int code_ = 0;
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("text");` in a function returning Result<T>.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
// `return fail(Error::timed_out("text"));` for an error with a kind.
[[nodiscard]] inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// "404 Not Found"; a code without a canonical phrase gives "599 <unknown status code>".
[[nodiscard]] std::string status_text(int status);

// The canonical reason phrase of `status`, or empty when it has none.
[[nodiscard]] std::string_view reason_phrase(int status);

// An HTTP status that counts as success: 200-299.
[[nodiscard]] constexpr bool is_success(int status) { return status >= 200 && status <= 299; }

// The error of an HTTP answer outside 200-299, of kind http_status: its body
// when not empty, else `context`, ": " and the status text ("delete failed:
// 404 Not Found").
[[nodiscard]] Error http_status_error(std::string_view context, int status, std::string_view body);

}  // namespace kestrune::base

// The result vocabulary every module speaks, named without its folder.
namespace kestrune {
using base::Error;
using base::ErrorKind;
using base::fail;
using base::Result;
}  // namespace kestrune

// Propagates the error of a Result expression out of the enclosing function
// (not a coroutine) and yields its value otherwise.
#define KESTRUNE_TRY(expr)                                             \
  ({                                                                   \
    auto&& kestrune_try_result_ = (expr);                              \
    if (!kestrune_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(kestrune_try_result_).error()); \
    std::move(kestrune_try_result_).value();                           \
  })

// The same for coroutines returning rt::Task<std::expected<T, E>>. g++ 12
// cannot compile a co_await inside a statement expression, so the value goes
// into a declaration the macro writes, and the void form only checks (also
// for a value that isn't needed):
//   KESTRUNE_CO_TRY(auto response, co_await call::send(api, std::move(request)));
//   KESTRUNE_CO_TRY_VOID(co_await call::judge(judge, response));
// KESTRUNE_CO_TRY expands to several statements, so under an if it needs
// braces, and to one hidden local named after the line (one use per line):
// a counter would make inline functions in headers differ between units.
#define KESTRUNE_CO_TRY(decl, ...) \
  KESTRUNE_CO_TRY_DECLARE_(KESTRUNE_CO_TRY_NAME_(kestrune_co_try_result_, __LINE__), decl, __VA_ARGS__)
#define KESTRUNE_CO_TRY_VOID(...)                                            \
  do {                                                                       \
    auto kestrune_co_try_result_ = (__VA_ARGS__);                            \
    if (!kestrune_co_try_result_) [[unlikely]]                               \
      co_return std::unexpected(std::move(kestrune_co_try_result_).error()); \
  } while (false)

#define KESTRUNE_CO_TRY_NAME_(prefix, line) KESTRUNE_CO_TRY_PASTE_(prefix, line)
#define KESTRUNE_CO_TRY_PASTE_(prefix, line) prefix##line
#define KESTRUNE_CO_TRY_DECLARE_(tmp, decl, ...)       \
  auto tmp = (__VA_ARGS__);                            \
  if (!tmp) [[unlikely]]                               \
    co_return std::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()
