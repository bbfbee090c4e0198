// The websocket side of a fake server connection: the 101 answer, recording
// the client's frames, and pushing the test's frames out in order.

#include "support/fake_server/connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string_view>

namespace kestrune::testing::fake {
namespace {

namespace websocket = beast::websocket;
using asio::use_awaitable;

// Sits under the websocket stream and, while pings are to be ignored, drops
// the pong frames that Beast always sends in answer (it has no switch for it).
// Server frames are never masked, so the frame headers are easy to follow.
// Writes are gathered into one string here, so the wire below sees single
// buffers and the sending is compiled once for all of Beast's handlers.
class PongFilter {
 public:
  using next_layer_type = Stream;
  using executor_type = Stream::executor_type;

  // answer_pings is shared with the Session, which sets it in run; feed reads it anew for each
  // frame header.
  PongFilter(std::shared_ptr<std::atomic<bool>> answer_pings, Stream next)
      : answer_pings_(std::move(answer_pings)), next_(std::move(next)) {}

  // The upgrade answer goes out through this layer too; frames start after it.
  void frames_follow() noexcept { framing_ = true; }

  Stream& next_layer() noexcept { return next_; }
  const Stream& next_layer() const noexcept { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // Filters and copies the buffers before the operation starts, so the caller's memory isn't
  // needed afterwards. `size` counts the bytes taken in, not those kept: reporting fewer would
  // look like a short write, and Beast would send the rest again.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    auto out = std::make_unique<std::string>();
    std::size_t size = 0;
    for (auto buffer : beast::buffers_range_ref(buffers)) {
      feed(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()), *out);
      size += buffer.size();
    }
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, std::unique_ptr<std::string> out, std::size_t size) {
          send(std::move(out), size, std::move(handler));
        },
        token, std::move(out), size);
  }

 private:
  // Writes what is left of the caller's `size` bytes after filtering, and
  // reports all `size` as written.
  void send(std::unique_ptr<std::string> out, std::size_t size, IoHandler handler) {
    // Everything was dropped, for example a lone pong. The completion is posted because an
    // asynchronous operation must not call its handler from inside the call that starts it.
    if (out->empty()) {
      asio::post(next_.get_executor(), [handler = std::move(handler), size]() mutable {
        std::move(handler)(beast::error_code{}, size);
      });
      return;
    }
    // Taken before `out` moves into the handler below, as argument evaluation order isn't fixed.
    // Moving the unique_ptr leaves the string where it is, so the buffer stays valid until the
    // write ends.
    const asio::const_buffer bytes = asio::buffer(*out);
    asio::async_write(
        next_, bytes,
        [out = std::move(out), size, handler = std::move(handler)](
            beast::error_code ec, std::size_t) mutable { std::move(handler)(ec, ec ? 0 : size); });
  }

  // A parser whose state lasts between calls, since a write may end inside a header or a payload.
  // With pings ignored, 8a 05 and five payload bytes make a pong: the header sets remaining_ to 5
  // and dropping_ to true, and all seven bytes vanish.
  void feed(std::string_view in, std::string& out) {
    if (!framing_) {
      out.append(in);
      return;
    }
    while (!in.empty()) {
      if (remaining_ > 0) {
        // Compared as 64 bits, since a frame's length can exceed what size_t holds on some
        // platforms.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size()));
        if (!dropping_) out.append(in.substr(0, n));
        remaining_ -= n;
        in.remove_prefix(n);
        continue;
      }
      header_ += in.front();
      in.remove_prefix(1);
      if (header_.size() < 2) continue;
      const auto b1 = static_cast<unsigned char>(header_[1]);
      const std::size_t short_length = b1 & 0x7f;
      // A 7-bit length of 126 means the real length follows in 2 bytes, 127 means 8 bytes, and
      // smaller values are the length itself.
      const std::size_t extended = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
      // Waits for the whole header; a set mask bit would add a 4-byte key.
      if (header_.size() < 2 + extended + ((b1 & 0x80) ? 4 : 0)) continue;
      std::uint64_t length = short_length;
      if (extended > 0) {
        length = 0;
        // The extended length is big-endian: 01 00 gives (1 << 8) | 0 = 256.
        for (std::size_t i = 0; i < extended; ++i)
          length = (length << 8) | static_cast<unsigned char>(header_[2 + i]);
      }
      // Decided once per frame, so switching the flag while a payload is going out can't leave
      // half a frame on the wire.
      dropping_ = (header_[0] & 0x0f) == 0x0a && !answer_pings_->load();
      if (!dropping_) out += header_;
      // With an empty payload this is 0, and the next byte starts a new header.
      remaining_ = length;
      header_.clear();
    }
  }

  std::shared_ptr<std::atomic<bool>> answer_pings_;
  Stream next_;
  std::string header_;
  std::uint64_t remaining_ = 0;
  bool dropping_ = false;
  bool framing_ = false;
};

