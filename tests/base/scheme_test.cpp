/*
 * Checks how a request URI is split and how a responder answers. A responder passes one response
 * to its callback: the first it is given, or a 500 when it is destroyed without one.
 */
#include "base/scheme.hpp"

#include <gtest/gtest.h>

namespace kestrune::base::scheme {
namespace {

TEST(SchemeRequest, SplitsPathAndQuery) {
  // A query is nullopt without a question mark but empty after a bare one; a missing path becomes
  // a slash, and the fragment is cut off.
  struct Case {
    const char* uri;
    const char* path;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"kestrune-media://m/6c6f/api/v1/users/u/avatar?v=2", "/6c6f/api/v1/users/u/avatar", "v=2"},
      {"kestrune-media://m", "/", std::nullopt},
      {"kestrune-media://m/x?", "/x", ""},
      {"kestrune://app/kestrune-fonts/builtin/Geist.woff2#frag", "/kestrune-fonts/builtin/Geist.woff2",
       std::nullopt},
  };
  for (const Case& c : cases) {
    Request r;
    r.uri = c.uri;
    EXPECT_EQ(r.path(), c.path) << c.uri;
    EXPECT_EQ(r.query(), c.query) << c.uri;
  }
}

TEST(SchemeResponder, AnswersExactlyOnceAndNeverLeavesThePageWaiting) {
  std::vector<Response> answers;
  {
    Responder r([&](Response a) { answers.push_back(std::move(a)); });
    r.respond(404, "text/plain", "");
    r.respond(200, "text/plain", "late");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 404);
  EXPECT_EQ(answers[0].headers, (Headers{{"Content-Type", "text/plain"}}));

  answers.clear();
  {
    Responder dropped([&](Response a) { answers.push_back(std::move(a)); });
    // Two responders are destroyed here, yet one answer comes: the move takes the duty to answer
    // along with it.
    Responder moved = std::move(dropped);  // the moved-from one owes nothing
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 500);
}

}  // namespace
}  // namespace kestrune::base::scheme
