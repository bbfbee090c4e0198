/*
 * Runs the client WebSocket against an in-process fake server, once over plain transport and once
 * over TLS. The fixture prepares a private config directory, a runtime and the server, then
 * registers the server's address so that the chosen transport is accepted. Each test sets up an
 * endpoint, opens a socket through the blocking helpers and compares what the two ends saw.
 * Together they cover frames, refused handshakes, closing from either side, message limits and
 * backpressure.
 */
#include "session/ws_socket.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"

namespace kestrune::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Transport;

// Member order matters here: the directory exists before the environment variable that names it,
// and the server is built last and so destroyed first, while the runtime is still there.
class WsSocket : public ::testing::TestWithParam<Transport> {
 protected:
  // Runs after the members are built, so the reload happens with the config directory already
  // pointing at the temporary one. The entry for this server is added after the reload: a pinned
  // fingerprint for TLS, a plain-HTTP permission otherwise.
  void SetUp() override {
    tls::reload_registry();
    if (GetParam() == Transport::Tls)
      ASSERT_TRUE(tls::pin_if_unknown(server.address(), server.fingerprint()));
    else
      tls::registry()->plain_http.insert(server.address());
  }

  // Builds the URL with the scheme that matches the transport and adds a bearer token, which the
  // first test looks for on the server's side of the handshake.
  net::WsRequest request(std::string path = "/ws") {
    const std::string scheme = GetParam() == Transport::Tls ? "wss://" : "ws://";
    auto r = net::make_ws_request(scheme + server.address() + path).value();
    EXPECT_TRUE(r.set_header("authorization", "Bearer tok"));
    return r;
  }
  std::expected<Socket, OpenError> open_now(net::WsRequest r) {
    return rt::block_on_ui(open(std::move(r), tls::ws_connector(server.address())));
  }
  // Blocks until the next frame, or gives an empty optional once the frames have ended. The lambda
  // takes the socket as a parameter instead of capturing it, so the reference lives in the
  // coroutine's own frame.
  std::optional<Frame> next_of(Socket& s) {
    return rt::block_on_ui(
        [](Socket& sock) -> rt::Task<std::optional<Frame>> { co_return co_await sock.next(); }(s));
  }

  testing::TempDir dir;
  testing::ScopedEnv env{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  rt::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
  // Called while the server member is being initialised; this works because GetParam is static and
  // the parameter is set before the fixture is constructed.
  static FakeServer::Options options() {
    FakeServer::Options o;
    o.transport = GetParam();
    return o;
  }
  FakeServer server{options()};
};

TEST_P(WsSocket, CarriesFramesBothWaysWithTheRequestHeaders) {
  testing::WsEndpoint endpoint;
  endpoint.accept_headers = {{"x-kestrune-idle", "1"}};
  server.websocket("/ws", endpoint);
  auto socket = open_now(request());
  ASSERT_TRUE(socket) << socket.error().text;
  auto conn = server.wait_for_connection("/ws");
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->handshake.header("authorization"), "Bearer tok");
  bool idle_header = false;
  for (const auto& [name, value] : socket->answer_headers()) idle_header |= name == "x-kestrune-idle";
  EXPECT_TRUE(idle_header);

  // All three are sent before anything is read, so the reads below also check that order is kept
  // across frame kinds.
  server.send_text(conn->id, R"({"event":"x"})");
  server.send_binary(conn->id, "bin");
  server.send_ping(conn->id, "abc");
  auto text = next_of(*socket);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, Frame::Kind::Text);
  EXPECT_EQ(text->data, R"({"event":"x"})");
  auto binary = next_of(*socket);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->kind, Frame::Kind::Binary);
  auto ping = next_of(*socket);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->kind, Frame::Kind::Ping);
  EXPECT_EQ(ping->data, "abc");
  // The test sends no pong itself: the client side answers the ping with the same payload, and
  // still hands the ping to the reader.
  EXPECT_TRUE(server.wait_for_frame(
      [](const auto& f) { return f.kind == testing::Frame::Kind::Pong && f.data == "abc"; }));

  EXPECT_TRUE(rt::block_on_ui(socket->send_text("hello")));
  EXPECT_TRUE(server.wait_for_frame([](const auto& f) { return f.data == "hello"; }));
  // The length is given explicitly because the payload starts with a NUL byte; built from the bare
  // literal, the string would be empty.
  EXPECT_TRUE(rt::block_on_ui(socket->send_ping(std::string("\0\0\0\0\0\0\0\x07", 8))));
  auto pong = next_of(*socket);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->kind, Frame::Kind::Pong);
  EXPECT_EQ(pong->data.size(), 8u);
}

