// Costs of the real-time transport: SRTP protect then unprotect of a
// 1,200-byte RTP packet (goal: at least 200,000 a second on one core, for
// both profiles), and a full handshake (ICE, DTLS, SRTP keys) of two
// connections over loopback UDP, from nothing to connected.

#include <benchmark/benchmark.h>

#include <vector>

#include "rtc/rtc.hpp"
#include "rtc/srtp.hpp"
#include "support/rtc_endpoint.hpp"

namespace {

using namespace kestrune;

void BM_SrtpProtectUnprotect(benchmark::State& state) {
  auto profile = static_cast<rtc::SrtpProfile>(state.range(0));
  std::vector<std::uint8_t> key(profile == rtc::SrtpProfile::aes128_cm_sha1_80 ? 30 : 28, 0x5A);
  auto out = rtc::SrtpSession::create(profile, key, rtc::SrtpSession::Direction::outbound).value();
  auto in = rtc::SrtpSession::create(profile, key, rtc::SrtpSession::Direction::inbound).value();
  std::vector<std::uint8_t> packet(1200, 0xAB);
  packet[0] = 0x80;
  packet[1] = 111;
  packet[8] = 0x12;
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  std::vector<std::uint8_t> buffer;
  buffer.reserve(1200 + rtc::SrtpSession::kMaxTrailer);
  for (auto _ : state) {
    ++seq;
    timestamp += 960;
    packet[2] = static_cast<std::uint8_t>(seq >> 8);
    packet[3] = static_cast<std::uint8_t>(seq);
    packet[4] = static_cast<std::uint8_t>(timestamp >> 24);
    packet[5] = static_cast<std::uint8_t>(timestamp >> 16);
    buffer.assign(packet.begin(), packet.end());
    if (!out.protect_rtp(buffer) || !in.unprotect_rtp(buffer)) state.SkipWithError("SRTP failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 1200);
}
BENCHMARK(BM_SrtpProtectUnprotect)
    ->Arg(static_cast<int>(rtc::SrtpProfile::aes128_cm_sha1_80))
    ->Arg(static_cast<int>(rtc::SrtpProfile::aead_aes_128_gcm));

// One iteration: two fresh connections (certificates included) on loopback
// until both report connected.
void BM_HandshakeToConnected(benchmark::State& state) {
  for (auto _ : state) {
    auto now = std::chrono::steady_clock::now();
    testing::RtcEndpoint a(rtc::Rtc::create(rtc::RtcConfig::defaults(), now).value());
    testing::RtcEndpoint b(rtc::Rtc::create(rtc::RtcConfig::defaults(), now).value());
    rtc::Rtc& ra = a.rtc();
    rtc::Rtc& rb = b.rtc();
    (void)testing::introduce(a, b);
    (void)ra.add_remote_candidate(rtc::host_candidate(b.address()));
    (void)rb.add_remote_candidate(rtc::host_candidate(a.address()));
    if (!testing::pump_until(
            {&a, &b}, [&] { return ra.connected() && rb.connected(); }, std::chrono::seconds(10)))
      state.SkipWithError("no connection");
  }
}
BENCHMARK(BM_HandshakeToConnected)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
