// The share's pacer on a virtual clock: its rates by bitrate and profile, a
// large frame spread over ticks, the bucket's edge, the backlog's flush with
// its keyframe request, the log lines, the statistics; RTP times, the timer
// grid.

#include <gtest/gtest.h>

#include "screenshare/send_pacer.hpp"
#include "support/log_capture.hpp"

namespace kestrune::screenshare::send {
namespace {

using namespace std::chrono_literals;
using models::StreamProfile;
using Payloads = std::vector<std::vector<std::uint8_t>>;

const PacerClock::time_point kStart{std::chrono::hours(1)};

Payloads payloads(std::size_t count, std::size_t size = kMaxPayload) {
  return Payloads(count, std::vector<std::uint8_t>(size, 0xAB));
}

// Runs ticks every millisecond from `from` until the queue is empty; the
// number of packets each tick let out.
std::vector<std::size_t> drain(Pacer& pacer, PacerClock::time_point& now,
                               std::vector<PacedPacket>* sent = nullptr) {
  std::vector<std::size_t> per_tick;
  while (!pacer.empty()) {
    now += 1ms;
    std::size_t n = 0;
    pacer.tick(now, [&](PacedPacket&& p) {
      ++n;
      if (sent) sent->push_back(std::move(p));
    });
    per_tick.push_back(n);
  }
  return per_tick;
}

TEST(SharePacerRates, ByBitrateAndProfile) {
  struct Case {
    std::uint32_t kbps;
    StreamProfile profile;
    double rate, capacity;
  };
  const Case cases[] = {
      {5000, StreamProfile::Quality, 893.75, 357500}, {5000, StreamProfile::Game, 687.5, 103125},
      {2500, StreamProfile::Game, 343.75, 51562.5},   {0, StreamProfile::Quality, 0.17875, 3600},
      {1, StreamProfile::Quality, 0.17875, 3600},     {0, StreamProfile::Game, 0.1375, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kbps << " kbps");
    const auto r = pacer_rates(c.kbps, c.profile);
    EXPECT_DOUBLE_EQ(r.send_rate, c.rate);
    EXPECT_DOUBLE_EQ(r.capacity, c.capacity);
    EXPECT_DOUBLE_EQ(Pacer(c.kbps, c.profile, kStart).level(), c.capacity);  // starts full
  }
}

TEST(SharePacerSpread, AKeyframeLeavesAtFourPerTickInOrder) {
  kestrune::testing::LogCapture log;
  Pacer pacer(5000, StreamProfile::Quality, kStart);
  ASSERT_EQ(pacer.queue_access_unit(payloads(250), 1234, true, 300100), Pacer::Intake::queued);
  EXPECT_EQ(
      log.count("screenshare: keyframe queued for paced send — 300100 bytes, 250 RTP payloads, 84% of the "
                "pacer's burst budget"),
      1u);
  EXPECT_EQ(log.count("first encoded frame queued"), 1u);
  auto now = kStart;
  std::vector<PacedPacket> sent;
  auto ticks = drain(pacer, now, &sent);
  EXPECT_EQ(ticks.size(), 63u);  // 250 packets, four a tick
  for (auto n : ticks) EXPECT_LE(n, kPacketsPerTick);
  ASSERT_EQ(sent.size(), 250u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].rtp_timestamp, 1234u);
    EXPECT_EQ(sent[i].marker, i == 249) << i;
  }
}

TEST(SharePacerSpread, ThinBucketSpreadsOverTime) {
  // 2,500 kbps Game: 51,562.5 bytes of burst, then 343.75 bytes a millisecond.
  Pacer pacer(2500, StreamProfile::Game, kStart);
  pacer.queue_access_unit(payloads(100), 0, true, 120000);
  auto now = kStart;
  auto ticks = drain(pacer, now);
  // 120,000 bytes: the burst, then (120,000 - 51,562.5) / 343.75 = 199.1 ms of refill.
  EXPECT_GE(ticks.size(), 199u);
  EXPECT_LE(ticks.size(), 202u);
}

TEST(SharePacerBucket, AWholePacketAtTheLevelGoesOneByteMoreWaits) {
  struct Case {
    std::size_t last;
    std::size_t sent;
  };
  for (const auto& c : {Case{1200, 3}, Case{1201, 2}}) {
    Pacer pacer(0, StreamProfile::Game, kStart);  // 3,600 bytes, 0.1375 bytes/ms
    Payloads p = payloads(2);
    p.push_back(std::vector<std::uint8_t>(c.last));
    pacer.queue_access_unit(std::move(p), 0, false, 0);
    std::size_t sent = 0;
    pacer.tick(kStart, [&](PacedPacket&&) { ++sent; });
    EXPECT_EQ(sent, c.sent) << c.last;
  }
}

TEST(SharePacerBacklog, OverflowFlushesAndAsksForAKeyframe) {
  struct Case {
    std::size_t queued, incoming;
    Pacer::Intake intake;
    std::size_t after;
  };
  const Case cases[] = {{380, 21, Pacer::Intake::flushed, 21}, {380, 20, Pacer::Intake::queued, 400}};
  for (const auto& c : cases) {
    kestrune::testing::LogCapture log;
    Pacer pacer(0, StreamProfile::Quality, kStart);
    pacer.queue_access_unit(payloads(c.queued), 1, false, 0);
    EXPECT_EQ(pacer.queue_access_unit(payloads(c.incoming), 2, false, 0), c.intake);
    EXPECT_EQ(pacer.queued(), c.after);
    EXPECT_EQ(
        log.count("screenshare: send pacing backlog exceeded 400 packets (380 queued) — dropping backlog "
                  "and forcing a keyframe"),
        c.intake == Pacer::Intake::flushed ? 1u : 0u);
  }
}

