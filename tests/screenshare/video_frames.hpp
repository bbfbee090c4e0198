/*
 * Pulls frames from a capture consumer and compares sampled pixels of each with the picture the
 * test source draws at that size. The counter carried in the picture ties one frame to the next,
 * so a repeated or reordered frame fails as well as a wrong colour. REQUIRE_DAEMON belongs at the
 * top of a test body, since it returns from that body when the service is absent or not ready.
 */
#pragma once
// What the capture tests check of the frames taken from the test screen
// (support/video_source.hpp), and the skip when PipeWire is not installed.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "screenshare/capture.hpp"
#include "support/video_source.hpp"

#define REQUIRE_DAEMON(daemon)                                                          \
  if ((daemon).missing()) GTEST_SKIP() << (*(daemon).missing()) << " is not installed"; \
  ASSERT_TRUE((daemon).ready()) << (daemon).report()

namespace kestrune::testing {

// Frames until `count` of them carried the source's picture; fails on a wrong colour.
inline void expect_frames(screenshare::capture::FrameConsumer& consumer, std::uint32_t width,
                          std::uint32_t height, int count) {
  namespace capture = screenshare::capture;
  using namespace std::chrono_literals;
  std::optional<std::uint32_t> last;
  int seen = 0;
  const auto until = capture::Clock::now() + 10s;
  while (seen < count && capture::Clock::now() < until) {
    auto frame = consumer.recv_timeout(500ms);
    if (!frame) {
      // A timeout just uses up part of the 10 s; with another error no more frames can be
      // expected.
      ASSERT_EQ(frame.error(), capture::RecvError::Timeout) << "the capture ended";
      continue;
    }
    auto* rgba = frame->rgba();
    ASSERT_TRUE(rgba);
    ASSERT_EQ(rgba->width, width);
    ASSERT_EQ(rgba->height, height);
    ASSERT_EQ(rgba->data.size(), std::size_t(width) * height * 4);
    // Samples near the top left, both sides of the centre lines and the far edges: at 1280x720, x
    // is 10, 639, 640, 1279 and y is 10, 359, 360, 719. Both sizes must exceed 10.
    for (std::uint32_t y : {10u, height / 2 - 1, height / 2, height - 1})
      for (std::uint32_t x : {10u, width / 2 - 1, width / 2, width - 1}) {
        const auto want = TestVideoSource::colour_at(x, y, width, height);
        const std::uint8_t* p = rgba->data.data() + (std::size_t(y) * width + x) * 4;
        ASSERT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<std::uint8_t, 4>{want[0], want[1], want[2], 255}))
            << "at " << x << "," << y;
      }
    auto counter = TestVideoSource::counter_of(rgba->data, width);
    ASSERT_TRUE(counter);
    // A repeated counter fails, a skipped one does not.
    if (last) EXPECT_GT(*counter, *last);
    last = counter;
    ++seen;
  }
  EXPECT_EQ(seen, count);
}

}  // namespace kestrune::testing
