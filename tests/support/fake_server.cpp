#include "support/fake_server.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace kestrune::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

constexpr std::size_t kBodyLimit = 256u << 20;  // uploads in tests stay far below

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  for (;;) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

bool pattern_matches(std::string_view pattern, std::string_view path) {
  const auto wanted = split_path(pattern);
  const auto given = split_path(path);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i] == "**" && i + 1 == wanted.size()) return given.size() >= i;
    if (i >= given.size()) return false;
    if (wanted[i] == "*" ? given[i].empty() : wanted[i] != given[i]) return false;
  }
  return wanted.size() == given.size();
}

std::shared_ptr<asio::ssl::context> make_tls_context(const Certificate& certificate) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  context->use_certificate_chain(asio::buffer(certificate.certificate_pem));
  context->use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
  return context;
}

// Sits under the websocket stream and, while pings are to be ignored, drops
// the pong frames that Beast always sends in answer (it has no switch for it).
// Server frames are never masked, so the frame headers are easy to follow.
template <class Next>
class PongFilter {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit PongFilter(std::shared_ptr<std::atomic<bool>> answer_pings, Args&&... args)
      : answer_pings_(std::move(answer_pings)), next_(std::forward<Args>(args)...) {}

  // The upgrade answer goes out through this layer too; frames start after it.
  void frames_follow() noexcept { framing_ = true; }

  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    auto out = std::make_unique<std::string>();
    std::size_t size = 0;
    for (auto buffer : beast::buffers_range_ref(buffers)) {
      feed(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()), *out);
      size += buffer.size();
    }
    return asio::async_compose<Token, void(beast::error_code, std::size_t)>(
        [this, out = std::move(out), size, started = false](auto& self, beast::error_code ec = {},
                                                             std::size_t = 0) mutable {
          if (!started) {
            started = true;
            if (out->empty()) {
              asio::post(next_.get_executor(), std::move(self));
            } else {
              asio::async_write(next_, asio::buffer(*out), std::move(self));
            }
            return;
          }
          self.complete(ec, ec ? 0 : size);
        },
        token, next_);
  }

 private:
  void feed(std::string_view in, std::string& out) {
    if (!framing_) {
      out.append(in);
      return;
    }
    while (!in.empty()) {
      if (remaining_ > 0) {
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
      const std::size_t extended = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
      if (header_.size() < 2 + extended + ((b1 & 0x80) ? 4 : 0)) continue;
      std::uint64_t length = short_length;
      if (extended > 0) {
        length = 0;
        for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | static_cast<unsigned char>(header_[2 + i]);
      }
      dropping_ = (header_[0] & 0x0f) == 0x0a && !answer_pings_->load();
      if (!dropping_) out += header_;
      remaining_ = length;
      header_.clear();
    }
  }

  std::shared_ptr<std::atomic<bool>> answer_pings_;
  Next next_;
  std::string header_;
  std::uint64_t remaining_ = 0;
  bool dropping_ = false;
  bool framing_ = false;
};

