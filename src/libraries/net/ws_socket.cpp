/*
 * Runs a websocket, client or server side, as coroutines on a strand of the network executor and
 * hands it to the caller as a Socket. open() and accept() start StreamLink::run() or serve() and
 * wait for its report; begin() then starts a read loop and a write loop. Outgoing frames wait in
 * outbox_, each with a sender that tells whether it was written. Incoming frames go through a
 * channel to the consumer, whose taken() calls lower queued_ and let a paused reader go on. shut()
 * ends it all: it sets closed_ and wakes both loops.
 */
#include "net/ws_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <deque>

#include "net/io.hpp"
#include "net/ws_transport.hpp"

namespace kestrune::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Errors come back as values beside the result instead of as exceptions, so each co_await below is
// followed by its own check.
constexpr auto awaitable_tuple = asio::as_tuple(asio::use_awaitable);

// The headers Beast writes itself during the handshake; run() leaves them out of the extra ones.
bool is_standard_header(std::string_view name) {
  for (std::string_view standard :
       {"host", "connection", "upgrade", "sec-websocket-version", "sec-websocket-key"}) {
    if (beast::iequals(name, standard)) return true;
  }
  return false;
}

// Each frame also costs its bookkeeping, so that a flood of empty frames is
// held back too.
constexpr std::size_t queued_cost(std::size_t bytes) { return bytes + 64; }

constexpr std::size_t kWriteBufferBytes = 64 * 1024;
// A read buffer that has grown beyond this is shrunk after its message; a smaller one is kept for
// the next.
constexpr std::size_t kKeptReadBuffer = 256 * 1024;

// What run() or serve() reports once: the headers of the server's answer (empty on the accepting
// side), or why opening failed.
struct Opened {
  std::expected<Headers, OpenError> outcome;
};

}  // namespace

// The part of a connection that Socket works with, so that Socket itself does not depend on
// Beast's types.
struct Socket::Link {
  virtual ~Link() = default;
  // All may be called from any thread.
  virtual void submit(Frame frame, rt::OneshotSender<bool> done) = 0;
  // The consumer took a frame of that many bytes off the queue.
  virtual void taken(std::size_t bytes) = 0;
  virtual void close() = 0;
  // Set before the frames end, read after.
  [[nodiscard]] virtual End end() const = 0;
};

namespace {

// Posted handlers and running coroutines hold a shared pointer to this object, so it can outlive
// its Socket until both loops have ended. That is also why dropping the Socket is not enough to
// end the connection: close() has to be called.
class StreamLink final : public Socket::Link, public std::enable_shared_from_this<StreamLink> {
 public:
  StreamLink(asio::strand<asio::any_io_executor> strand, const WsConnector& connector, Limits limits)
      : limits_(limits),
        strand_(strand),
        transport_(detail::make_transport(strand, connector)),
        ws_(detail::ErasedStream(strand, transport_.get())),
        wakeup_(strand),
        resume_(strand) {
    // A longer message makes the read fail, which note_end() records as Oversize.
    ws_.read_message_max(limits_.max_message);
    // Client frames are masked through this buffer: at Beast's 4 KiB a 64 KiB
    // transfer frame went out as sixteen TLS records and system calls.
    ws_.write_buffer_bytes(kWriteBufferBytes);
  }

  void submit(Frame frame, rt::OneshotSender<bool> done) override {
    // Posting keeps outbox_ and closed_ on the strand, so they need no lock, and frames submitted
    // one after another are written in that order.
    asio::post(strand_,
               [self = this->shared_from_this(), frame = std::move(frame), done = std::move(done)]() mutable {
                 // After the close no write loop would pick the frame up, so its sender is
                 // answered here.
                 if (self->closed_) {
                   done.send(false);
                   return;
                 }
                 self->outbox_.emplace_back(std::move(frame), std::move(done));
                 self->wakeup_.cancel();
               });
  }

  void taken(std::size_t bytes) override {
    asio::post(strand_, [self = this->shared_from_this(), bytes] {
      // Takes off what the read side added for the frame. The minimum keeps the unsigned count
      // from wrapping to a huge value, which would leave the reader paused.
      self->queued_ -= std::min(self->queued_, queued_cost(bytes));
      self->resume_.cancel();
    });
  }

