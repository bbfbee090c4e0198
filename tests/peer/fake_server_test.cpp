// The fake chat server seen from independent clients: libcurl for HTTP(S)
// and Beast's websocket client.

#include "support/fake_server.hpp"
#include "clients.hpp"

#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeServerHttps, ServesARouteAndRecordsTheRequest) {
  FakeServer server;
  // The route names only the path, so the call's "?limit=50" does not keep it from matching. The
  // handler puts the request body in unquoted, which makes it a nested JSON object in the answer.
  server.route("POST", "/api/v1/channels/*/messages",
               [](const Request& request) { return Reply::json(R"({"echo":)" + request.body + "}", 201); });

  HttpCall call = trusting(server, "/api/v1/channels/c1/messages?limit=50");
  call.method = "POST";
  call.body = R"({"content":"hi"})";
  call.headers = {"authorization: Bearer tok", "content-type: application/json"};
  HttpResult result = perform(call);

  ASSERT_EQ(result.code, CURLE_OK) << result.error;
  EXPECT_EQ(result.status, 201);
  EXPECT_EQ(result.body, R"({"echo":{"content":"hi"}})");

  auto recorded = server.wait_for_request("POST", "/api/v1/channels/c1/messages");
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->tls);
  EXPECT_EQ(recorded->query, "limit=50");
  // Sent as "authorization" and looked up capitalised, so this also checks that header names match
  // without regard to case.
  EXPECT_EQ(recorded->header("Authorization"), "Bearer tok");
  EXPECT_EQ(recorded->body, R"({"content":"hi"})");
}

TEST(FakeServerWebsocket, PushesAndRecordsFramesOverTls) {
  FakeServer server;
  server.websocket("/ws", echoing(server));

  WsClient client(server, "/ws", {{"authorization", "Bearer tok"}});
  auto connection = server.wait_for_connection("/ws");
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->handshake.header("authorization"), "Bearer tok");

  // The push comes before the client has sent anything, so the first read can only be this text
  // and not an echo.
  ASSERT_TRUE(server.send_text(connection->id, R"({"type":"hello"})"));
  EXPECT_EQ(client.read(), R"({"type":"hello"})");

  client.send_text("typing");
  EXPECT_EQ(client.read(), "echo:typing");
  auto frame = server.wait_for_frame([](const Frame& f) { return f.kind == Frame::Kind::Text; });
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->data, "typing");
  EXPECT_EQ(frame->connection, connection->id);

  // 4000 lies in the range the websocket protocol leaves to applications. Waiting for the close
  // comes before the checks on the recorded code and on the refused late send.
  client.close(4000);
  EXPECT_TRUE(server.wait_for_close(connection->id));
  EXPECT_EQ(server.connection(connection->id)->close_code, 4000u);
  EXPECT_FALSE(server.send_text(connection->id, "too late"));
}

}  // namespace
}  // namespace kestrune::testing