template <class Next>
void teardown(beast::role_type role, PongFilter<Next>& stream, beast::error_code& ec) {
  using websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, PongFilter<Next>& stream, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

struct Outgoing {
  enum class Kind { Text, Binary, Ping, Close, Drop };
  Kind kind;
  std::string data;
  unsigned code = 0;
};

// What the public functions reach of one live TCP connection, on the I/O thread.
struct Link {
  virtual ~Link() = default;
  virtual void push(Outgoing out) = 0;
  virtual void cut() = 0;
  std::shared_ptr<std::atomic<bool>> answer_pings = std::make_shared<std::atomic<bool>>(true);
};

std::string format_head(const Reply& reply, bool with_body, bool keep_alive) {
  std::string_view reason = reason_phrase(static_cast<int>(reply.status));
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

Request to_record(const http::request<http::string_body>& message, bool tls) {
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

Frame::Kind frame_kind(websocket::frame_type type) {
  switch (type) {
    case websocket::frame_type::ping: return Frame::Kind::Ping;
    case websocket::frame_type::pong: return Frame::Kind::Pong;
    case websocket::frame_type::close: break;
  }
  return Frame::Kind::Close;
}

// The server's state, shared by the public functions and the I/O thread.
struct ServerState {
  explicit ServerState(FakeServer::Options options);
  ~ServerState();

  Request record_request(Request request);
  Reply answer(const Request& request);
  std::optional<WsEndpoint> endpoint_for(const std::string& path);
  void record_open(ConnectionId id, const Request& handshake);
  void record_frame(Frame frame);
  void record_closed(ConnectionId id);
  std::shared_ptr<Link> open_link(ConnectionId id);
  bool post_to(ConnectionId id, Outgoing out);
  void notify() { changed.notify_all(); }

  template <class Predicate>
  bool wait(Milliseconds timeout, Predicate predicate) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve_socket(tcp::socket socket);
  template <class Stream, class... Args>
  asio::awaitable<void> serve(Args&&... args);

  const Transport transport;
  std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Certificate certificate;
  std::shared_ptr<asio::ssl::context> tls;
  struct Route {
    std::string method, pattern;
    Handler handler;
  };
  std::vector<Route> routes;
  std::vector<std::pair<std::string, WsEndpoint>> endpoints;
  std::vector<Request> requests;
  std::map<ConnectionId, WsConnection> connections;
  std::map<ConnectionId, std::shared_ptr<Link>> links;  // every live TCP connection
  ConnectionId next_id = 1;
};

// One accepted TCP connection: HTTP requests first, a websocket after an
// accepted upgrade. The websocket stream is built at once and its lowest
// layer serves the HTTP phase, so nothing moves once the connection is live.
template <class Stream>
class Connection final : public Link, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  template <class... Args>
  Connection(ServerState& server, ConnectionId id, beast::flat_buffer buffer,
             std::shared_ptr<asio::ssl::context> tls, Args&&... args)
      : server_(server), id_(id), tls_(std::move(tls)), ws_(answer_pings, std::forward<Args>(args)...),
        buffer_(std::move(buffer)) {}

  asio::awaitable<void> serve() {
    if constexpr (kTls) {
      std::size_t used = co_await raw().async_handshake(asio::ssl::stream_base::server, buffer_.data(), use_awaitable);
      buffer_.consume(used);
    }
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      co_await http::async_read_header(raw(), buffer_, parser, use_awaitable);
      if (boost::algorithm::iequals(parser.get()[http::field::expect], "100-continue")) {
        co_await asio::async_write(raw(), asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                                   use_awaitable);
      }
      if (!parser.is_done()) co_await http::async_read(raw(), buffer_, parser, use_awaitable);
      http::request<http::string_body> message = parser.release();
      const Request request = server_.record_request(to_record(message, kTls));
      if (websocket::is_upgrade(message)) {
        if (auto endpoint = server_.endpoint_for(request.path)) {
          co_await run_websocket(std::move(message), request, std::move(*endpoint));
          co_return;
        }
      }
      const Reply reply = server_.answer(request);
      if (!co_await write_reply(reply, message.method() == http::verb::head, message.keep_alive())) co_return;
    }
  }

  void push(Outgoing out) override {
    queue_.push_back(std::move(out));
    if (!writing_) pump();
  }

  void cut() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

 private:
  Stream& raw() { return ws_.next_layer().next_layer(); }

  // Sends `reply`; false when the connection must end afterwards.
  asio::awaitable<bool> write_reply(const Reply& reply, bool head_only, bool keep_alive) {
    auto executor = co_await asio::this_coro::executor;
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(executor, reply.delay);
      co_await timer.async_wait(use_awaitable);
    }
    const bool has_body = reply.status >= 200 && reply.status != 204 && reply.status != 304;
    co_await asio::async_write(raw(), asio::buffer(format_head(reply, has_body, keep_alive)), use_awaitable);
    if (!has_body || head_only) co_return keep_alive;

    const std::string_view body = reply.body;
    const std::size_t limit = std::min(reply.cut_after.value_or(body.size()), body.size());
    const std::size_t slice = reply.chunk_size > 0 ? reply.chunk_size : std::max<std::size_t>(body.size(), 1);
    for (std::size_t sent = 0; sent < limit;) {
      if (sent > 0 && reply.chunk_interval.count() > 0) {
        asio::steady_timer timer(executor, reply.chunk_interval);
        co_await timer.async_wait(use_awaitable);
      }
      const std::size_t size = std::min(slice, body.size() - sent);
      const std::size_t take = std::min(size, limit - sent);
      std::string out = reply.chunked ? fmt::format("{:x}\r\n", size) : std::string();
      out += body.substr(sent, take);
      if (reply.chunked && take == size) out += "\r\n";
      co_await asio::async_write(raw(), asio::buffer(out), use_awaitable);
      sent += take;
    }
    if (limit < body.size()) {
      cut();
      co_return false;
    }
    if (reply.chunked) co_await asio::async_write(raw(), asio::buffer(std::string_view("0\r\n\r\n")), use_awaitable);
    co_return keep_alive;
  }

  asio::awaitable<void> run_websocket(http::request<http::string_body> message, const Request& request,
                                      WsEndpoint endpoint) {
    if (endpoint.check) {
      if (std::optional<Reply> refusal = endpoint.check(request)) {
        co_await write_reply(*refusal, false, false);
        cut();
        co_return;
      }
    }
    answer_pings->store(endpoint.answer_pings);
    ws_.set_option(websocket::stream_base::decorator([headers = endpoint.accept_headers](websocket::response_type& res) {
      for (const auto& [name, value] : headers) res.set(name, value);
    }));
    ws_.control_callback([this](websocket::frame_type type, beast::string_view payload) {
      Frame frame{id_, frame_kind(type), std::string(payload), 0};
      if (type == websocket::frame_type::close) frame.close_code = ws_.reason().code;
      server_.record_frame(std::move(frame));
    });
    co_await ws_.async_accept(message, use_awaitable);
    ws_.next_layer().frames_follow();
    server_.record_open(id_, request);
    if (endpoint.on_open) endpoint.on_open(id_);

    beast::flat_buffer data;
    beast::error_code ec;
    while (!ec) {
      co_await ws_.async_read(data, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      const bool text = ws_.got_text();
      Frame frame{id_, text ? Frame::Kind::Text : Frame::Kind::Binary, beast::buffers_to_string(data.data()), 0};
      data.consume(data.size());
      std::string copy = frame.data;
      server_.record_frame(std::move(frame));
      if (text && endpoint.on_text) endpoint.on_text(id_, copy);
    }
  }

  void pump() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t = 0) {
      self->queue_.pop_front();
      if (ec) self->queue_.clear();
      self->pump();
    };
    Outgoing& out = queue_.front();
    switch (out.kind) {
      case Outgoing::Kind::Text:
      case Outgoing::Kind::Binary:
        ws_.text(out.kind == Outgoing::Kind::Text);
        ws_.async_write(asio::buffer(out.data), done);
        break;
      case Outgoing::Kind::Ping:
        ws_.async_ping(websocket::ping_data(out.data.data(), std::min<std::size_t>(out.data.size(), 125)),
                       [done](beast::error_code ec) { done(ec); });
        break;
      case Outgoing::Kind::Close:
        ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(out.code), out.data),
                        [done](beast::error_code ec) { done(ec); });
        break;
      case Outgoing::Kind::Drop:
        cut();
        queue_.clear();
        writing_ = false;
        break;
    }
  }

  ServerState& server_;
  const ConnectionId id_;
  std::shared_ptr<asio::ssl::context> tls_;  // kept alive for the handshake
  websocket::stream<PongFilter<Stream>> ws_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  bool writing_ = false;
};

}  // namespace

