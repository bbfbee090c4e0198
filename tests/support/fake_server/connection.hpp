#pragma once
// How the fake server's I/O units hand a connection on: listen.cpp accepts it
// and picks the wire, http.cpp serves requests on it, websocket.cpp takes over
// after an accepted upgrade.

#include "support/fake_server/state.hpp"
#include "support/fake_server/stream.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <memory>

namespace kestrune::testing::fake {

namespace http = beast::http;
using HttpRequest = http::request<http::string_body>;

// Registers a connection on `wire`, whose first bytes may already sit in
// `buffer`, serves it until it ends, then records it closed.
asio::awaitable<void> serve_connection(ServerState& server, std::shared_ptr<Wire> wire,
                                       beast::flat_buffer buffer);

// A connection after its upgrade was accepted.
class Websocket {
 public:
  virtual ~Websocket() = default;
  // Answers the upgrade `message`, then records and dispatches frames until
  // the connection ends.
  virtual asio::awaitable<void> run(HttpRequest message, Request request, WsEndpoint endpoint) = 0;
  // Queues a frame (or a drop) behind the ones still going out.
  virtual void push(Outgoing out) = 0;
};

[[nodiscard]] std::shared_ptr<Websocket> make_websocket(ServerState& server, ConnectionId id, Stream stream,
                                                        std::shared_ptr<std::atomic<bool>> answer_pings,
                                                        std::shared_ptr<std::atomic<std::size_t>> unsent);

}  // namespace kestrune::testing::fake
