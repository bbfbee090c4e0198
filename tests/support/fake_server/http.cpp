// The HTTP side of a fake server connection: the TLS handshake when there is
// one, reading requests, answering them as their Reply says, and handing an
// accepted websocket upgrade on.

#include "support/fake_server/connection.hpp"

#include <fmt/format.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <exception>
#include <string_view>

#include "base/error.hpp"

namespace kestrune::testing::fake {
namespace {

using asio::use_awaitable;

// Each accepted connection gets an id and a place in the server's link table, then one coroutine
// runs its whole life: read a request, record it, answer it, read the next. Requests on one
// connection are therefore answered strictly in order, and a held or delayed reply stalls only its
// own connection. The result of write_reply decides whether the loop goes on; an accepted upgrade
// leaves the loop for good. Errors surface as exceptions that serve_connection swallows before it
// unlinks the connection and records it closed.
constexpr std::size_t kBodyLimit = 256u << 20;  // uploads in tests stay far below

std::string format_head(const Reply& reply, bool with_body, bool keep_alive) {
  std::string_view reason = base::reason_phrase(static_cast<int>(reply.status));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason.empty() ? "Unknown" : reason);
  if (!reply.content_type.empty()) head += fmt::format("Content-Type: {}\r\n", reply.content_type);
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (with_body) {
    head += reply.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                          : fmt::format("Content-Length: {}\r\n", reply.body.size());
  }
  if (!keep_alive) head += "Connection: close\r\n";
  return head + "\r\n";
}

// Splits the target at the first "?": "/a?b=1" gives path "/a" and query "b=1". Without one, find
// returns npos, so substr keeps the whole target as the path and the query stays empty.
Request to_record(const HttpRequest& message, bool tls) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  request.body = message.body();
  request.tls = tls;
  return request;
}

// One accepted TCP connection: HTTP requests first, a websocket after an
// accepted upgrade. The wire stays put for the connection's life; the
// websocket takes over the stream handle on it.
class Connection final : public Link {
 public:
  Connection(ServerState& server, ConnectionId id, std::shared_ptr<Wire> wire, beast::flat_buffer buffer)
      : server_(server), id_(id), wire_(std::move(wire)), stream_(wire_), buffer_(std::move(buffer)) {}

  asio::awaitable<void> serve() {
    if (wire_->tls()) {
      // The buffer may already hold the client's first TLS bytes. What the handshake used is
      // consumed, or the HTTP parser would read it as a request.
      std::size_t used = co_await stream_.async_handshake(buffer_.data(), use_awaitable);
      buffer_.consume(used);
    }
    for (;;) {
      // A parser serves a single message, so each round makes a new one. The buffer outlives it
      // and keeps bytes read beyond this request for the next round.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      // The header is read on its own because a client that sent "Expect: 100-continue" may hold
      // its body back until the interim answer arrives.
      co_await http::async_read_header(stream_, buffer_, parser, use_awaitable);
      if (boost::algorithm::iequals(parser.get()[http::field::expect], "100-continue")) {
        co_await asio::async_write(stream_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                                   use_awaitable);
      }
      if (!parser.is_done()) co_await http::async_read(stream_, buffer_, parser, use_awaitable);
      HttpRequest message = parser.release();
      const Request request = server_.record_request(to_record(message, wire_->tls()));
      if (beast::websocket::is_upgrade(message)) {
        // An upgrade on a path without an endpoint falls through and is answered by the routes
        // like any other request.
        if (auto endpoint = server_.endpoint_for(request.path)) {
          if (endpoint->check) {
            if (std::optional<Reply> refusal = endpoint->check(request)) {
              co_await write_reply(*refusal, false, false);
              cut();
              co_return;
            }
          }
          // The websocket gets a copy of the stream handle on the same wire, so cut() and reset()
          // still act on the connection after the upgrade.
          websocket_ = make_websocket(server_, id_, stream_, answer_pings, unsent);
          co_await websocket_->run(std::move(message), request, std::move(*endpoint));
          co_return;
        }
      }
      const Reply reply = server_.answer(request);
      if (!co_await write_reply(reply, message.method() == http::verb::head, message.keep_alive())) co_return;
    }
  }

