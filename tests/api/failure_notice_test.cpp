// The notice for a failed request: the kind of failure in words, never the
// address, the status line or the library's text, which stay in the log;
// the program's own sentences for a refusal pass through.
#include "api/failure_notice.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "api/call.hpp"
#include "net/http_client.hpp"

namespace kestrune::api {
namespace {

// Feeds failure_notice a table of errors, together with one action phrase, and compares each
// result as a whole sentence. The errors come from the constructors and factories of the net, call
// and Error code, so a change in how one of them marks its kind shows up here as a wrong sentence.
// The rows share no state and their order doesn't matter; each is named by its first field when it
// fails.
TEST(FailureNotice, SaysTheKindOfFailureInWords) {
  constexpr std::string_view kAction = "Couldn't send the message";
  struct Case {
    const char* what;
    Error error;
    std::string notice;
  };
  // Two rows can give the same sentence: an unreachable server and a broken-off body read alike,
  // as do the client's deadline and a bounded wait. The 502, 401, 404 and 429 errors carry a
  // "sending failed:" text that is replaced by the action and the kind. The 413 error carries a
  // finished sentence, which comes out without the action in front.
  const Case cases[] = {
      {"not sent at all", net::send_error("https://chat.example:8443/api/v1/channels/c1/messages"),
       "Couldn't send the message: the server can't be reached. Check your connection."},
      {"the client's deadline", net::send_error("https://chat.example/x", true),
       "Couldn't send the message: the server took too long to answer."},
      {"a body broken off", net::body_error(),
       "Couldn't send the message: the server can't be reached. Check your connection."},
      {"an answer that is no record", call::decode_error(),
       "Couldn't send the message: the server's answer couldn't be read."},
      {"a bounded wait", Error::timed_out("deadline has elapsed"),
       "Couldn't send the message: the server took too long to answer."},
      {"a server fault", Error::http_status(502, "sending failed: 502 Bad Gateway"),
       "Couldn't send the message: the server ran into a problem. Try again later."},
      {"a sign-in no longer valid", Error::http_status(401, "sending failed: 401 Unauthorized"),
       "Couldn't send the message: the server no longer accepts your sign-in. Sign in again."},
      {"gone", Error::http_status(404, "sending failed: 404 Not Found"),
       "Couldn't send the message: the server doesn't have it (any more)."},
      {"too many requests", Error::http_status(429, "sending failed: 429 Too Many Requests"),
       "Couldn't send the message: the server is busy. Try again in a moment."},
      {"a refusal the request words itself",
       Error::http_status(413, "That message is too long (4000 characters max)."),
       "That message is too long (4000 characters max)."},
      {"a sentence of the program's own",
       Error("\u201ca.txt\u201d is larger than this server's upload limit."),
       "\u201ca.txt\u201d is larger than this server's upload limit."},
      {"a system call", Error::system(EACCES), "Couldn't send the message: Permission denied"},
  };
  for (const auto& c : cases) {
    const std::string notice = failure_notice(kAction, c.error);
    EXPECT_EQ(notice, c.notice) << c.what;
    // Checked apart from the table, so that an address written into an expected sentence by
    // mistake fails too.
    EXPECT_EQ(notice.find("http"), std::string::npos) << c.what << ": no address in the window";
  }
}

}  // namespace
}  // namespace kestrune::api
