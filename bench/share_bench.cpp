// The sender's own CPU stages per 1080p frame after the encoder: cutting an
// access unit into 1,200-byte RTP payloads, queuing them in the pacer and
// letting them out through a connected stream (RTP write and SRTP protect
// included). Goal, with the conversion and upload the GPU stages measure:
// at most 5 ms a frame. Frames of 40 KB (well above a predicted frame at
// 5 Mbit/s and 60 fps) and 300 KB (a keyframe). The pacer runs on a virtual
// clock here, so only its own work is timed, not its waiting.

#include <benchmark/benchmark.h>

#include <vector>

#include "rtc/h264.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/send_pacer.hpp"
#include "screenshare/share_rtc.hpp"
#include "support/rtc_endpoint.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

std::vector<std::uint8_t> access_unit(std::size_t size) {
  std::vector<std::uint8_t> au = {0, 0, 0,    1,    0x67, 0x42, 0xE0, 0x1F, 0, 0,
                                  0, 1, 0x68, 0xCE, 0x3C, 0x80, 0,    0,    1, 0x65};
  au.resize(size, 0x9C);
  return au;
}

void BM_Packetize(benchmark::State& state) {
  const auto au = access_unit(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(rtc::packetize_h264(au, screenshare::send::kMaxPayload));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Packetize)->Arg(40'000)->Arg(300'000)->Unit(benchmark::kMicrosecond);

// Packetise, queue and pace one frame out through a connected stream.
void BM_PacketizeAndPace(benchmark::State& state) {
  auto make = [] {
    return rtc::Rtc::create(screenshare::rtc::share_config(102, std::nullopt, std::nullopt),
                            std::chrono::steady_clock::now())
        .value();
  };
  testing::RtcEndpoint a(make()), b(make());
  rtc::Rtc& ra = a.rtc();
  rtc::Rtc& rb = b.rtc();
  (void)testing::introduce(a, b);
  ra.declare_media("v0", rtc::MediaKind::video);
  (void)ra.declare_send_stream("v0", 1);
  (void)ra.add_remote_candidate(rtc::host_candidate(b.address()));
  if (!testing::pump_until(
          {&a, &b}, [&] { return ra.connected() && rb.connected(); }, 5s)) {
    state.SkipWithError("no connection");
    return;
  }
  const auto au = access_unit(static_cast<std::size_t>(state.range(0)));
  screenshare::send::Pacer pacer(100'000, models::StreamProfile::Quality, std::chrono::steady_clock::now());
  std::uint16_t sequence = 0;
  auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    pacer.queue_access_unit(rtc::packetize_h264(au, screenshare::send::kMaxPayload), 0, false, au.size());
    while (!pacer.empty()) {
      now += 1ms;
      pacer.tick(now, [&](screenshare::send::PacedPacket&& p) {
        (void)ra.send_rtp("v0", 102, sequence++, p.rtp_timestamp, std::chrono::system_clock::now(), p.payload,
                          p.marker);
      });
    }
    while (auto t = ra.poll_transmit()) benchmark::DoNotOptimize(t->bytes.data());
  }
}
BENCHMARK(BM_PacketizeAndPace)->Arg(40'000)->Arg(300'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
