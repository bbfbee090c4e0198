// Websocket side of the fake server: handshake checks and refusals, pushed
// and recorded frames, pings, closes and dropped connections.

#include "clients.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// The return expression builds the server directly in the caller's variable, with no copy or move.
// Giving it a name first would require a type that can be moved.
FakeServer plain_server() {
  FakeServer::Options options;
  options.transport = Transport::Plain;
  return FakeServer(options);
}

// The event socket's own rule: the bearer must match, the install id be present.
WsEndpoint checking_bearer(const std::string& token) {
  WsEndpoint endpoint;
  // The token is captured by value because the check is stored in the endpoint and runs after this
  // function has returned. The bearer is tested first, so a handshake that lacks both headers gets
  // 401, not 400. An absent authorization header compares unequal and is refused the same way;
  // nullopt lets the handshake through.
  endpoint.check = [token](const Request& handshake) -> std::optional<Reply> {
    if (handshake.header("authorization") != "Bearer " + token) return Reply::text("bad token", 401);
    if (!handshake.header("x-kestrune-install")) return Reply::status_only(400);
    return std::nullopt;
  };
  endpoint.accept_headers = {{"x-kestrune-idle", "1"}};
  return endpoint;
}

TEST(FakeServerWebsocket, HandshakeCheckAcceptsOrRefuses) {
  struct Case {
    std::string name;
    Headers headers;
    std::optional<unsigned> refused_with;
  } cases[] = {
      {"right bearer", {{"authorization", "Bearer good"}, {"x-kestrune-install", "id-1"}}, std::nullopt},
      {"wrong bearer", {{"authorization", "Bearer old"}, {"x-kestrune-install", "id-1"}}, 401},
      {"no bearer", {{"x-kestrune-install", "id-1"}}, 401},
      {"no install id", {{"authorization", "Bearer good"}}, 400},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.websocket("/ws", checking_bearer("good"));
    WsClient client(server, "/ws", c.headers);
    EXPECT_EQ(client.refused_with(), c.refused_with) << c.name;
    auto handshake = server.wait_for_request("GET", "/ws");
    ASSERT_TRUE(handshake) << c.name << ": refused handshakes are recorded too";
    // A refused handshake must leave no connection behind, so only the accepted case goes on to
    // wait for one and to read the headers kept with it.
    if (c.refused_with) {
      EXPECT_TRUE(server.connections().empty()) << c.name;
    } else {
      EXPECT_EQ(client.handshake_header("x-kestrune-idle"), "1");
      auto connection = server.wait_for_connection("/ws");
      ASSERT_TRUE(connection) << c.name;
      EXPECT_EQ(connection->handshake.header("x-kestrune-install"), "id-1");
    }
  }
}

TEST(FakeServerWebsocket, UpgradeOnAnUnknownPathIsAnHttpAnswer) {
  FakeServer server;
  // The trailing star covers "/ws/transfer/t-1" but not "/ws/other", which therefore gets the
  // plain 404.
  server.websocket("/ws/transfer/*");
  WsClient unknown(server, "/ws/other");
  EXPECT_EQ(unknown.refused_with(), 404u);
  WsClient relay(server, "/ws/transfer/t-1");
  EXPECT_EQ(relay.refused_with(), std::nullopt);
  auto connection = server.wait_for_connection("/ws/transfer/t-1");
  ASSERT_TRUE(connection);
}

TEST(FakeServerWebsocket, OnOpenPushesAndBroadcastReachesEveryConnectionOnThePath) {
  FakeServer server = plain_server();
  WsEndpoint endpoint;
  // The callback needs the server it is registered on, so it holds a reference; the server must
  // stay in place for as long as the callback can run. The id names the connection that has just
  // opened.
  endpoint.on_open = [&server](ConnectionId id) { server.send_text(id, R"({"type":"ready"})"); };
  server.websocket("/ws", endpoint);
  server.websocket("/ws/dm");

  WsClient first(server, "/ws");
  WsClient second(server, "/ws");
  WsClient dm(server, "/ws/dm");
  // Reading both greetings first proves that the two "/ws" connections are open before broadcast()
  // counts its receivers. The "/ws/dm" endpoint sends no greeting, so the server's own record is
  // awaited instead.
  EXPECT_EQ(first.read(), R"({"type":"ready"})");
  EXPECT_EQ(second.read(), R"({"type":"ready"})");
  ASSERT_TRUE(server.wait_for_connection([](const WsConnection& c) { return c.path == "/ws/dm"; }));

  // The count covers the exact path only: two connections on "/ws", not the one on "/ws/dm". That
  // "dm only" is the first thing dm reads confirms that the broadcast passed it by.
  EXPECT_EQ(server.broadcast("/ws", "all"), 2u);
  EXPECT_TRUE(server.send_text(server.wait_for_connection("/ws/dm")->id, "dm only"));
  EXPECT_EQ(first.read(), "all");
  EXPECT_EQ(second.read(), "all");
  EXPECT_EQ(dm.read(), "dm only");
}

