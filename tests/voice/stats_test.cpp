// The once-a-second statistics of a call from the transports' reports.

#include <gtest/gtest.h>

#include "voice/stats.hpp"

namespace kestrune::voice {
namespace {

using namespace std::chrono_literals;
using rtc::rtc_event::EgressStats;
using rtc::rtc_event::IngressStats;

TEST(StatsAccTest, FirstTickHasZeroRatesAndNoValues) {
  StatsAcc acc;
  const auto s = acc.tick(rt::Instant{} + 5s);
  EXPECT_EQ(s, models::VoiceNetStats{});
  EXPECT_EQ(s.recv_streams, 0u);
  EXPECT_FALSE(s.recv_jitter_ms);
}

TEST(StatsAccTest, RatesLossJitterAndKeptValues) {
  StatsAcc acc;
  const auto t0 = rt::Instant{} + 10s;
  (void)acc.tick(t0);
  acc.record_send(EgressStats{"a0", 1, 4000, 50, 40ms, 0.1f, 96});
  acc.record_recv(IngressStats{"rx0", 2, 2000, 50, 0.2f, 480});
  acc.record_recv(IngressStats{"rx1", 3, 1000, 25, std::nullopt, 96});
  auto s = acc.tick(t0 + 2s);
  EXPECT_FLOAT_EQ(s.send_kbps, 4000 * 8 / 1000.0f / 2);
  EXPECT_FLOAT_EQ(s.recv_kbps, 3000 * 8 / 1000.0f / 2);
  EXPECT_FLOAT_EQ(*s.rtt_ms, 40.0f);
  EXPECT_FLOAT_EQ(*s.send_loss, 0.1f);
  EXPECT_FLOAT_EQ(*s.send_jitter_ms, 2.0f);
  EXPECT_EQ(s.send_packets, 50u);
  EXPECT_FLOAT_EQ(*s.recv_loss, 0.2f);  // the mean of those that report one
  EXPECT_FLOAT_EQ(*s.recv_jitter_ms, 10.0f);
  EXPECT_EQ(s.recv_packets, 75u);
  EXPECT_EQ(s.recv_streams, 2u);
  // A later report without round trip or loss keeps the last ones; a peer gone lowers the total: rate 0.
  acc.record_send(EgressStats{"a0", 1, 4000, 60, std::nullopt, std::nullopt, std::nullopt});
  acc.ingress.erase("rx0");
  s = acc.tick(t0 + 3s);
  EXPECT_FLOAT_EQ(*s.rtt_ms, 40.0f);
  EXPECT_FLOAT_EQ(*s.send_loss, 0.1f);
  EXPECT_FALSE(s.send_jitter_ms);
  EXPECT_EQ(s.recv_kbps, 0.0f);
  EXPECT_EQ(s.send_kbps, 0.0f);
}

}  // namespace
}  // namespace kestrune::voice
