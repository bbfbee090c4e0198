// The drain of a share's connection: a datagram the socket cannot send is
// logged once and the drain goes on to its deadline; a receiver's keyframe
// request sets the flag, again and logged again while it is still set.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "rtc/rtc.hpp"
#include "screenshare/send_session.hpp"
#include "support/log_capture.hpp"
#include "support/rtc_endpoint.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::send {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace krtc = kestrune::rtc;

TEST(ShareDrain, AFailedSendIsLoggedAndTheDrainGoesOn) {
  rt::Runtime runtime;
  kestrune::testing::LogCapture log("info");
  auto socket = rtc::bind_video_udp_socket(rt::local_io_context()).value();
  // A broadcast candidate: a socket without SO_BROADCAST may not send there, so every check fails to leave.
  voice::TransportInfo transport{"t1",
                                 {{"usernameFragment", "u"}, {"password", "p"}},
                                 json::array({{{"ip", "255.255.255.255"}, {"port", 9}}}),
                                 json::object()};
  auto connection = rtc::build_video_rtc(rtc::local_address(*socket).value(), transport, "v0", 7u, 102,
                                         std::nullopt, std::nullopt)
                        .value();
  auto keyframe = std::make_shared<std::atomic<bool>>(false);
  std::optional<rt::Instant> next;
  for (int i = 0; i < 100 && log.count("udp send_to failed") == 0; ++i) {
    connection->handle_timeout(std::chrono::steady_clock::now());
    next = rt::block_on_ui(drain_send_outputs_logged(*connection, *socket, keyframe));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(next);  // the drain went on to the ICE agent's next check
  EXPECT_EQ(log.count("screenshare send: udp send_to failed ("), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("bytes): Permission denied"), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(keyframe->load());
}

TEST(ShareDrain, KeyframeRequestsSetTheFlagEachTime) {
  rt::Runtime runtime;
  kestrune::testing::LogCapture log("info");
  auto socket = rtc::bind_video_udp_socket(rt::local_io_context()).value();
  const auto port = rtc::local_address(*socket).value().port;
  // The forwarding unit's side, on a loopback endpoint; ours pumped through the drain.
  kestrune::testing::RtcEndpoint unit(
      krtc::Rtc::create(rtc::share_config(102, std::nullopt, std::nullopt), std::chrono::steady_clock::now())
          .value());
  unit.rtc().set_ice_lite(true);
  ASSERT_TRUE(unit.rtc().add_local_candidate(krtc::host_candidate(unit.address())));
  ASSERT_TRUE(unit.rtc().start_dtls(false));
  voice::TransportInfo transport{
      "t1",
      {{"usernameFragment", unit.rtc().local_credentials().ufrag},
       {"password", unit.rtc().local_credentials().pwd}},
      json::array({{{"ip", "127.0.0.1"}, {"port", unit.address().port}}}),
      {{"fingerprints",
        json::array({{{"algorithm", "sha-256"},
                      {"value", krtc::fingerprint_text(unit.rtc().local_fingerprint().digest)}}})}}};
  auto connection = rtc::build_video_rtc(krtc::Address::v4(0, 0, 0, 0, port), transport, "v0", 7u, 102,
                                         std::nullopt, std::nullopt)
                        .value();
  unit.rtc().set_remote_fingerprint(connection->local_fingerprint());
  unit.rtc().declare_media("in", krtc::MediaKind::video);
  ASSERT_TRUE(unit.rtc().expect_receive_stream("in", 7, false));
  auto keyframe = std::make_shared<std::atomic<bool>>(false);

  // Our side: datagrams in from the socket, timers, the drain.
  auto turn = [&] {
    std::vector<std::uint8_t> buffer(2000);
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    for (;;) {
      const auto n = ::recvfrom(socket->native_handle(), buffer.data(), buffer.size(), 0,
                                reinterpret_cast<sockaddr*>(&from), &size);
      if (n <= 0) break;
      auto source = krtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
      if (source)
        (void)connection->handle_input(std::chrono::steady_clock::now(), *source,
                                       krtc::Address::v4(0, 0, 0, 0, port),
                                       std::span(buffer.data(), static_cast<std::size_t>(n)));
    }
    connection->handle_timeout(std::chrono::steady_clock::now());
    (void)rt::block_on_ui(drain_send_outputs_logged(*connection, *socket, keyframe));
  };
  ASSERT_TRUE(kestrune::testing::pump_until(
      {&unit},
      [&] {
        turn();
        return connection->connected() && unit.rtc().connected();
      },
      10s));
  EXPECT_EQ(log.count("screenshare: send transport connected (ICE + DTLS up)"), 1u);
  EXPECT_GE(log.count("screenshare: send ICE state changed to "), 1u);

  // The flag stays set (no encoder takes it here); the second request sets it again and logs all the same.
  for (const char* kind : {"PLI", "FIR"}) {
    const std::string line = std::string("screenshare: send received keyframe request (") + kind + ")";
    ASSERT_TRUE(unit.rtc().request_keyframe(7, std::string_view(kind) == "FIR"));
    kestrune::testing::pump_until(
        {&unit},
        [&] {
          turn();
          return log.count(line) > 0;
        },
        2s);
    EXPECT_TRUE(keyframe->load());
  }
  EXPECT_EQ(log.count("screenshare: send received keyframe request (PLI)"), 1u);
  EXPECT_EQ(log.count("screenshare: send received keyframe request (FIR)"), 1u);
}

}  // namespace
}  // namespace kestrune::screenshare::send