TEST(FakeServerWebsocket, PingsAreAnsweredOrIgnoredAndRecorded) {
  for (bool answer : {true, false}) {
    FakeServer server;
    WsEndpoint endpoint = echoing(server);
    endpoint.answer_pings = answer;
    server.websocket("/ws", endpoint);
    WsClient client(server, "/ws");

    client.ping("12345678");
    client.send_text("after");
    EXPECT_EQ(client.read(), "echo:after");  // a pong would come before the echo
    EXPECT_EQ(client.pongs_seen(), answer ? 1 : 0) << "answer " << answer;
    // Only one ping has been sent so far, so matching on the kind is enough; the frame also
    // supplies the connection id needed below.
    auto ping = server.wait_for_frame([](const Frame& f) { return f.kind == Frame::Kind::Ping; });
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->data, "12345678");

    // The switch also flips on an open connection.
    ASSERT_TRUE(server.set_answer_pings(ping->connection, !answer));
    client.ping("x");
    client.send_text("again");
    EXPECT_EQ(client.read(), "echo:again");
    // The total is 1 in both rounds. Starting with answers on, the first ping gets a pong and the
    // second none (1 + 0); starting with them off, it is the other way round (0 + 1).
    EXPECT_EQ(client.pongs_seen(), 1) << "answer " << answer;
  }
}