// Beast finds this overload by argument-dependent lookup when it closes the stream, and it hands
// the work to the layer below.
template <class Handler>
void async_teardown(beast::role_type role, PongFilter& stream, Handler&& handler) {
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

Frame::Kind frame_kind(websocket::frame_type type) {
  switch (type) {
    case websocket::frame_type::ping:
      return Frame::Kind::Ping;
    case websocket::frame_type::pong:
      return Frame::Kind::Pong;
    case websocket::frame_type::close:
      break;
  }
  return Frame::Kind::Close;
}

// queue_ and writing_ have no lock, so push has to run where the stream's completion handlers run.
class Session final : public Websocket, public std::enable_shared_from_this<Session> {
 public:
  // answer_pings is copied into its member before being moved into ws_; this relies on
  // answer_pings_ being declared before ws_.
  Session(ServerState& server, ConnectionId id, Stream stream,
          std::shared_ptr<std::atomic<bool>> answer_pings, std::shared_ptr<std::atomic<std::size_t>> unsent)
      : server_(server),
        id_(id),
        answer_pings_(answer_pings),
        unsent_(std::move(unsent)),
        ws_(std::move(answer_pings), std::move(stream)) {}

  // Lives as long as the connection: answers the upgrade, then reads messages until an error or
  // close ends the loop. A failed accept throws, so neither on_open nor on_close is called for it.
  asio::awaitable<void> run(HttpRequest message, Request request, WsEndpoint endpoint) override {
    answer_pings_->store(endpoint.answer_pings);
    ws_.set_option(
        websocket::stream_base::decorator([headers = endpoint.accept_headers](websocket::response_type& res) {
          // set replaces a field of the same name that Beast has already filled in.
          for (const auto& [name, value] : headers) res.set(name, value);
        }));
    // Beast calls this from within a read, so control frames are recorded only while run is
    // reading, not during hold_reading.
    ws_.control_callback([this](websocket::frame_type type, beast::string_view payload) {
      Frame frame{id_, frame_kind(type), std::string(payload), 0};
      if (type == websocket::frame_type::close) frame.close_code = ws_.reason().code;
      server_.record_frame(std::move(frame));
    });
    co_await ws_.async_accept(message, use_awaitable);
    // Must come straight after the upgrade answer: earlier, its HTTP text would be parsed as frame
    // headers, and later, frames would pass unfiltered.
    ws_.next_layer().frames_follow();
    server_.record_open(id_, request);
    if (endpoint.on_open) endpoint.on_open(id_);

    beast::flat_buffer data;
    beast::error_code ec;
    while (!ec) {
      // The error goes into ec instead of being thrown, so an ordinary disconnect leaves the loop
      // and still reaches on_close.
      co_await ws_.async_read(data, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      const bool text = ws_.got_text();
      Frame frame{id_, text ? Frame::Kind::Text : Frame::Kind::Binary, beast::buffers_to_string(data.data()),
                  0};
      data.consume(data.size());
      // The frame is moved into the server's record first, so the callbacks get their own copy of
      // the data.
      std::string copy = frame.data;
      server_.record_frame(std::move(frame));
      if (text && endpoint.on_text) endpoint.on_text(id_, copy);
      if (!text && endpoint.on_binary) endpoint.on_binary(id_, copy);
      // Leaving the socket unread lets the client's data back up. The predicate is polled about
      // every millisecond until it returns false.
      if (endpoint.hold_reading) {
        asio::steady_timer pause(ws_.get_executor());
        while (!ec && endpoint.hold_reading(id_)) {
          pause.expires_after(std::chrono::milliseconds(1));
          co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        }
      }
    }
    if (endpoint.on_close) endpoint.on_close(id_);
  }

  void push(Outgoing out) override {
    *unsent_ += out.data.size();
    queue_.push_back(std::move(out));
    // A write in flight will reach the new entry through its own completion; starting a second one
    // would overlap, which Beast doesn't allow.
    if (!writing_) pump();
  }

 private:
  // Sends the front entry and runs again from its completion, so frames leave in push order.
  // writing_ stays true until the queue is empty.
  void pump() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // Holding self keeps the session alive until the operation completes. On an error the rest of
    // the queue is discarded, so the pump that follows finds it empty and stops.
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t = 0) {
      *self->unsent_ -= self->queue_.front().data.size();
      self->queue_.pop_front();
      if (ec) self->clear();
      self->pump();
    };
    // The entry stays queued while its data is written. push_back on a deque doesn't move existing
    // elements, so pushing meanwhile is fine.
    Outgoing& out = queue_.front();
    switch (out.kind) {
      case Outgoing::Kind::Text:
      case Outgoing::Kind::Binary:
        // The text or binary setting sticks to the stream, so it is set again for each message.
        ws_.text(out.kind == Outgoing::Kind::Text);
        ws_.async_write(asio::buffer(out.data), done);
        break;
      case Outgoing::Kind::Ping:
        // Control frame payloads are limited to 125 bytes; a 200-byte ping goes out with its first
        // 125.
        ws_.async_ping(websocket::ping_data(out.data.data(), std::min<std::size_t>(out.data.size(), 125)),
                       [done](beast::error_code ec) { done(ec); });
        break;
      case Outgoing::Kind::Close:
        ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(out.code), out.data),
                        [done](beast::error_code ec) { done(ec); });
        break;
      // Cutting has no completion to call done, so the queue and writing_ are reset here.
      case Outgoing::Kind::Drop:
        ws_.next_layer().next_layer().wire().cut();
        clear();
        writing_ = false;
        break;
    }
  }

  // Called when no write is in flight, because a running write still points into the front entry.
  void clear() {
    queue_.clear();
    *unsent_ = 0;
  }

  ServerState& server_;
  const ConnectionId id_;
  std::shared_ptr<std::atomic<bool>> answer_pings_;
  std::shared_ptr<std::atomic<std::size_t>> unsent_;
  // The fake server never negotiates permessage-deflate; leaving it out saves its code.
  websocket::stream<PongFilter, false> ws_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
};

}  // namespace

// A shared_ptr has to own the session, as pump calls shared_from_this.
std::shared_ptr<Websocket> make_websocket(ServerState& server, ConnectionId id, Stream stream,
                                          std::shared_ptr<std::atomic<bool>> answer_pings,
                                          std::shared_ptr<std::atomic<std::size_t>> unsent) {
  return std::make_shared<Session>(server, id, std::move(stream), std::move(answer_pings), std::move(unsent));
}

}  // namespace kestrune::testing::fake