  void push(Outgoing out) override {
    // Frames are only posted to connections recorded as open websockets.
    if (websocket_) websocket_->push(std::move(out));
  }

  void cut() override { wire_->cut(); }
  void reset() override { wire_->reset(); }

 private:
  // Sends `reply`; false when the connection must end afterwards.
  asio::awaitable<bool> write_reply(const Reply& reply, bool head_only, bool keep_alive) {
    auto executor = co_await asio::this_coro::executor;
    // Waiting on a timer suspends only this coroutine, leaving the I/O thread free. The delay
    // below starts once the hold is released.
    while (reply.held && reply.held()) {
      asio::steady_timer timer(executor, std::chrono::milliseconds(1));
      co_await timer.async_wait(use_awaitable);
    }
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(executor, reply.delay);
      co_await timer.async_wait(use_awaitable);
    }
    if (reply.reset) {
      reset();
      co_return false;
    }
    // These statuses carry no body, so the head announces no length and reply.body is ignored.
    const bool has_body = reply.status >= 200 && reply.status != 204 && reply.status != 304;
    co_await asio::async_write(stream_, asio::buffer(format_head(reply, has_body, keep_alive)),
                               use_awaitable);
    if (!has_body || head_only) co_return keep_alive;

    const std::string_view body = reply.body;
    // A cut_after beyond the body is clamped to its size, which means no cut at all.
    const std::size_t limit = std::min(reply.cut_after.value_or(body.size()), body.size());
    const std::size_t slice = reply.chunk_size > 0 ? reply.chunk_size : std::max<std::size_t>(body.size(), 1);
    for (std::size_t sent = 0; sent < limit;) {
      if (sent > 0 && reply.chunk_interval.count() > 0) {
        asio::steady_timer timer(executor, reply.chunk_interval);
        co_await timer.async_wait(use_awaitable);
      }
      // `size` is what the chunk announces, `take` what is really sent. With a chunked 10-byte
      // body, chunk_size 4 and cut_after 6, the second round announces 4 but sends 2 without the
      // closing CRLF, so the client sees a chunk broken off midway.
      const std::size_t size = std::min(slice, body.size() - sent);
      const std::size_t take = std::min(size, limit - sent);
      std::string out = reply.chunked ? fmt::format("{:x}\r\n", size) : std::string();
      out += body.substr(sent, take);
      if (reply.chunked && take == size) out += "\r\n";
      co_await asio::async_write(stream_, asio::buffer(out), use_awaitable);
      sent += take;
    }
    if (limit < body.size()) {
      cut();
      co_return false;
    }
    if (reply.chunked)
      co_await asio::async_write(stream_, asio::buffer(std::string_view("0\r\n\r\n")), use_awaitable);
    co_return keep_alive;
  }

  ServerState& server_;
  const ConnectionId id_;
  // Must stay declared before stream_, which the constructor builds from it.
  std::shared_ptr<Wire> wire_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Websocket> websocket_;
};

}  // namespace

asio::awaitable<void> serve_connection(ServerState& server, std::shared_ptr<Wire> wire,
                                       beast::flat_buffer buffer) {
  ConnectionId id = 0;
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(server.mutex);
    id = server.next_id++;
    connection = std::make_shared<Connection>(server, id, std::move(wire), std::move(buffer));
    server.links.emplace(id, connection);
  }
  try {
    co_await connection->serve();
  } catch (const std::exception&) {
    // The client went away, spoke something else or a callback threw; each ends this connection.
  }
  {
    std::lock_guard lock(server.mutex);
    server.links.erase(id);
  }
  server.record_closed(id);
}

}  // namespace kestrune::testing::fake