TEST_P(WsSocket, ARefusedHandshakeReportsItsStatus) {
  testing::WsEndpoint endpoint;
  endpoint.check = [](const testing::Request&) { return testing::Reply::status_only(401); };
  server.websocket("/ws", endpoint);
  auto socket = open_now(request());
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().status, 401u);
}

TEST_P(WsSocket, APathWithoutWebsocketIsRefusedWithItsStatus) {
  // No endpoint is registered in this test, so the server answers 404 and the error text carries
  // the status with its reason phrase.
  auto socket = open_now(request("/nothing-here"));
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().status, 404u);
  EXPECT_EQ(socket.error().text, "HTTP error: 404 Not Found");
}

TEST_P(WsSocket, TheEndOfTheConnectionEndsTheFramesAndFailsSends) {
  server.websocket("/ws");
  auto socket = open_now(request());
  ASSERT_TRUE(socket);
  auto conn = server.wait_for_connection("/ws");
  server.close(conn->id, 1000);
  std::optional<Frame> frame;
  // Skips control frames until the frames end. Stopping at a text frame as well makes an
  // unexpected message fail the check below instead of being passed over.
  do {
    frame = next_of(*socket);
  } while (frame && frame->kind != Frame::Kind::Text);  // the close frame itself may show first
  EXPECT_FALSE(frame);
  EXPECT_EQ(socket->end(), net::End::Closed);
  EXPECT_FALSE(rt::block_on_ui(socket->send_text("late")));
}

TEST_P(WsSocket, ACloseFromTheClientEndsWithTheClosingHandshake) {
  server.websocket("/ws");
  auto socket = open_now(request());
  ASSERT_TRUE(socket);
  auto conn = server.wait_for_connection("/ws");
  ASSERT_TRUE(conn);
  EXPECT_TRUE(rt::block_on_ui(socket->send_close()));
  EXPECT_TRUE(server.wait_for_close(conn->id));
  std::optional<Frame> frame;
  do {
    frame = next_of(*socket);
  } while (frame && frame->kind != Frame::Kind::Text);
  EXPECT_FALSE(frame);
  EXPECT_FALSE(rt::block_on_ui(socket->send_text("after the close")));
}

TEST_P(WsSocket, DroppingTheSocketClosesTheConnection) {
  server.websocket("/ws");
  auto socket = open_now(request());
  ASSERT_TRUE(socket);
  auto conn = server.wait_for_connection("/ws");
  { auto gone = std::move(*socket); }
  // The inner block moved the connection into a local and destroyed it, while the moved-from
  // socket is still alive here; the close must therefore come from the new owner.
  EXPECT_TRUE(server.wait_for_close(conn->id));
}

// What the other side sends past the socket's limits or against the protocol
// ends the connection, and the socket says which it was.
struct RefusedCase {
  const char* name;
  net::Limits limits;
  std::string last;                   // sent as text after "small"
  std::optional<std::string> passes;  // sent before it, arrives whole
  net::End end;
};

