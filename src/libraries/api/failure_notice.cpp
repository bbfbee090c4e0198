#include "api/failure_notice.hpp"

#include <fmt/format.h>

namespace kestrune::api {

namespace {

// Why an HTTP answer failed, for the statuses no request words itself;
// empty for the refusals a request has its own sentence for (403, 409, 413…).
std::string_view status_reason(int status) {
  if (status >= 500) return "the server ran into a problem. Try again later.";
  switch (status) {
    case 401:
      return "the server no longer accepts your sign-in. Sign in again.";
    case 404:
      return "the server doesn't have it (any more).";
    case 408:
      return "the server took too long to answer.";
    case 429:
      return "the server is busy. Try again in a moment.";
    default:
      return {};
  }
}

std::string_view kind_reason(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::timed_out:
      return "the server took too long to answer.";
    case ErrorKind::unreachable:
      return "the server can't be reached. Check your connection.";
    case ErrorKind::protocol:
      return "the server's answer couldn't be read.";
    case ErrorKind::cancelled:
      return "it was stopped.";
    case ErrorKind::http_status:
      return status_reason(error.code());
    case ErrorKind::message:
    case ErrorKind::system:
    case ErrorKind::unavailable:
      break;
  }
  return {};
}

}  // namespace

std::string failure_notice(std::string_view action, const Error& error) {
  if (const std::string_view reason = kind_reason(error); !reason.empty())
    return fmt::format("{}: {}", action, reason);
  // What this machine could not do is said in the system's own words.
  if (error.is(ErrorKind::system) || error.is(ErrorKind::unavailable))
    return fmt::format("{}: {}", action, error.message());
  return error.message();
}

}  // namespace kestrune::api
