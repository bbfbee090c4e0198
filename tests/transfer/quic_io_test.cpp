// The direct path's socket batching (runs of equal datagrams sent in one
// call, split again on receipt, the one-by-one fallback when the kernel
// refuses segmentation), path MTU discovery and a closed connection's
// closing period.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "rtc/stun.hpp"
#include "transfer/envelope.hpp"
#include "transfer/quic/peer.hpp"

namespace kestrune::transfer::quic {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::shared_ptr<SharedIce> new_ice() {
  return std::make_shared<SharedIce>(rtc::IceAgent(rtc::IceCredentials::random(), rtc::IceRole::controlled));
}

std::shared_ptr<DemuxSocket> loopback_socket() {
  auto socket = bind(rtc::Address::v4(127, 0, 0, 1, 0)).value();
  boost::system::error_code ec;
  const auto port = socket->local_endpoint(ec).port();
  return std::make_shared<DemuxSocket>(std::move(socket), rtc::Address::v4(127, 0, 0, 1, port), new_ice());
}

// Receives until `count` QUIC datagrams came or two seconds passed; copies them.
std::vector<std::pair<rtc::Address, Bytes>> receive_n(DemuxSocket& socket, std::size_t count) {
  std::vector<std::pair<rtc::Address, Bytes>> got;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (got.size() < count && std::chrono::steady_clock::now() < until) {
    for (const auto& d : socket.receive()) got.emplace_back(d.from, Bytes(d.bytes.begin(), d.bytes.end()));
    std::this_thread::sleep_for(1ms);
  }
  return got;
}

TEST(UdpBatchTest, RunsArriveAsTheirDatagramsInOrderWithOrWithoutOffload) {
  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  enum class Kernel { offload, refuses, none };
  struct Case {
    const char* what;
    Kernel kernel;
  };
  const Case cases[] = {{"segmentation offload", Kernel::offload},
                        {"the kernel refuses segmentation", Kernel::refuses},
                        {"no offload at all", Kernel::none}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto raw = bind(rtc::Address::v4(127, 0, 0, 1, 0)).value();
    const int fd = raw->native_handle();
    boost::system::error_code ec;
    const auto port = raw->local_endpoint(ec).port();
    auto sender =
        std::make_shared<DemuxSocket>(std::move(raw), rtc::Address::v4(127, 0, 0, 1, port), new_ice());
    auto receiver = loopback_socket();
    const bool had_offload = sender->udp_state().max_send_segments > 1;
    if (c.kernel == Kernel::refuses) {
      // A socket without UDP checksums may not send segmented datagrams.
      int one = 1;
      ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);
    }
    if (c.kernel == Kernel::none) sender->disable_offload();

    // 50 datagrams of 1,200 bytes and a short one, each marked with its
    // number: two runs, the second closed by the short datagram.
    constexpr std::size_t kSize = 1200;
    Bytes buffer;
    for (std::size_t i = 0; i < 50; ++i) buffer.insert(buffer.end(), kSize, static_cast<std::uint8_t>(i));
    buffer.insert(buffer.end(), 300, static_cast<std::uint8_t>(50));
    const std::vector<quic::Run> runs{{0, 44 * kSize, kSize}, {44 * kSize, 6 * kSize + 300, kSize}};
    auto sent = sender->try_send_runs(receiver->local(), buffer, runs);
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(*sent, buffer.size());
    if (c.kernel == Kernel::refuses) {
      EXPECT_EQ(sender->udp_state().max_send_segments, 1u) << "later sends go one by one";
    }
    if (c.kernel == Kernel::offload && had_offload) {
      EXPECT_GT(sender->udp_state().max_send_segments, 1u);
    }

    auto got = receive_n(*receiver, 51);
    ASSERT_EQ(got.size(), 51u);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, sender->local());
      EXPECT_EQ(got[i].second.size(), i == 50 ? 300u : kSize) << i;
      EXPECT_EQ(got[i].second.front(), i) << "in order";
      EXPECT_EQ(got[i].second.back(), i);
    }
  }
}

