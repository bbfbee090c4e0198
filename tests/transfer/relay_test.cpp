// The relay link over the fake server's pairing: the frames keep their order
// however many are in flight, and an orderly end closes the socket only after
// every frame handed over went out. A hostile relay's flood stays in TCP once
// the session stops reading.

#include "transfer/relay.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <sstream>

#include "base/log.hpp"
#include "engine_control/transfer_engine.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_peer.hpp"
#include "tls/trust.hpp"

namespace kestrune::transfer::relay {
namespace {

using namespace std::chrono_literals;

TEST(RelayTest, FramesArriveInOrderAndTheCloseComesAfterTheLast) {
  testing::TempDir dir;
  testing::ScopedEnv env("KESTRUNE_CONFIG_DIR", dir.path().string());
  rt::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  testing::FakeServer server;
  testing::TransferPeerServer peer(server, {});
  tls::reload_registry();
  ASSERT_TRUE(tls::pin_if_unknown(server.address(), server.fingerprint()));

  auto run = [&]() -> rt::Task<std::vector<std::string>> {
    std::vector<rt::Task<Result<proto::Link>>> both;
    both.push_back(engine_control::transfers::connect_relay(server.address(), "alice", "t-order"));
    both.push_back(engine_control::transfers::connect_relay(server.address(), "bob", "t-order"));
    auto links = co_await rt::join_all(std::move(both));
    std::vector<std::string> got;
    if (!links[0] || !links[1]) co_return got;
    // More frames than the outbound queue and the frames in flight hold, of
    // different sizes, an empty one among them.
    auto sender = [](proto::Link link) -> rt::Task<void> {
      for (int i = 0; i < 200; ++i) {
        auto size = static_cast<std::size_t>((i * 7919) % 70'000);
        (void)co_await link.outbound.send(std::string(size, static_cast<char>('a' + i % 26)));
      }
      co_await proto::finish(std::move(link));
    };
    auto sending = rt::spawn(sender(std::move(*links[0])));
    for (;;) {
      auto f = co_await rt::timeout(20s, links[1]->inbound.recv());
      if (!f || !*f) break;
      got.push_back(std::move(**f));
    }
    co_await sending;
    co_return got;
  };
  auto got = rt::block_on_ui(run());
  ASSERT_EQ(got.size(), 200u) << "the link closed only after the last frame";
  for (int i = 0; i < 200; ++i) {
    auto size = static_cast<std::size_t>((i * 7919) % 70'000);
    ASSERT_EQ(got[static_cast<std::size_t>(i)], std::string(size, static_cast<char>('a' + i % 26))) << i;
  }
  auto closed =
      server.wait_for_frame([](const testing::Frame& f) { return f.kind == testing::Frame::Kind::Close; });
  EXPECT_TRUE(closed) << "the sender closed its socket with a Close message";
}

TEST(RelayTest, AFloodAfterTheSessionStoppedReadingStaysInTheNetwork) {
  testing::TempDir dir;
  testing::ScopedEnv env("KESTRUNE_CONFIG_DIR", dir.path().string());
  rt::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  testing::FakeServer server;
  constexpr std::size_t kFrame = kMaxMessage, kFrames = 128;
  std::atomic<testing::ConnectionId> relay{0};
  testing::WsEndpoint flood;
  flood.on_open = [&](testing::ConnectionId c) {
    server.send_text(c, "ready");
    for (std::size_t i = 0; i < kFrames; ++i) server.send_binary(c, std::string(kFrame, 'f'));
    relay = c;
  };
  server.websocket("/ws/transfer/*", flood);
  tls::reload_registry();
  ASSERT_TRUE(tls::pin_if_unknown(server.address(), server.fingerprint()));

  auto link = rt::block_on_ui(engine_control::transfers::connect_relay(server.address(), "alice", "t-flood"));
  ASSERT_TRUE(link) << link.error().message();
  ASSERT_TRUE(rt::block_on_ui(rt::timeout(20s, link->inbound.recv())).value_or(std::nullopt));
  // The session's orderly end: its inbound side closes, its outbound stays
  // open while the last frames go out.
  link->inbound.close();
  auto taken_in = [&] { return kFrames * kFrame - server.unsent_bytes(relay); };
  // Taken in: the socket's read-ahead of one frame, a frame in hand and the
  // kernel's buffers. Reading on to drop went past 50 MiB within
  // the wait, and on until all 128 MiB were in.
  // The pump runs on the UI loop: it runs while the test waits.
  const bool flooded = rt::run_ui_until([&] { return taken_in() > (32u << 20); }, 4s);
  EXPECT_FALSE(flooded) << taken_in() << " bytes taken in after the session stopped reading";
}

// A relay message is one frame: one at the bound passes, a larger one ends
// the link (the session sees it lost) and the log says why.
TEST(RelayTest, AMessageOverOneFrameEndsTheLinkAndTheLogSaysWhy) {
  testing::TempDir dir;
  testing::ScopedEnv env("KESTRUNE_CONFIG_DIR", dir.path().string());
  std::ostringstream logged;
  base::log::install(base::log::Filter::defaults(true),
                     std::make_shared<spdlog::sinks::ostream_sink_mt>(logged));
  rt::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
  testing::FakeServer server;
  testing::WsEndpoint oversize;
  oversize.on_open = [&](testing::ConnectionId c) {
    server.send_text(c, "ready");
    server.send_binary(c, std::string(kMaxMessage, 'a'));
    server.send_binary(c, std::string(kMaxMessage + 1, 'b'));
    server.send_binary(c, "after");
  };
  server.websocket("/ws/transfer/*", oversize);
  tls::reload_registry();
  ASSERT_TRUE(tls::pin_if_unknown(server.address(), server.fingerprint()));

  auto link = rt::block_on_ui(engine_control::transfers::connect_relay(server.address(), "alice", "t-big"));
  ASSERT_TRUE(link) << link.error().message();
  auto first = rt::block_on_ui(rt::timeout(20s, link->inbound.recv()));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, std::string(kMaxMessage, 'a'));
  auto next = rt::block_on_ui(rt::timeout(20s, link->inbound.recv()));
  ASSERT_TRUE(next) << "the link neither ended nor delivered";
  EXPECT_FALSE(*next) << "a message of " << (*next)->size() << " bytes came through";
  EXPECT_NE(logged.str().find("sent a message over 1048576 bytes, link closed"), std::string::npos)
      << logged.str();
  base::log::install(base::log::Filter::defaults(false));
}

}  // namespace
}  // namespace kestrune::transfer::relay
