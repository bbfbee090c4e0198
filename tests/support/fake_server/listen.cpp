// The fake server's I/O thread: the listening socket, telling TLS clients from
// plain ones, and the plain TCP wire.

#include "support/fake_server/connection.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <thread>

#include <fcntl.h>

namespace kestrune::testing::fake {
namespace {

using asio::use_awaitable;

class PlainWire final : public Wire {
 public:
  explicit PlainWire(tcp::socket socket) : socket_(std::move(socket)) {}

  bool tls() const override { return false; }
  asio::any_io_executor executor() override { return socket_.get_executor(); }

  void handshake(asio::const_buffer, IoHandler handler) override {
    asio::post(socket_.get_executor(), [handler = std::move(handler)]() mutable {
      std::move(handler)(beast::error_code{}, std::size_t{0});
    });
  }
  void read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void write_some(asio::const_buffer buffer, IoHandler handler) override {
    socket_.async_write_some(buffer, std::move(handler));
  }
  void teardown(beast::role_type role, DoneHandler handler) override {
    // Teardown posts its completion, which needs an executor that can be
    // required never to block; the erased handler's own executor cannot.
    beast::websocket::async_teardown(role, socket_,
                                     asio::bind_executor(socket_.get_executor(), std::move(handler)));
  }
  void cut() override {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
  }
  void reset() override {
    beast::error_code ignored;
    socket_.set_option(tcp::socket::linger(true, 0), ignored);
    socket_.close(ignored);
  }
  void close() override {
    beast::error_code ignored;
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
};

}  // namespace

std::shared_ptr<Wire> plain_wire(tcp::socket socket) {
  return std::make_shared<PlainWire>(std::move(socket));
}

struct ServerState::Loop {
  asio::io_context io{1};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
};

namespace {

asio::awaitable<void> serve_socket(ServerState& server, tcp::socket socket) {
  beast::flat_buffer buffer;
  const Transport transport = server.transport;
  bool tls_client = transport == Transport::Tls;
  if (transport == Transport::PlainAndTls) {
    beast::error_code ec;
    tls_client = co_await beast::async_detect_ssl(socket, buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
  std::shared_ptr<Wire> wire;
  if (tls_client) {
    std::shared_ptr<TlsContext> context;
    {
      std::lock_guard lock(server.mutex);
      context = server.tls;
    }
    wire = tls_wire(std::move(socket), std::move(context));
  } else {
    wire = plain_wire(std::move(socket));
  }
  co_await serve_connection(server, std::move(wire), std::move(buffer));
}

asio::awaitable<void> accept_loop(ServerState& server) {
  for (;;) {
    tcp::socket socket = co_await server.loop->acceptor->async_accept(use_awaitable);
    // Small answers go out at once instead of waiting for the client's delayed ACK.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(server.loop->io, serve_socket(server, std::move(socket)), asio::detached);
  }
}

}  // namespace

ServerState::ServerState(FakeServer::Options options)
    : transport(options.transport),
      keep_records(options.keep_records),
      certificate(options.certificate ? std::move(*options.certificate) : make_self_signed()),
      loop(std::make_unique<Loop>()) {
  tls = make_tls_context(certificate);
  routes.push_back(Route{"GET", "/health",
                         [status = options.health](const Request&) { return Reply::status_only(status); }});
  loop->acceptor.emplace(loop->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port));
  // Not handed to the processes the test starts (the web view's among them):
  // a child holding it would keep the port taken after the server stopped.
  ::fcntl(loop->acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
  port = loop->acceptor->local_endpoint().port();
  asio::co_spawn(loop->io, accept_loop(*this), asio::detached);
  loop->thread = std::thread([this] { loop->io.run(); });
}

ServerState::~ServerState() {
  loop->io.stop();
  loop->thread.join();
  loop->acceptor.reset();
  {
    std::lock_guard lock(mutex);
    links.clear();
  }
  // Destroys the suspended coroutines and with them the connections, while
  // the state they point to still exists.
  loop.reset();
}

void ServerState::post(std::function<void()> work) { asio::post(loop->io, std::move(work)); }

}  // namespace kestrune::testing::fake