TEST(SharePacerBacklog, FlushedPacketsNeverLeave) {
  // The loop numbers packets as they leave, so what the flush threw away spends no number.
  Pacer pacer(5000, StreamProfile::Quality, kStart);
  pacer.queue_access_unit(payloads(4), 1, false, 0);
  std::vector<std::uint32_t> timestamps;
  pacer.tick(kStart + 1ms, [&](PacedPacket&& p) { timestamps.push_back(p.rtp_timestamp); });
  pacer.queue_access_unit(payloads(390), 2, false, 0);
  pacer.queue_access_unit(payloads(11), 3, false, 0);  // 401: flush
  auto now = kStart + 1ms;
  std::vector<PacedPacket> sent;
  drain(pacer, now, &sent);
  EXPECT_EQ(timestamps.size(), 4u);
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent.front().rtp_timestamp, 3u);
}

TEST(SharePacerLog, LargePredictedFramesAndCounts) {
  kestrune::testing::LogCapture log;
  Pacer pacer(0, StreamProfile::Quality, kStart);  // capacity 3,600
  const char* const kLarge = "screenshare: large predicted frame queued for paced send";
  pacer.queue_access_unit({std::vector<std::uint8_t>(1800)}, 0, false, 1810);  // exactly half
  EXPECT_EQ(log.count(kLarge), 0u);
  pacer.queue_access_unit({std::vector<std::uint8_t>(1801)}, 0, false, 1811);
  EXPECT_EQ(log.count(std::string(kLarge) + " — 1811 bytes, 1 RTP payloads, 50% of the pacer's burst budget"),
            1u);
  pacer.queue_access_unit({std::vector<std::uint8_t>(3000)}, 0, true, 3000);  // keyframes: debug only
  EXPECT_EQ(log.count(kLarge), 1u);
  EXPECT_EQ(pacer.queue_access_unit({}, 0, false, 0), Pacer::Intake::dropped);
  for (int i = 0; i < 147; ++i) pacer.queue_access_unit(payloads(1, 1), 0, false, 1);
  EXPECT_EQ(pacer.frames_queued(), 150u);  // the dropped one is not counted
  EXPECT_EQ(log.count("screenshare: 150 frames queued so far"), 1u);
  EXPECT_EQ(log.count("screenshare: first encoded frame queued for paced send"), 1u);
}

TEST(SharePacerReport, OnlyAfterTicksEveryTwoSeconds) {
  kestrune::testing::LogCapture log;
  Pacer pacer(5000, StreamProfile::Quality, kStart);
  pacer.report(kStart + 1999ms);
  EXPECT_EQ(log.count("pacing backlog"), 0u);
  // 250 KB in the first 2 s: 1,000 kbps of a 7,150 kbps ceiling.
  pacer.queue_access_unit(payloads(200, 1250), 0, false, 0);
  auto now = kStart;
  drain(pacer, now);
  pacer.report(kStart + 2s);
  EXPECT_EQ(log.count("screenshare send: pacing backlog 0 packets (~0ms), "
                      "sending 1000/7150 kbps, bucket "),
            1u)
      << ::testing::PrintToString(log.lines());
  pacer.report(kStart + 3s);  // not two seconds since the last
  EXPECT_EQ(log.count("pacing backlog"), 1u);
  // A backlog over 150 packets is a warning; after an idle spell the rate is averaged over it.
  Pacer slow(0, StreamProfile::Quality, kStart);
  slow.queue_access_unit(payloads(200), 0, false, 0);
  slow.tick(kStart + 60s, [](PacedPacket&&) {});
  slow.report(kStart + 60s);
  EXPECT_EQ(
      log.count("screenshare send: pacing backlog 197 packets (~1322517ms of queued video), sending 0 kbps "
                "of a 1 kbps ceiling — encoder is outpacing the paced send rate"),
      1u)
      << ::testing::PrintToString(log.lines());
}

TEST(ShareRtpTime, VideoRoundsAudioTruncatesBothWrap) {
  struct Case {
    PacerClock::duration since;
    std::uint32_t video, audio;
  };
  const Case cases[] = {
      {0ms, 0, 0},
      {std::chrono::microseconds(5), 0, 0},  // 0.45 and 0.24 ticks
      {std::chrono::microseconds(6), 1, 0},  // 0.54: rounded; 0.288: truncated
      {std::chrono::microseconds(1000), 90, 48},
      {std::chrono::seconds(47722), 12704, 2290656000u},  // 13 h 15 min: the 90 kHz clock wrapped
      {std::chrono::seconds(89479), 3758142704u, 24704},  // 24 h 51 min: the 48 kHz clock too
      {-1ms, 0, 0},                                       // before the start
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_rtp_time(kStart, kStart + c.since), c.video) << c.since.count();
    EXPECT_EQ(audio_rtp_time(kStart, kStart + c.since), c.audio) << c.since.count();
  }
}

TEST(ShareTimerGrid, LateTicksRestartTheGrid) {
  const auto due = kStart;
  EXPECT_EQ(next_tick(due, due, 20ms), due + 20ms);
  EXPECT_EQ(next_tick(due, due + 5ms, 20ms), due + 20ms);
  EXPECT_EQ(next_tick(due, due + 6ms, 20ms), due + 26ms);
}

}  // namespace
}  // namespace kestrune::screenshare::send