std::string letters(std::size_t size) {
  std::string text(size, 'a');
  // Cycling through the alphabet, rather than repeating one letter, makes lost or shifted bytes
  // visible. A size of 28 ends in "zab", and a size of 0 gives an empty string.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// Frame lengths above 125 move into extra header bytes. With pings ignored the
// server follows every frame header it sends, so a misread length would garble
// what comes after it; the long messages also take many reads and writes.
TEST(FakeServerWebsocket, MessagesOfEveryLengthCrossBothWays) {
  // The sizes sit on the edges of the websocket length field: up to 125 fits in the basic header,
  // up to 65,535 takes two more bytes, and anything longer takes eight. The echo adds the five
  // bytes of "echo:", so 120 comes back as exactly 125 and 65,530 as exactly 65,535.
  const std::size_t sizes[] = {0, 120, 125, 126, 65'530, 65'535, 65'536, 1'000'000};
  for (Transport transport : {Transport::Plain, Transport::Tls}) {
    const int mode = static_cast<int>(transport);
    FakeServer::Options options;
    options.transport = transport;
    FakeServer server(options);
    WsEndpoint endpoint = echoing(server);
    endpoint.answer_pings = false;
    server.websocket("/ws", endpoint);
    WsClient client(server, "/ws");
    auto connection = server.wait_for_connection("/ws");
    ASSERT_TRUE(connection) << mode;

    for (std::size_t size : sizes) {
      const std::string text = letters(size);
      client.send_text(text);
      // The echo is read before the push is sent, so the two replies for one size cannot change
      // places.
      std::optional<std::string> echo = client.read();
      ASSERT_TRUE(echo) << "size " << size << ", mode " << mode;
      // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not up to a million
      // letters.
      EXPECT_TRUE(*echo == "echo:" + text)
          << "echo of " << size << " came back as " << echo->size() << " bytes";
      ASSERT_TRUE(server.send_text(connection->id, text));
      std::optional<std::string> pushed = client.read();
      ASSERT_TRUE(pushed) << "size " << size << ", mode " << mode;
      EXPECT_TRUE(*pushed == text) << "push of " << size << " came as " << pushed->size() << " bytes";
    }
    // The text after the ping acts as a fence: once its echo arrives, the server has gone past the
    // ping, and a pong would already have been counted.
    client.ping("ignored");
    client.send_text("end");
    EXPECT_EQ(client.read(), "echo:end") << mode;
    EXPECT_EQ(client.pongs_seen(), 0) << mode;

    std::vector<std::size_t> recorded;
    const std::optional<WsConnection> record = server.connection(connection->id);
    // The record must hold exactly the texts the client sent, in order. Echoes and pushes would
    // add further sizes, and the ping is filtered out by its kind.
    for (const Frame& frame : record->frames) {
      if (frame.kind == Frame::Kind::Text) recorded.push_back(frame.data.size());
    }
    std::vector<std::size_t> expected(std::begin(sizes), std::end(sizes));
    // The closing "end" message is three bytes long.
    expected.push_back(3);
    EXPECT_EQ(recorded, expected) << mode;
  }
}

TEST(FakeServerWebsocket, ServerPingIsAnsweredByTheClient) {
  FakeServer server;
  server.websocket("/ws", echoing(server));
  WsClient client(server, "/ws");
  auto connection = server.wait_for_connection("/ws");
  ASSERT_TRUE(connection);
  ASSERT_TRUE(server.send_ping(connection->id, "abc"));
  client.send_text("x");  // the client reads, and so answers, while waiting for the echo
  EXPECT_EQ(client.read(), "echo:x");
  auto pong = server.wait_for_frame([](const Frame& f) { return f.kind == Frame::Kind::Pong; });
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->data, "abc");
}

TEST(FakeServerWebsocket, CloseWithACodeAfterQueuedFrames) {
  FakeServer server;
  server.websocket("/ws");
  WsClient client(server, "/ws");
  auto connection = server.wait_for_connection("/ws");
  ASSERT_TRUE(connection);
  // The text is queued before the close, and must still reach the client ahead of the close frame.
  server.send_text(connection->id, "last words");
  ASSERT_TRUE(server.close(connection->id, 4001, "session replaced"));
  EXPECT_EQ(client.read(), "last words");
  EXPECT_EQ(client.read(), std::nullopt);
  // The code is looked at only after read() has returned nullopt, when the client has reached the
  // end of the stream.
  EXPECT_EQ(client.close_code(), 4001u);
  EXPECT_TRUE(server.wait_for_close(connection->id));
}

TEST(FakeServerWebsocket, DropCutsWithoutACloseFrame) {
  FakeServer server = plain_server();
  server.websocket("/ws");
  WsClient client(server, "/ws");
  auto connection = server.wait_for_connection("/ws");
  ASSERT_TRUE(connection);
  server.send_text(connection->id, "before");
  ASSERT_TRUE(server.drop(connection->id));
  // Text queued before the drop is still expected to arrive; what is missing afterwards is the
  // close handshake.
  EXPECT_EQ(client.read(), "before");
  EXPECT_EQ(client.read(), std::nullopt);
  // Zero on the client means that no close frame came. The server's record, which can still be
  // looked up after the end, has no code either.
  EXPECT_EQ(client.close_code(), 0u);
  EXPECT_TRUE(server.wait_for_close(connection->id));
  EXPECT_EQ(server.connection(connection->id)->close_code, std::nullopt);
  // Sending to a connection that has ended is reported by the return value.
  EXPECT_FALSE(server.send_text(connection->id, "after"));
}

TEST(FakeServerWebsocket, ThrowingCallbackEndsOnlyItsConnection) {
  FakeServer server;
  WsEndpoint endpoint;
  // The exception leaves a callback run by the server. It may cost this connection, but the server
  // must go on, which the /health call at the end confirms.
  endpoint.on_text = [](ConnectionId, const std::string&) { throw std::runtime_error("scripted failure"); };
  server.websocket("/ws", endpoint);
  WsClient client(server, "/ws");
  auto connection = server.wait_for_connection("/ws");
  ASSERT_TRUE(connection);
  client.send_text("boom");
  EXPECT_EQ(client.read(), std::nullopt);
  EXPECT_TRUE(server.wait_for_close(connection->id));
  EXPECT_EQ(perform(trusting(server, "/health")).status, 200);
}

TEST(FakeServerWebsocket, DropAllEndsEveryConnection) {
  FakeServer server;
  server.websocket("/ws");
  WsClient first(server, "/ws");
  WsClient second(server, "/ws");
  ASSERT_TRUE(server.wait_for_connection([](const WsConnection& c) { return c.id > 0 && c.path == "/ws"; }));
  ASSERT_TRUE(server.wait_for_request([](const Request& r) { return r.index == 1; }));
  server.drop_all();
  EXPECT_EQ(first.read(), std::nullopt);
  EXPECT_EQ(second.read(), std::nullopt);
  // The clients have seen the end by now; this checks the server's side, one connection id at a
  // time.
  for (const auto& connection : server.connections()) EXPECT_TRUE(server.wait_for_close(connection.id));
}

}  // namespace
}  // namespace kestrune::testing
