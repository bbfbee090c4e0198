// The public side of the fake server and its records, free of Asio and Beast.
// The I/O lives in fake_server/: listen.cpp (accepting, plain TCP), tls.cpp,
// http.cpp and websocket.cpp, separate units so they build in parallel.

#include "support/fake_server.hpp"

#include <fmt/format.h>
#include <boost/algorithm/string/predicate.hpp>

#include <future>

#include "support/fake_server/state.hpp"

namespace kestrune::testing {
namespace {

// Splits at every slash and keeps empty segments: "/a/b" gives "", "a", "b", and "/a/" gives "",
// "a", "". The views point into the caller's text, which must outlive them.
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

}  // namespace

namespace fake {

Request ServerState::record_request(Request request) {
  {
    std::lock_guard lock(mutex);
    // The index counts up even when records are not kept, so the returned copy is numbered in
    // order of arrival either way.
    request.index = request_count++;
    if (keep_records) requests.push_back(request);
  }
  notify();
  return request;
}

Reply ServerState::answer(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    // Searched from the newest route back, so a later registration wins over an earlier one whose
    // pattern also matches.
    for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
      if (route->method == request.method && pattern_matches(route->pattern, request.path)) {
        handler = route->handler;
        break;
      }
    }
  }
  // The handler is a copy and runs after the lock is released, so it may call back into the
  // server, for example to add a route, and a slow one does not hold up other users of the state.
  // No matching route means 404.
  return handler ? handler(request) : Reply::status_only(404);
}

// Newest first, as with routes. The endpoint is returned by value, so replacing it later does not
// disturb the caller.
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
    // The close code is stored even when frames are not kept, and it must be read before the frame
    // is moved away below.
    if (frame.kind == Frame::Kind::Close) found->second.close_code = frame.close_code;
    if (keep_records) found->second.frames.push_back(std::move(frame));
  }
  notify();
}

void ServerState::record_closed(ConnectionId id) {
  {
    std::lock_guard lock(mutex);
    auto found = connections.find(id);
    if (found != connections.end()) {
      // With records kept, the connection stays with its frames and close code and is only marked
      // as closed, so tests can still inspect it. Otherwise the entry is erased.
      if (keep_records)
        found->second.open = false;
      else
        connections.erase(found);
    }
  }
  notify();
}

// Gives a link only while the connection is recorded as open. The shared pointer keeps the Link
// alive for the caller even if the connection ends right after the unlock.
std::shared_ptr<Link> ServerState::open_link(ConnectionId id) {
  std::lock_guard lock(mutex);
  auto record = connections.find(id);
  auto link = links.find(id);
  if (record == connections.end() || !record->second.open || link == links.end()) return nullptr;
  return link->second;
}

// True means the message was handed over for sending, not that it reached the client. The posted
// task owns both the link and the message, so it does not depend on the caller still being there.
bool ServerState::post_to(ConnectionId id, Outgoing out) {
  std::shared_ptr<Link> link = open_link(id);
  if (!link) return false;
  post([link, out = std::move(out)]() mutable { link->push(std::move(out)); });
  return true;
}

}  // namespace fake

struct FakeServer::Impl : fake::ServerState {
  using ServerState::ServerState;
};

// ---- Request and Reply ----

std::optional<std::string> Request::header(std::string_view name) const {
  // Names compare without regard to case, and the first of several equal headers wins.
  for (const auto& [key, value] : headers) {
    if (boost::algorithm::iequals(key, name)) return value;
  }
  return std::nullopt;
}

Result<std::vector<MultipartPart>> Request::multipart() const {
  // A missing content-type is passed on as empty text, so parse_multipart decides what that
  // yields.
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
  // A delay of a day outlasts a client's ordinary timeout, so to a test the answer never comes.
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
  // Built before the lock and before the certificate is moved from. If this throws, the old
  // certificate and context stay in place as a pair.
  auto context = fake::make_tls_context(certificate);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->certificate = std::move(certificate);
    impl_->tls = std::move(context);
  }
  // Runs after the unlock, because end_links takes the same mutex. Live connections were set up
  // under the old certificate, so they are cut.
  drop_all();
}

void FakeServer::set_transport(Transport transport) {
  // Set before the cut, so a client that reconnects at once meets the new transport.
  impl_->transport = transport;
  drop_all();
}