struct FakeServer::Impl : ServerState {
  using ServerState::ServerState;
};

ServerState::ServerState(FakeServer::Options options)
    : transport(options.transport), certificate(options.certificate ? std::move(*options.certificate) : make_self_signed()) {
  tls = make_tls_context(certificate);
  routes.push_back(Route{"GET", "/health", [](const Request&) { return Reply{}; }});
  acceptor.emplace(*io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port = acceptor->local_endpoint().port();
  asio::co_spawn(*io, accept_loop(), asio::detached);
  thread = std::thread([this] { io->run(); });
}

ServerState::~ServerState() {
  io->stop();
  thread.join();
  acceptor.reset();
  {
    std::lock_guard lock(mutex);
    links.clear();
  }
  // Destroys the suspended coroutines and with them the connections, while
  // the state they point to still exists.
  io.reset();
}

asio::awaitable<void> ServerState::accept_loop() {
  for (;;) {
    tcp::socket socket = co_await acceptor->async_accept(use_awaitable);
    asio::co_spawn(*io, serve_socket(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> ServerState::serve_socket(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  bool tls_client = transport == Transport::Tls;
  if (transport == Transport::PlainAndTls) {
    beast::error_code ec;
    tls_client = co_await beast::async_detect_ssl(stream, buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
  if (tls_client) {
    std::shared_ptr<asio::ssl::context> context;
    {
      std::lock_guard lock(mutex);
      context = tls;
    }
    co_await serve<beast::ssl_stream<beast::tcp_stream>>(std::move(buffer), context, std::move(stream), *context);
  } else {
    co_await serve<beast::tcp_stream>(std::move(buffer), nullptr, std::move(stream));
  }
}

template <class Stream, class... Args>
asio::awaitable<void> ServerState::serve(Args&&... args) {
  ConnectionId id = 0;
  std::shared_ptr<Connection<Stream>> connection;
  {
    std::lock_guard lock(mutex);
    id = next_id++;
    connection = std::make_shared<Connection<Stream>>(*this, id, std::forward<Args>(args)...);
    links.emplace(id, connection);
  }
  try {
    co_await connection->serve();
  } catch (const std::exception&) {
    // The client went away, spoke something else or a callback threw; each ends this connection.
  }
  {
    std::lock_guard lock(mutex);
    links.erase(id);
  }
  record_closed(id);
}

Request ServerState::record_request(Request request) {
  {
    std::lock_guard lock(mutex);
    request.index = requests.size();
    requests.push_back(request);
  }
  notify();
  return request;
}

Reply ServerState::answer(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
      if (route->method == request.method && pattern_matches(route->pattern, request.path)) {
        handler = route->handler;
        break;
      }
    }
  }
  return handler ? handler(request) : Reply::status_only(404);
}

std::optional<WsEndpoint> ServerState::endpoint_for(const std::string& path) {
  std::lock_guard lock(mutex);
  for (auto endpoint = endpoints.rbegin(); endpoint != endpoints.rend(); ++endpoint) {
    if (pattern_matches(endpoint->first, path)) return endpoint->second;
  }
  return std::nullopt;
}

void ServerState::record_open(ConnectionId id, const Request& handshake) {
  {
    std::lock_guard lock(mutex);
    connections[id] = WsConnection{id, handshake.path, handshake, true, std::nullopt, {}};
  }
  notify();
}

void ServerState::record_frame(Frame frame) {
  {
    std::lock_guard lock(mutex);
    auto found = connections.find(frame.connection);
    if (found == connections.end()) return;
    if (frame.kind == Frame::Kind::Close) found->second.close_code = frame.close_code;
    found->second.frames.push_back(std::move(frame));
  }
  notify();
}

void ServerState::record_closed(ConnectionId id) {
  {
    std::lock_guard lock(mutex);
    auto found = connections.find(id);
    if (found != connections.end()) found->second.open = false;
  }
  notify();
}

std::shared_ptr<Link> ServerState::open_link(ConnectionId id) {
  std::lock_guard lock(mutex);
  auto record = connections.find(id);
  auto link = links.find(id);
  if (record == connections.end() || !record->second.open || link == links.end()) return nullptr;
  return link->second;
}

bool ServerState::post_to(ConnectionId id, Outgoing out) {
  std::shared_ptr<Link> link = open_link(id);
  if (!link) return false;
  asio::post(*io, [link, out = std::move(out)]() mutable { link->push(std::move(out)); });
  return true;
}

// ---- Request and Reply ----

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (boost::algorithm::iequals(key, name)) return value;
  }
  return std::nullopt;
}

Result<std::vector<MultipartPart>> Request::multipart() const {
  return parse_multipart(header("content-type").value_or(""), body);
}

Reply Reply::json(std::string body, unsigned status) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = "application/json";
  return reply;
}

Reply Reply::text(std::string body, unsigned status) {
  Reply reply = json(std::move(body), status);
  reply.content_type = "text/plain; charset=utf-8";
  return reply;
}

Reply Reply::status_only(unsigned status) {
  Reply reply;
  reply.status = status;
  return reply;
}

Reply Reply::hang() {
  Reply reply;
  reply.delay = std::chrono::hours(24);
  return reply;
}

// ---- FakeServer ----

FakeServer::FakeServer() : FakeServer(Options{}) {}
FakeServer::FakeServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
FakeServer::~FakeServer() = default;

std::uint16_t FakeServer::port() const { return impl_->port; }
std::string FakeServer::address() const { return fmt::format("127.0.0.1:{}", impl_->port); }
Transport FakeServer::transport() const { return impl_->transport; }

std::string FakeServer::base_url() const {
  return (impl_->transport == Transport::Plain ? "http://" : "https://") + address();
}

std::string FakeServer::fingerprint() const { return certificate().fingerprint(); }

Certificate FakeServer::certificate() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->certificate;
}

void FakeServer::set_certificate(Certificate certificate) {
  auto context = make_tls_context(certificate);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->certificate = std::move(certificate);
    impl_->tls = std::move(context);
  }
  drop_all();
}