  void close() override {
    asio::post(strand_, [self = this->shared_from_this()] { self->shut(); });
  }

  [[nodiscard]] End end() const override { return end_.load(std::memory_order_acquire); }

  // Runs on the strand: connects, shakes hands and starts reading and writing.
  asio::awaitable<void> run(net::WsRequest request, rt::OneshotSender<Opened> report,
                            rt::Sender<Frame> frames) {
    auto self = this->shared_from_this();
    // Shuts down before reporting, so the connection is already cut when the opener learns of the
    // failure.
    auto failed = [&](std::string text, std::optional<unsigned> status = std::nullopt) {
      shut();
      report.send(Opened{std::unexpected(OpenError{status, std::move(text)})});
    };
    tcp::resolver resolver(strand_);
    auto [rec, endpoints] = co_await resolver.async_resolve(request.host, request.port, awaitable_tuple);
    if (rec) co_return failed(fmt::format("error resolving {}: {}", request.host, rec.message()));
    // close() may have run while the name was being resolved; without this check a connection
    // nobody wants would still be made.
    if (closed_) co_return failed("connection closed");
    auto connect_error = co_await transport_->connect(std::move(endpoints), request);
    if (connect_error) co_return failed(std::move(*connect_error));
    // Limits the opening handshake only in time; an open connection has no idle limit and sends no
    // keep-alive pings of its own.
    ws_.set_option(websocket::stream_base::timeout{kOpenTimeout, websocket::stream_base::none(), false});
    Headers extra;
    for (const auto& [name, value] : request.headers) {
      if (!is_standard_header(name)) extra.emplace_back(name, value);
    }
    // Beast calls this while it builds the upgrade request. set() replaces a field of the same
    // name, so of two equal names in `extra` the last one is sent.
    ws_.set_option(websocket::stream_base::decorator([extra](websocket::request_type& req) {
      for (const auto& [name, value] : extra) req.set(name, value);
    }));
    const std::string* host = request.header("Host");
    websocket::response_type answer;
    auto [wec] =
        co_await ws_.async_handshake(answer, host ? *host : request.host, request.target, awaitable_tuple);
    if (wec) {
      if (answer.result_int() != 0 && answer.result() != beast::http::status::switching_protocols) {
        co_return failed(fmt::format("HTTP error: {} {}", answer.result_int(), std::string(answer.reason())),
                         answer.result_int());
      }
      co_return failed(fmt::format("websocket handshake with {} failed: {}", request.url, wec.message()));
    }
    // Copied as pairs, so a header that appears several times keeps all its values.
    Headers answer_headers;
    for (const auto& field : answer)
      answer_headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    begin(std::move(answer_headers), std::move(report), std::move(frames));
  }

  // Runs on the strand: the server side of the handshake on an accepted
  // connection, with Beast's default settings, then reading and writing.
  asio::awaitable<void> serve(int native, RequestCheck admit, rt::OneshotSender<Opened> report,
                              rt::Sender<Frame> frames) {
    auto self = this->shared_from_this();
    auto failed = [&](std::string text) {
      shut();
      report.send(Opened{std::unexpected(OpenError{std::nullopt, std::move(text)})});
    };
    // A descriptor the transport did not adopt is still ours to close.
    if (auto adopt_error = transport_->adopt(native)) {
      ::close(native);
      co_return failed(std::move(*adopt_error));
    }
    // A peer that never completes the handshake must not hold its
    // connection for ever; once open, an idle connection is fine. The
    // request is read here, beside the websocket, so the deadline is ours.
    asio::steady_timer deadline(strand_);
    deadline.expires_after(kAcceptTimeout);
    // The handler holds `self` because it may run after this coroutine has ended; a cancelled wait
    // arrives with an error and does nothing.
    deadline.async_wait([self](boost::system::error_code ec) {
      if (!ec) self->shut();
    });
    ws_.set_option(websocket::stream_base::timeout{kAcceptTimeout, websocket::stream_base::none(), false});
    beast::flat_buffer buffer;
    websocket::request_type request;
    auto [rec, read] = co_await beast::http::async_read(ws_.next_layer(), buffer, request, awaitable_tuple);
    (void)read;
    if (rec || closed_) {
      deadline.cancel();
      co_return failed(closed_ ? "handshake timed out" : rec.message());
    }
    // Without a check, every well-formed upgrade goes on to the handshake.
    if (admit) {
      Headers fields;
      for (const auto& field : request)
        fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
      if (!admit(fields)) {
        // The deadline keeps running while the refusal is written, so a peer that does not read it
        // cannot hold the connection.
        beast::http::response<beast::http::string_body> refusal{beast::http::status::forbidden,
                                                                request.version()};
        refusal.set(beast::http::field::connection, "close");
        refusal.prepare_payload();
        (void)co_await beast::http::async_write(ws_.next_layer(), refusal, awaitable_tuple);
        deadline.cancel();
        co_return failed("upgrade refused");
      }
    }
    // The request has already been read from the stream, so it is passed in and Beast does not
    // wait for another.
    auto [ec] = co_await ws_.async_accept(request, awaitable_tuple);
    deadline.cancel();
    // The deadline may have fired just as the handshake completed, so success alone is not enough;
    // closed_ decides.
    if (ec || closed_) co_return failed(closed_ ? "handshake timed out" : ec.message());
    begin({}, std::move(report), std::move(frames));
  }