TEST(UdpBatchTest, StunAmongQuicDatagramsGoesToTheAgentAndTheRestKeepsItsOrder) {
  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  auto sender = loopback_socket();
  auto receiver = loopback_socket();
  auto wake = receiver->ice()->wake.subscribe();
  auto request = rtc::stun::binding_request(rtc::stun::random_transaction_id());
  const Bytes quic_a(1200, 0x41), quic_b(1200, 0x42), quic_c(1200, 0x43);
  for (const Bytes* d : {&quic_a, &quic_b}) ASSERT_TRUE(sender->try_send(receiver->local(), *d).value());
  ASSERT_TRUE(sender->try_send(receiver->local(), Bytes(request.begin(), request.end())).value());
  ASSERT_TRUE(sender->try_send(receiver->local(), quic_c).value());
  auto got = receive_n(*receiver, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, quic_a);
  EXPECT_EQ(got[1].second, quic_b);
  EXPECT_EQ(got[2].second, quic_c);
  EXPECT_TRUE(wake.has_changed()) << "the STUN message woke the ICE task";
}

// Two endpoints on loopback: the path carries more than QUIC's minimum, and
// path MTU discovery must find it once data flows.
TEST(PathMtuTest, PacketsGrowBeyondTheInitialSizeOnceDataFlows) {
  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  auto client_end = std::make_shared<Endpoint>(loopback_socket());
  auto server_end = std::make_shared<Endpoint>(loopback_socket());
  auto client_cert = PeerCertificate::generate().value();
  auto server_cert = PeerCertificate::generate().value();
  server_end->serve(server_cert, PinnedPeer{client_cert.fingerprint});
  auto client_driver = rt::spawn(rt::Runtime::current().ui(), client_end->drive());
  auto server_driver = rt::spawn(rt::Runtime::current().ui(), server_end->drive());
  auto connection =
      std::shared_ptr<Connection>(Connection::client(client_end->socket(), server_end->socket()->local(),
                                                     client_cert, PinnedPeer{server_cert.fingerprint})
                                      .value());
  client_end->attach(connection);
  connection->kick.notify();
  ASSERT_TRUE(rt::run_ui_until([&] { return connection->established() || connection->dead(); }, 5s));
  ASSERT_TRUE(connection->established()) << connection->error();
  EXPECT_EQ(connection->max_packet(), 1200u) << "nothing larger is proven yet";

  ASSERT_TRUE(connection->open_stream());
  connection->write(std::string(envelope::kPreface));
  connection->write(std::string(1 << 20, 'x'));
  rt::run_ui_until([&] { return connection->max_packet() > 1200 || connection->dead(); }, 5s);
  EXPECT_GT(connection->max_packet(), 1200u) << "a larger probe went out and was acknowledged";
  EXPECT_LE(connection->max_packet(), 1452u);
}

// A client connection towards a plain socket that never answers: enough to
// see what a closed connection does with the packets that still come.
TEST(ClosingTest, AClosedConnectionRepeatsItsCloseToLatePacketsAndSettlesLater) {
  rt::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  auto other = loopback_socket();
  auto endpoint = std::make_shared<Endpoint>(loopback_socket());
  auto driver = rt::spawn(rt::Runtime::current().ui(), endpoint->drive());
  auto own = PeerCertificate::generate().value();
  auto connection = std::shared_ptr<Connection>(
      Connection::client(endpoint->socket(), other->local(), own, PinnedPeer{}).value());
  endpoint->attach(connection);
  connection->kick.notify();

  auto next = [&]() -> std::optional<Bytes> {
    std::optional<Bytes> got;
    rt::run_ui_until(
        [&] {
          auto batch = other->receive();
          if (!batch.empty()) got = Bytes(batch.front().bytes.begin(), batch.front().bytes.end());
          return got.has_value();
        },
        2s);
    return got;
  };
  ASSERT_TRUE(next()) << "the first flight";
  while (other->receive().size() > 0) {
  }
  connection->close("done");
  auto close = next();
  ASSERT_TRUE(close);
  EXPECT_TRUE(connection->dead());
  EXPECT_FALSE(connection->finished()) << "closing lasts three probe timeouts";

  // The other side did not hear it and sends on: it hears the close again.
  ASSERT_TRUE(other->try_send(endpoint->socket()->local(), Bytes(60, 0x40)).value());
  auto again = next();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *close);

  // The pump waits at most a second per endpoint; the endpoint becomes idle
  // by itself once the closing period is over.
  auto capped = rt::block_on_ui(rt::timeout(kIdleWait, endpoint->wait_idle()));
  EXPECT_FALSE(capped) << "no packet sample yet: the closing period outlasts the cap";
  rt::block_on_ui(endpoint->wait_idle());
  EXPECT_TRUE(connection->finished());
}

}  // namespace
}  // namespace kestrune::transfer::quic
