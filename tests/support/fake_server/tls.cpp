// The fake server's TLS: the context that serves its certificate and the TLS
// wire. The only unit that instantiates OpenSSL stream operations, once each.

#include "support/fake_server/state.hpp"
#include "support/fake_server/stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace kestrune::testing::fake {

// The generic tls_server method leaves the protocol version to negotiation, so the lower limit
// comes from the options set in make_tls_context.
struct TlsContext {
  asio::ssl::context context{asio::ssl::context::tls_server};
};

std::shared_ptr<TlsContext> make_tls_context(const Certificate& certificate) {
  auto tls = std::make_shared<TlsContext>();
  auto& context = tls->context;
  // With these versions ruled out, TLS 1.2 is the oldest a client can negotiate.
  context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1);
  // These loaders throw on failure, so malformed PEM text surfaces when the context is made and
  // not later as a puzzling handshake error.
  context.use_certificate_chain(asio::buffer(certificate.certificate_pem));
  context.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
  return tls;
}

namespace {

class TlsWire final : public Wire {
 public:
  // stream_ is built from context_->context, so context_ has to stay declared before stream_:
  // members are initialised in declaration order and destroyed in reverse.
  TlsWire(tcp::socket socket, std::shared_ptr<TlsContext> context)
      : context_(std::move(context)), stream_(std::move(socket), context_->context) {}

  bool tls() const override { return true; }
  asio::any_io_executor executor() override { return stream_.get_executor(); }

  // already_read holds bytes of the client's hello that were taken off the socket before TLS
  // began; OpenSSL gets them first and then reads on. The buffer isn't owned here, so its memory
  // must last until the handler runs.
  void handshake(asio::const_buffer already_read, IoHandler handler) override {
    stream_.async_handshake(asio::ssl::stream_base::server, already_read, std::move(handler));
  }
  void read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    stream_.async_read_some(buffer, std::move(handler));
  }
  void write_some(asio::const_buffer buffer, IoHandler handler) override {
    stream_.async_write_some(buffer, std::move(handler));
  }
  void teardown(beast::role_type role, DoneHandler handler) override {
    // close_notify, then the TCP teardown; see PlainWire for the executor.
    beast::async_teardown(role, stream_, asio::bind_executor(stream_.get_executor(), std::move(handler)));
  }
  // Shuts down TCP underneath TLS, so the client sees the stream end without a close_notify. The
  // descriptor stays open, unlike in close.
  void cut() override {
    beast::error_code ignored;
    stream_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  }
  // Zero linger turns the following close into a TCP RST and discards unsent data, so the option
  // has to be set before closing.
  void reset() override {
    beast::error_code ignored;
    stream_.next_layer().set_option(tcp::socket::linger(true, 0), ignored);
    stream_.next_layer().close(ignored);
  }
  void close() override {
    beast::error_code ignored;
    stream_.next_layer().close(ignored);
  }

 private:
  // Kept alive for the handshake, even after set_certificate replaced it.
  std::shared_ptr<TlsContext> context_;
  asio::ssl::stream<tcp::socket> stream_;
};

}  // namespace

std::shared_ptr<Wire> tls_wire(tcp::socket socket, std::shared_ptr<TlsContext> context) {
  return std::make_shared<TlsWire>(std::move(socket), std::move(context));
}

}  // namespace kestrune::testing::fake