 private:
  // The channel and the control callback are in place before the report, and the loops start after
  // it. Frames that arrive before the caller has built its Socket wait in the channel.
  void begin(Headers answer_headers, rt::OneshotSender<Opened> report, rt::Sender<Frame> frames) {
    auto self = this->shared_from_this();
    frames_ = std::move(frames);
    // Captures plain `this`: ws_ is a member and keeps the callback, so a shared pointer here
    // would keep the object alive through itself.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      // A flood of control frames while the consumer is behind is dropped:
      // pings are answered by Beast either way.
      if (!frames_ || queued_ >= limits_.max_queued) return;
      queued_ += queued_cost(payload.size());
      const auto k = kind == websocket::frame_type::ping   ? Frame::Kind::Ping
                     : kind == websocket::frame_type::pong ? Frame::Kind::Pong
                                                           : Frame::Kind::Close;
      frames_->send(Frame{k, std::string(payload)});
    });
    if (!report.send(Opened{std::move(answer_headers)})) {
      shut();  // nobody waits for this socket any more
      return;
    }
    // Reading and writing run side by side, which Beast allows as long as there is one of each;
    // the shared strand keeps the two from touching the fields at the same time.
    asio::co_spawn(strand_, self->read_loop(), asio::detached);
    asio::co_spawn(strand_, self->write_loop(), asio::detached);
  }

  asio::awaitable<void> read_loop() {
    auto self = this->shared_from_this();
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws_.async_read(buffer, awaitable_tuple);
      (void)n;
      // An error after our own shut() says nothing about the peer, so it leaves end_ as it was.
      if (ec && !closed_) note_end(ec);
      if (ec || closed_) break;
      const auto kind = ws_.got_text() ? Frame::Kind::Text : Frame::Kind::Binary;
      // A 64 KiB frame counts as 65536 + 64 = 65600 bytes, and taken() later subtracts the same
      // amount.
      queued_ += queued_cost(buffer.size());
      frames_->send(Frame{kind, beast::buffers_to_string(buffer.data())});
      buffer.consume(buffer.size());
      // One large message must not pin its buffer; a stream of 64 KiB transfer
      // frames must not give it back and regrow it for every message.
      if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
      // Backpressure: stop reading while the consumer is behind, so the
      // server's sends wait in TCP instead of in this process.
      while (queued_ > limits_.max_queued && !closed_) {
        // This timer does not run out; taken() and shut() cancel it. The loop then tests again,
        // because one taken frame may not bring the queue under the limit.
        resume_.expires_at(asio::steady_timer::time_point::max());
        (void)co_await resume_.async_wait(awaitable_tuple);
      }
      if (closed_) break;
    }
    // Must come after note_end(): a consumer that sees the channel end reads end() next and
    // expects the reason to be there.
    frames_.reset();  // the UI side sees the end
    shut();
  }

  asio::awaitable<void> write_loop() {
    auto self = this->shared_from_this();
    for (;;) {
      while (outbox_.empty() && !closed_) {
        // Sleeps until submit() or shut() cancels the timer; the loop condition tells which of
        // them it was.
        wakeup_.expires_at(asio::steady_timer::time_point::max());
        (void)co_await wakeup_.async_wait(awaitable_tuple);
      }
      if (closed_) break;
      // Moved out of the queue before the write is awaited, since submit() may add to outbox_
      // meanwhile and the bytes must stay in place until the write is over.
      auto [frame, done] = std::move(outbox_.front());
      outbox_.pop_front();
      boost::system::error_code ec;
      if (frame.kind == Frame::Kind::Ping) {
        // A control frame carries at most 125 bytes, so a longer payload is cut: of 200 bytes the
        // first 125 are sent.
        websocket::ping_data payload(frame.data.substr(0, websocket::ping_data::static_capacity));
        std::tie(ec) = co_await ws_.async_ping(payload, awaitable_tuple);
      } else if (frame.kind == Frame::Kind::Close) {
        std::tie(ec) = co_await ws_.async_close(websocket::close_code::normal, awaitable_tuple);
        // Answered before shut(), which sets closed_ and would turn a successful close into false.
        done.send(!ec && !closed_);
        shut();
        break;
      } else {
        // Sets the type of the message written next, so it has to precede every write.
        ws_.text(frame.kind == Frame::Kind::Text);
        std::size_t written = 0;
        std::tie(ec, written) = co_await ws_.async_write(asio::buffer(frame.data), awaitable_tuple);
      }
      // A failed write is only reported to its sender; the loop itself goes on until shut() is
      // called.
      done.send(!ec && !closed_);
    }
    // Frames still queued at the end get an answer too, so nobody waits for a write that will not
    // happen.
    for (auto& [frame, done] : outbox_) done.send(false);
    outbox_.clear();
  }

  // On the strand, before the frames end: what the read failed on.
  void note_end(boost::system::error_code ec) {
    if (ec == websocket::error::message_too_big)
      end_.store(End::Oversize, std::memory_order_release);
    else if (ec == websocket::condition::protocol_violation)
      end_.store(End::Malformed, std::memory_order_release);
  }

  // On the strand: cuts the connection; every pending operation ends with an error.
  void shut() {
    // Several paths can end the connection, so only the first call does anything. closed_ is set
    // before the timers are cancelled because the woken loops test it.
    if (closed_) return;
    closed_ = true;
    transport_->close();
    wakeup_.cancel();
    resume_.cancel();
  }

  Limits limits_;
  asio::strand<asio::any_io_executor> strand_;
  // Declared before ws_, which holds a raw pointer to it: members are destroyed in reverse order,
  // so the stream goes first.
  std::unique_ptr<detail::Transport> transport_;
  websocket::stream<detail::ErasedStream> ws_;
  asio::steady_timer wakeup_;
  asio::steady_timer resume_;  // wakes the paused reader
  std::size_t queued_ = 0;     // queue cost of the frames the consumer has not taken
  // Frames to write, oldest first, each with the sender that gets its result.
  std::deque<std::pair<Frame, rt::OneshotSender<bool>>> outbox_;
  // Empty before begin() and after the read loop; resetting it is what ends the consumer's
  // channel.
  std::optional<rt::Sender<Frame>> frames_;
  bool closed_ = false;
  // Atomic because end() may be called off the strand. It stays Closed unless the peer sent
  // something oversized or malformed.
  std::atomic<End> end_{End::Closed};
};

