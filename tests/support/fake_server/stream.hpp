#pragma once
// The fake server's byte stream. A connection is plain TCP or TLS, but the
// HTTP and websocket code above it sees one concrete type, `Stream`, so Beast's
// parsers and websocket operations are compiled once instead of once per
// transport. The transport itself sits behind the small `Wire` interface whose
// few operations take type-erased completion handlers; only the unit that
// implements a wire instantiates its socket or TLS operations.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace kestrune::testing::fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

using IoHandler = asio::any_completion_handler<void(beast::error_code, std::size_t)>;
using DoneHandler = asio::any_completion_handler<void(beast::error_code)>;

// One accepted TCP connection, plain or TLS. Every call runs on the server's
// I/O thread.
class Wire {
 public:
  virtual ~Wire() = default;
  [[nodiscard]] virtual bool tls() const = 0;
  virtual asio::any_io_executor executor() = 0;
  // The server side of a TLS handshake whose first bytes were already read;
  // completes with how many of them it used. Plain wires have none to do.
  virtual void handshake(asio::const_buffer already_read, IoHandler handler) = 0;
  virtual void read_some(asio::mutable_buffer buffer, IoHandler handler) = 0;
  virtual void write_some(asio::const_buffer buffer, IoHandler handler) = 0;
  // The websocket closing handshake's end: TLS close_notify, then the TCP teardown.
  virtual void teardown(beast::role_type role, DoneHandler handler) = 0;
  // Shuts the TCP connection down both ways; pending operations fail.
  virtual void cut() = 0;
  // Closes it abortively: the peer sees a TCP reset (RST), not a FIN.
  virtual void reset() = 0;
  virtual void close() = 0;
};

[[nodiscard]] std::shared_ptr<Wire> plain_wire(tcp::socket socket);

struct TlsContext;  // the served certificate, in OpenSSL's form
[[nodiscard]] std::shared_ptr<Wire> tls_wire(tcp::socket socket, std::shared_ptr<TlsContext> context);

// The AsyncStream that Beast works on: a shared handle to a wire. Reads and
// writes use the first non-empty buffer of a sequence, which read_some and
// write_some allow; the callers here hand over single buffers anyway.
class Stream {
 public:
  using executor_type = asio::any_io_executor;

  explicit Stream(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

  executor_type get_executor() { return wire_->executor(); }
  [[nodiscard]] Wire& wire() const noexcept { return *wire_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [](auto handler, Wire* wire, asio::mutable_buffer buffer) {
          wire->read_some(buffer, std::move(handler));
        },
        token, wire_.get(), first_buffer<asio::mutable_buffer>(buffers));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [](auto handler, Wire* wire, asio::const_buffer buffer) {
          wire->write_some(buffer, std::move(handler));
        },
        token, wire_.get(), first_buffer<asio::const_buffer>(buffers));
  }

  template <class Token>
  auto async_handshake(asio::const_buffer already_read, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [](auto handler, Wire* wire, asio::const_buffer buffer) {
          wire->handshake(buffer, std::move(handler));
        },
        token, wire_.get(), already_read);
  }

  // Found by Beast's websocket stream through argument-dependent lookup.
  template <class Handler>
  friend void async_teardown(beast::role_type role, Stream& stream, Handler&& handler) {
    asio::async_initiate<Handler, void(beast::error_code)>(
        [](auto done, Wire* wire, beast::role_type role) { wire->teardown(role, std::move(done)); }, handler,
        stream.wire_.get(), role);
  }

  friend void beast_close_socket(Stream& stream) { stream.wire_->close(); }

 private:
  template <class Buffer, class Buffers>
  static Buffer first_buffer(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  std::shared_ptr<Wire> wire_;
};

}  // namespace kestrune::testing::fake
