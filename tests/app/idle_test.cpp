// The X server's idle time for auto-away: read on a fresh connection, and
// given up after the time-out when the X server does not answer, without a
// second query piling up behind the stuck one.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "app/idle.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

TEST(AutoAwayIdle, ReadFromTheDisplayOrNoneWithoutOne) {
  {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_EQ(app::idle::x11_idle_ms(), std::nullopt);
  }
  {
    ScopedEnv nowhere("DISPLAY", ":4999");  // no server behind it
    EXPECT_EQ(app::idle::x11_idle_ms(), std::nullopt);
  }
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display to ask";
  const auto ms = app::idle::x11_idle_ms();
  ASSERT_TRUE(ms) << "the test display has the screen-saver extension";
  EXPECT_LT(*ms, 24ull * 3600 * 1000);
}

TEST(AutoAwayIdle, AnXServerThatNeverAnswersCostsTheTimeOutOnce) {
  // A listener that accepts and says nothing: the connection setup never ends.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int display = -1;
  for (int n = 60; n < 200 && display < 0; ++n) {
    at.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) display = n;
  }
  ASSERT_GE(display, 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ScopedEnv silent("DISPLAY", "127.0.0.1:" + std::to_string(display));

  rt::Runtime runtime{rt::RuntimeOptions{1, 2}};
  const auto source = app::idle::x11_source();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rt::block_on_ui(source()), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, app::idle::kQueryLimit - 100ms);

  // The first query is still stuck: the next check falls back at once.
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(rt::block_on_ui(source()), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - again, app::idle::kQueryLimit);
  ::close(listener);  // the stuck connection ends, and with it the query
}

}  // namespace
}  // namespace kestrune::testing