void FakeServer::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  auto& routes = impl_->routes;
  std::erase_if(routes, [&](const Impl::Route& r) { return r.method == method && r.pattern == pattern; });
  routes.push_back(Impl::Route{std::move(method), std::move(pattern), std::move(handler)});
}

void FakeServer::route(std::string method, std::string pattern, Reply reply) {
  route(std::move(method), std::move(pattern), [reply = std::move(reply)](const Request&) { return reply; });
}

void FakeServer::set_health(unsigned status, Milliseconds delay) {
  Reply reply = Reply::status_only(status);
  reply.delay = delay;
  route("GET", "/health", std::move(reply));
}

std::vector<Request> FakeServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::optional<Request> FakeServer::wait_for_request(const std::function<bool(const Request&)>& match,
                                                    Milliseconds timeout) const {
  std::optional<Request> found;
  impl_->wait(timeout, [&] {
    for (const auto& request : impl_->requests) {
      if (match(request)) {
        found = request;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<Request> FakeServer::wait_for_request(std::string_view method, std::string_view path,
                                                    Milliseconds timeout) const {
  return wait_for_request([&](const Request& r) { return r.method == method && r.path == path; }, timeout);
}

void FakeServer::websocket(std::string pattern, WsEndpoint endpoint) {
  std::lock_guard lock(impl_->mutex);
  auto& endpoints = impl_->endpoints;
  std::erase_if(endpoints, [&](const auto& e) { return e.first == pattern; });
  endpoints.emplace_back(std::move(pattern), std::move(endpoint));
}

std::vector<WsConnection> FakeServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<WsConnection> all;
  for (const auto& [id, connection] : impl_->connections) all.push_back(connection);
  return all;
}

std::optional<WsConnection> FakeServer::connection(ConnectionId id) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->connections.find(id);
  if (found == impl_->connections.end()) return std::nullopt;
  return found->second;
}

std::optional<WsConnection> FakeServer::wait_for_connection(const std::function<bool(const WsConnection&)>& match,
                                                            Milliseconds timeout) const {
  std::optional<WsConnection> found;
  impl_->wait(timeout, [&] {
    for (const auto& [id, connection] : impl_->connections) {
      if (match(connection)) {
        found = connection;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<WsConnection> FakeServer::wait_for_connection(std::string_view path, Milliseconds timeout) const {
  return wait_for_connection([&](const WsConnection& c) { return c.path == path; }, timeout);
}

bool FakeServer::wait_for_close(ConnectionId id, Milliseconds timeout) const {
  return impl_->wait(timeout, [&] {
    auto found = impl_->connections.find(id);
    return found != impl_->connections.end() && !found->second.open;
  });
}

std::optional<Frame> FakeServer::wait_for_frame(const std::function<bool(const Frame&)>& match,
                                                Milliseconds timeout) const {
  std::optional<Frame> found;
  impl_->wait(timeout, [&] {
    for (const auto& [id, connection] : impl_->connections) {
      for (const auto& frame : connection.frames) {
        if (match(frame)) {
          found = frame;
          return true;
        }
      }
    }
    return false;
  });
  return found;
}

bool FakeServer::send_text(ConnectionId id, std::string text) {
  return impl_->post_to(id, Outgoing{Outgoing::Kind::Text, std::move(text)});
}

bool FakeServer::send_binary(ConnectionId id, std::string data) {
  return impl_->post_to(id, Outgoing{Outgoing::Kind::Binary, std::move(data)});
}

bool FakeServer::send_ping(ConnectionId id, std::string payload) {
  return impl_->post_to(id, Outgoing{Outgoing::Kind::Ping, std::move(payload)});
}

std::size_t FakeServer::broadcast(std::string_view pattern, const std::string& text) {
  std::vector<ConnectionId> targets;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, connection] : impl_->connections) {
      if (connection.open && pattern_matches(pattern, connection.path)) targets.push_back(id);
    }
  }
  std::size_t sent = 0;
  for (ConnectionId id : targets) sent += send_text(id, text) ? 1 : 0;
  return sent;
}

bool FakeServer::set_answer_pings(ConnectionId id, bool answer) {
  std::shared_ptr<Link> link = impl_->open_link(id);
  if (!link) return false;
  link->answer_pings->store(answer);
  return true;
}

bool FakeServer::close(ConnectionId id, unsigned code, std::string reason) {
  return impl_->post_to(id, Outgoing{Outgoing::Kind::Close, std::move(reason), code});
}

bool FakeServer::drop(ConnectionId id) { return impl_->post_to(id, Outgoing{Outgoing::Kind::Drop, {}}); }

void FakeServer::drop_all() {
  std::vector<std::shared_ptr<Link>> all;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, link] : impl_->links) all.push_back(link);
  }
  asio::post(*impl_->io, [all = std::move(all)] {
    for (const auto& link : all) link->cut();
  });
}

}  // namespace kestrune::testing
