#pragma once
// The byte stream under a client websocket: plain TCP or TLS over TCP behind
// one small interface. The websocket's operations, which are the heavy part
// to compile, are then built once over `ErasedStream` instead of once per
// kind of stream. Internal to the websocket client (ws_socket.cpp).

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include "net/websocket.hpp"

namespace kestrune::net::detail {

using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// Up to `kMaxGather` buffers of a caller's sequence: a "some" operation may
// transfer less than it was offered, so a longer sequence is cut.
template <class Buffer>
struct GatheredBuffers {
  static constexpr std::size_t kMaxGather = 16;
  std::array<Buffer, kMaxGather> items{};
  std::size_t count = 0;

  template <class Sequence>
  static GatheredBuffers of(const Sequence& sequence) {
    GatheredBuffers out;
    for (auto it = boost::asio::buffer_sequence_begin(sequence);
         it != boost::asio::buffer_sequence_end(sequence) && out.count < kMaxGather; ++it) {
      out.items[out.count++] = Buffer(*it);
    }
    return out;
  }
  [[nodiscard]] const Buffer* begin() const { return items.data(); }
  [[nodiscard]] const Buffer* end() const { return items.data() + count; }
};
using ReadBuffers = GatheredBuffers<boost::asio::mutable_buffer>;
using WriteBuffers = GatheredBuffers<boost::asio::const_buffer>;

class Transport {
 public:
  virtual ~Transport() = default;
  // Connects to one of the endpoints and, over TLS, shakes hands naming
  // `request.host`; within `kOpenTimeout`. The error's text on failure.
  [[nodiscard]] virtual boost::asio::awaitable<std::optional<std::string>> connect(
      boost::asio::ip::tcp::resolver::results_type endpoints, const WsRequest& request) = 0;
  // Takes over an accepted TCP connection (its descriptor), for the server
  // side; plain transports only. The error's text on failure.
  [[nodiscard]] virtual std::optional<std::string> adopt(int native) = 0;
  virtual void read_some(ReadBuffers buffers, IoHandler handler) = 0;
  virtual void write_some(WriteBuffers buffers, IoHandler handler) = 0;
  // The websocket's closing handshake ends with this (TLS close_notify, TCP shutdown).
  virtual void teardown(boost::beast::role_type role, DoneHandler handler) = 0;
  // Cuts the connection: every pending operation ends with an error.
  virtual void close() = 0;
};

// A plain or TLS transport on `executor` (a strand); `connector` says which.
[[nodiscard]] std::unique_ptr<Transport> make_transport(const boost::asio::any_io_executor& executor,
                                                        const WsConnector& connector);

// The stream a websocket::stream runs over: forwards to a Transport it does not own.
class ErasedStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  ErasedStream(executor_type executor, Transport* transport)
      : executor_(std::move(executor)), transport_(transport) {}
  [[nodiscard]] executor_type get_executor() const noexcept { return executor_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [t = transport_](auto handler, ReadBuffers gathered) {
          t->read_some(gathered, IoHandler(std::move(handler)));
        },
        token, ReadBuffers::of(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [t = transport_](auto handler, WriteBuffers gathered) {
          t->write_some(gathered, IoHandler(std::move(handler)));
        },
        token, WriteBuffers::of(buffers));
  }

  [[nodiscard]] Transport& transport() const { return *transport_; }

 private:
  executor_type executor_;
  Transport* transport_;
};

// The websocket finds these by argument-dependent lookup: its closing
// handshake ends with the teardown, a failure closes the socket.
inline void beast_close_socket(ErasedStream& stream) { stream.transport().close(); }

template <class Handler>
void async_teardown(boost::beast::role_type role, ErasedStream& stream, Handler&& handler) {
  stream.transport().teardown(role, DoneHandler(std::forward<Handler>(handler)));
}

}  // namespace kestrune::net::detail