void FakeServer::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  auto& routes = impl_->routes;
  // An equal method and pattern is replaced, not stacked, and the new entry goes to the back,
  // where the search in answer begins. The comparison must come before the moves below, which
  // empty both strings.
  std::erase_if(routes, [&](const Impl::Route& r) { return r.method == method && r.pattern == pattern; });
  routes.push_back(Impl::Route{std::move(method), std::move(pattern), std::move(handler)});
}

void FakeServer::route(std::string method, std::string pattern, Reply reply) {
  // The lambda keeps the reply and returns a copy for each request, so one registration can answer
  // repeatedly.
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

// Looks through everything recorded so far, oldest first, so a request that came before the call
// counts too. The match is copied out inside the predicate, while it is known to exist; a timeout
// returns nothing.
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
  // The path is compared literally here; wildcards have no meaning.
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

// Closed connections that are still on record can match too; a test that needs a live one has to
// check `open` in its condition.
std::optional<WsConnection> FakeServer::wait_for_connection(
    const std::function<bool(const WsConnection&)>& match, Milliseconds timeout) const {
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

std::optional<WsConnection> FakeServer::wait_for_connection(std::string_view path,
                                                            Milliseconds timeout) const {
  return wait_for_connection([&](const WsConnection& c) { return c.path == path; }, timeout);
}

bool FakeServer::wait_for_close(ConnectionId id, Milliseconds timeout) const {
  return impl_->wait(timeout, [&] {
    auto found = impl_->connections.find(id);
    // An id without a record does not count as closed.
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
  return impl_->post_to(id, fake::Outgoing{fake::Outgoing::Kind::Text, std::move(text)});
}

bool FakeServer::send_binary(ConnectionId id, std::string data) {
  return impl_->post_to(id, fake::Outgoing{fake::Outgoing::Kind::Binary, std::move(data)});
}

bool FakeServer::send_ping(ConnectionId id, std::string payload) {
  return impl_->post_to(id, fake::Outgoing{fake::Outgoing::Kind::Ping, std::move(payload)});
}

// Returns how many sends were handed over. The ids are gathered first and the lock released, since
// send_text locks again through open_link. A connection that closes in between is not counted.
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
  std::shared_ptr<fake::Link> link = impl_->open_link(id);
  if (!link) return false;
  // Stored directly and not posted, so it can take effect ahead of messages still waiting to be
  // sent.
  link->answer_pings->store(answer);
  return true;
}

std::size_t FakeServer::unsent_bytes(ConnectionId id) const {
  std::shared_ptr<fake::Link> link = impl_->open_link(id);
  // Zero stands both for nothing waiting and for a connection that is not open.
  return link ? link->unsent->load() : 0;
}

bool FakeServer::close(ConnectionId id, unsigned code, std::string reason) {
  return impl_->post_to(id, fake::Outgoing{fake::Outgoing::Kind::Close, std::move(reason), code});
}

bool FakeServer::drop(ConnectionId id) {
  return impl_->post_to(id, fake::Outgoing{fake::Outgoing::Kind::Drop, {}});
}

namespace {

// Runs `end` on the I/O thread for every live connection.
void end_links(fake::ServerState& state, void (fake::Link::*end)()) {
  std::vector<std::shared_ptr<fake::Link>> all;
  {
    // The shared pointers are copied under the lock, so the links stay alive until the posted task
    // has run, whatever happens to the map meanwhile.
    std::lock_guard lock(state.mutex);
    for (const auto& [id, link] : state.links) all.push_back(link);
  }
  state.post([all = std::move(all), end] {
    for (const auto& link : all) (*link.*end)();
  });
}

}  // namespace

// Returns once the cut is posted, without waiting for it, unlike reset_all.
void FakeServer::drop_all() { end_links(*impl_, &fake::Link::cut); }

void FakeServer::reset_all() {
  end_links(*impl_, &fake::Link::reset);
  // Back only once the resets went out, so the test's next request meets them.
  std::promise<void> done;
  // Posted after the resets, so its turn comes behind them. Capturing `done` by reference works
  // because this function does not return until the value is set. Do not call this on the I/O
  // thread, which would then wait for a task it has to run itself.
  impl_->post([&done] { done.set_value(); });
  done.get_future().wait();
}

}  // namespace kestrune::testing
