// The receive loop's RTP loss accounting between video pictures: the first
// picture, gaps with and without loss, a reordered picture, and the 2 s
// statistics window with its log line.
#include <gtest/gtest.h>

#include "screenshare/viewer_loop.hpp"
#include "support/log_capture.hpp"

namespace kestrune::screenshare::viewer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ViewerLossStats, GapsAndLossBetweenPictures) {
  struct Picture {
    std::uint64_t first, last;
    std::uint64_t received, lost, gaps;  // totals after this picture
  };
  const Picture pictures[] = {
      {100, 104, 5, 0, 0},   // the first: no gap is possible yet
      {105, 105, 6, 0, 0},   // right after the last packet
      {109, 110, 8, 3, 1},   // 106 to 108 missing
      {107, 107, 9, 3, 2},   // behind the last: a gap, no loss
      {108, 107, 10, 3, 2},  // last before first counts one packet
  };
  RtpLossStats stats;
  const auto start = Clock::now();
  stats.window_start = start;
  for (const auto& p : pictures) {
    account_loss(stats, p.first, p.last, start + 1s);
    EXPECT_EQ(stats.received, p.received) << p.first;
    EXPECT_EQ(stats.lost, p.lost) << p.first;
    EXPECT_EQ(stats.gaps, p.gaps) << p.first;
    EXPECT_EQ(stats.last_seq, p.last);
  }
}

TEST(ViewerLossStats, TheWindowIsReportedOnTheFirstPictureAfterTwoSeconds) {
  testing::LogCapture log;
  RtpLossStats stats;
  const auto start = Clock::now();
  stats.window_start = start;
  account_loss(stats, 1, 10, start + 500ms);
  account_loss(stats, 11, 20, start + 1999ms);
  EXPECT_EQ(log.count("over the last"), 0u);
  // Nothing for 5 s, then one picture: its line covers the whole time.
  account_loss(stats, 31, 40, start + 5s);
  EXPECT_EQ(log.count("screenshare viewer: 25.00% RTP loss over the last 5.0s (10 of 40 packets, 1 gaps)"),
            1u);
  EXPECT_EQ(stats.received, 0u);
  EXPECT_EQ(stats.lost, 0u);
  EXPECT_EQ(stats.last_seq, 40u) << "carried into the next window";
  account_loss(stats, 41, 50, start + 7s);
  EXPECT_EQ(log.count("screenshare viewer: no RTP loss over the last 2.0s (10 packets)"), 1u);
}

}  // namespace
}  // namespace kestrune::screenshare::viewer