// Closes the link when the opening task is dropped before it finished.
struct CloseUnlessKept {
  std::shared_ptr<Socket::Link> link;
  ~CloseUnlessKept() {
    if (link) link->close();
  }
};

}  // namespace

Socket::Socket(std::shared_ptr<Link> link, rt::Receiver<Frame> frames, Headers answer_headers)
    : link_(std::move(link)), frames_(std::move(frames)), answer_headers_(std::move(answer_headers)) {}
// The moved-from Socket has no link left, so its destructor closes nothing.
Socket::Socket(Socket&&) noexcept = default;
// Closes the old connection explicitly; a defaulted assignment would only drop the pointer, while
// the coroutines kept the connection going.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (link_) link_->close();
    link_ = std::move(other.link_);
    frames_ = std::move(other.frames_);
    answer_headers_ = std::move(other.answer_headers_);
  }
  return *this;
}
Socket::~Socket() {
  if (link_) link_->close();
}

// Every frame taken off the channel has to be reported through this, or queued_ does not fall and
// the reader stays paused once the limit is passed.
void Socket::note_taken(Link& link, std::size_t bytes) { link.taken(bytes); }

End Socket::end() const { return link_ ? link_->end() : End::Closed; }

// Waits until the frame has been written or given up; a result channel that ends without an answer
// counts as false. Must not be called on a moved-from Socket, whose link is null.
rt::Task<bool> Socket::send(Frame frame) {
  auto [done, result] = rt::oneshot<bool>();
  link_->submit(std::move(frame), std::move(done));
  auto ok = co_await result.recv();
  co_return ok.value_or(false);
}

