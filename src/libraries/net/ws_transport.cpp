#include "net/ws_transport.hpp"

#include "net/ws_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace kestrune::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// `Stream` is beast::tcp_stream or an ssl_stream over one.
template <class Stream>
class StreamTransport final : public Transport {
 public:
  template <class... Args>
  explicit StreamTransport(const asio::any_io_executor& executor, Args&&... args)
      : executor_(executor), stream_(executor, std::forward<Args>(args)...) {}

  asio::awaitable<std::optional<std::string>> connect(tcp::resolver::results_type endpoints,
                                                      const WsRequest& request) override {
    auto& tcp_layer = beast::get_lowest_layer(stream_);
    tcp_layer.expires_after(kOpenTimeout);
    auto [cec, endpoint] = co_await tcp_layer.async_connect(endpoints, awaitable_tuple);
    (void)endpoint;
    if (cec) co_return fmt::format("error connecting to {}: {}", request.url, cec.message());
    // Messages go out as several TLS records; with Nagle each small one
    // waited for the server's delayed acknowledgement.
    boost::system::error_code ignored;
    tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      if (!is_ip_literal(request.host))
        SSL_set_tlsext_host_name(stream_.native_handle(), request.host.c_str());
      auto [hec] = co_await stream_.async_handshake(asio::ssl::stream_base::client, awaitable_tuple);
      if (hec) co_return fmt::format("TLS handshake with {} failed: {}", request.url, hec.message());
    }
    tcp_layer.expires_never();
    co_return std::nullopt;
  }

  std::optional<std::string> adopt(int native) override {
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      (void)native;
      return "an accepted connection is served in plain TCP only";
    } else {
      boost::system::error_code ec;
      stream_.socket().assign(tcp::v4(), native, ec);
      if (ec) return ec.message();
      return std::nullopt;
    }
  }

  // The handlers are bound to the stream's strand, where the websocket's
  // operations run anyway: an erased handler's own executor cannot be asked
  // for the never-blocking posts these operations make.
  void read_some(ReadBuffers buffers, IoHandler handler) override {
    stream_.async_read_some(buffers, asio::bind_executor(executor_, std::move(handler)));
  }
  void write_some(WriteBuffers buffers, IoHandler handler) override {
    stream_.async_write_some(buffers, asio::bind_executor(executor_, std::move(handler)));
  }
  void teardown(beast::role_type role, DoneHandler handler) override {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      beast::async_teardown(role, stream_, asio::bind_executor(executor_, std::move(handler)));
    } else {
      // Beast's own TLS teardown, through the stream's public calls: clang
      // takes ssl_stream's friend declaration of it and its definition for
      // two candidates. The TLS close comes first, then the TCP teardown;
      // the first error is the one reported. Data the other side still sent
      // after our close is no error of the close: when the socket hangs up on
      // a message it refuses, the rest of that message is still coming, and
      // reporting it would hide why the socket hung up.
      stream_.async_shutdown(asio::bind_executor(
          executor_,
          [this, role, handler = std::move(handler)](boost::system::error_code shutdown_ec) mutable {
            if (shutdown_ec.category() == asio::error::get_ssl_category() &&
                ERR_GET_REASON(static_cast<unsigned long>(shutdown_ec.value())) ==
                    SSL_R_APPLICATION_DATA_AFTER_CLOSE_NOTIFY)
              shutdown_ec = {};
            beast::async_teardown(role, stream_.next_layer(),
                                  asio::bind_executor(executor_, [shutdown_ec, handler = std::move(handler)](
                                                                     boost::system::error_code ec) mutable {
                                    std::move(handler)(shutdown_ec ? shutdown_ec : ec);
                                  }));
          }));
    }
  }
  void close() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  asio::any_io_executor executor_;
  Stream stream_;
};

// Keeps the TLS context alive as long as the stream that refers to it.
class TlsTransport final : public Transport {
 public:
  TlsTransport(const asio::any_io_executor& executor, std::shared_ptr<asio::ssl::context> context)
      : context_(std::move(context)), inner_(executor, *context_) {}
  asio::awaitable<std::optional<std::string>> connect(tcp::resolver::results_type endpoints,
                                                      const WsRequest& request) override {
    return inner_.connect(std::move(endpoints), request);
  }
  std::optional<std::string> adopt(int native) override { return inner_.adopt(native); }
  void read_some(ReadBuffers buffers, IoHandler handler) override {
    inner_.read_some(buffers, std::move(handler));
  }
  void write_some(WriteBuffers buffers, IoHandler handler) override {
    inner_.write_some(buffers, std::move(handler));
  }
  void teardown(beast::role_type role, DoneHandler handler) override {
    inner_.teardown(role, std::move(handler));
  }
  void close() override { inner_.close(); }

 private:
  std::shared_ptr<asio::ssl::context> context_;
  StreamTransport<beast::ssl_stream<beast::tcp_stream>> inner_;
};

}  // namespace

std::unique_ptr<Transport> make_transport(const asio::any_io_executor& executor,
                                          const WsConnector& connector) {
  if (connector.is_plain()) return std::make_unique<StreamTransport<beast::tcp_stream>>(executor);
  return std::make_unique<TlsTransport>(executor, connector.tls);
}

}  // namespace kestrune::net::detail