TEST_P(WsSocket, AMessageOverTheLimitOrAgainstTheProtocolEndsTheConnectionAndSaysWhy) {
  // The limit is inclusive: with max_message at 1000, a text of 1000 bytes arrives whole and one
  // of 1001 ends the connection. In the last case, 0xff is a byte that can never occur in UTF-8.
  const std::vector<RefusedCase> cases = {
      {"over the default limit",
       {},
       std::string(kMaxMessageBytes + 1, 'x'),
       std::nullopt,
       net::End::Oversize},
      {"over a socket's own limit",
       {.max_message = 1000, .max_queued = 1000},
       std::string(1001, 'x'),
       std::string(1000, 'y'),
       net::End::Oversize},
      {"text that is not UTF-8", {}, std::string("\xff\xfe", 2), std::nullopt, net::End::Malformed},
  };
  testing::WsEndpoint endpoint;
  server.websocket("/ws", endpoint);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = rt::block_on_ui(open(request(), tls::ws_connector(server.address()), c.limits));
    ASSERT_TRUE(socket);
    // Every case connects to the same path, so the connection is picked by being open. The wait
    // for the close at the end of each round keeps the previous one from matching.
    auto conn = server.wait_for_connection([](const testing::WsConnection& w) { return w.open; });
    ASSERT_TRUE(conn);
    server.send_text(conn->id, "small");
    if (c.passes) server.send_text(conn->id, *c.passes);
    server.send_text(conn->id, c.last);
    auto first = next_of(*socket);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, "small");
    if (c.passes) {
      auto passed = next_of(*socket);
      ASSERT_TRUE(passed);
      EXPECT_EQ(passed->data, *c.passes);
    }
    std::optional<Frame> frame;
    do {
      frame = next_of(*socket);
    } while (frame && frame->kind != Frame::Kind::Text);
    EXPECT_FALSE(frame);
    EXPECT_EQ(socket->end(), c.end);
    EXPECT_TRUE(server.wait_for_close(conn->id));
  }
}

// A consumer that stops taking frames stops the reading: the server's
// messages wait on its side, and all of them arrive whole and in order once
// the consumer goes on.
TEST_P(WsSocket, AConsumerThatFallsBehindHoldsTheServerBack) {
  server.websocket("/ws");
  auto socket = open_now(request());
  ASSERT_TRUE(socket);
  auto conn = server.wait_for_connection("/ws");
  constexpr std::size_t kMessages = 64;
  constexpr std::size_t kSize = 1024 * 1024;
  for (std::size_t i = 0; i < kMessages; ++i)
    server.send_binary(conn->id, std::string(kSize, static_cast<char>('a' + i % 26)));

  // Wait until the server can write no more.
  std::size_t unsent = server.unsent_bytes(conn->id);
  // Counts consecutive equal samples and starts over on any change, so the backlog has to stay the
  // same for five samples, about half a second.
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(100ms);
    const std::size_t now = server.unsent_bytes(conn->id);
    still = now == unsent ? still + 1 : 0;
    unsent = now;
  }
  // What the client may hold: its read-ahead, one message being read and the
  // kernel's socket buffers on both sides.
  const std::size_t client_side = kMaxQueuedBytes + kSize + 24 * 1024 * 1024;
  // 64 MiB are sent and 25 MiB plus kMaxQueuedBytes may have left the server, so more than 39 MiB
  // less kMaxQueuedBytes must remain. The arithmetic is unsigned: raising kMaxQueuedBytes past 39
  // MiB would make it wrap, and needs more messages here.
  EXPECT_GT(unsent, kMessages * kSize - client_side);

  for (std::size_t i = 0; i < kMessages; ++i) {
    auto frame = next_of(*socket);
    ASSERT_TRUE(frame) << i;
    ASSERT_EQ(frame->kind, Frame::Kind::Binary);
    ASSERT_EQ(frame->data, std::string(kSize, static_cast<char>('a' + i % 26))) << i;
  }
  // With every message taken, the backlog held on the server must have drained completely.
  EXPECT_EQ(server.unsent_bytes(conn->id), 0u);
}

// The generator gives readable test name suffixes in place of the default index; they must stay
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Transports, WsSocket, ::testing::Values(Transport::Plain, Transport::Tls),
                         [](const auto& info) { return info.param == Transport::Tls ? "Tls" : "Plain"; });

}  // namespace
}  // namespace kestrune::session