// Queues the frame at once and returns without waiting, so a caller can have several frames under
// way and collect their results later.
rt::OneshotReceiver<bool> Socket::submit_binary(std::string data) {
  auto [done, result] = rt::oneshot<bool>();
  link_->submit(Frame{Frame::Kind::Binary, std::move(data)}, std::move(done));
  return std::move(result);
}

rt::Task<bool> Socket::send_text(std::string text) { return send(Frame{Frame::Kind::Text, std::move(text)}); }
rt::Task<bool> Socket::send_binary(std::string data) {
  return send(Frame{Frame::Kind::Binary, std::move(data)});
}
rt::Task<bool> Socket::send_ping(std::string payload) {
  return send(Frame{Frame::Kind::Ping, std::move(payload)});
}
// Frames queued behind this one are not sent: the write loop stops after the close and answers
// them with false.
rt::Task<bool> Socket::send_close() { return send(Frame{Frame::Kind::Close, {}}); }

// The guard covers the wait: if this task is dropped or the opening fails, its destructor closes
// the link.
rt::Task<std::expected<Socket, OpenError>> open(net::WsRequest request, net::WsConnector connector,
                                                Limits limits) {
  auto strand = asio::make_strand(net::io_executor());
  auto [report, opened] = rt::oneshot<Opened>();
  auto [frames_tx, frames_rx] = rt::unbounded<Frame>();
  CloseUnlessKept guard;
  auto starting = std::make_shared<StreamLink>(strand, connector, limits);
  guard.link = starting;
  asio::co_spawn(strand, starting->run(std::move(request), std::move(report), std::move(frames_tx)),
                 asio::detached);
  auto result = co_await opened.recv();
  // No report at all means the coroutine went away before it could send one.
  if (!result) co_return std::unexpected(OpenError{std::nullopt, "connection closed"});
  KESTRUNE_CO_TRY(auto headers, std::move(result->outcome));
  // Taking the link out disarms the guard; from here on the Socket is responsible for closing it.
  auto link = std::move(guard.link);
  co_return Socket(std::move(link), std::move(frames_rx), std::move(headers));
}

// Takes over the descriptor, which is served as a plain connection with default limits; `admit`
// runs on the strand, so it should not block.
rt::Task<std::expected<Socket, OpenError>> accept(int native, RequestCheck admit) {
  auto strand = asio::make_strand(net::io_executor());
  auto [report, opened] = rt::oneshot<Opened>();
  auto [frames_tx, frames_rx] = rt::unbounded<Frame>();
  CloseUnlessKept guard;
  auto link = std::make_shared<StreamLink>(strand, WsConnector{}, Limits{});
  guard.link = link;
  asio::co_spawn(strand, link->serve(native, std::move(admit), std::move(report), std::move(frames_tx)),
                 asio::detached);
  auto result = co_await opened.recv();
  if (!result) co_return std::unexpected(OpenError{std::nullopt, "connection closed"});
  KESTRUNE_CO_TRY(auto headers, std::move(result->outcome));
  // Disarms the guard as in open(); left armed, it would close the socket just handed out.
  auto kept = std::move(guard.link);
  co_return Socket(std::move(kept), std::move(frames_rx), std::move(headers));
}

}  // namespace kestrune::net
