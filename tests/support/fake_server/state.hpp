#pragma once
// The fake server's shared state: the records and routes that the public
// functions read and write under the lock, and the live connections that the
// I/O thread serves. Asio stays out of this header: the record keeping in
// fake_server.cpp compiles without it, and the I/O side lives in listen.cpp.

#include "support/fake_server.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing::fake {

struct TlsContext;
// The served certificate in the form the TLS wires use.
[[nodiscard]] std::shared_ptr<TlsContext> make_tls_context(const Certificate& certificate);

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
  virtual void reset() = 0;
  std::shared_ptr<std::atomic<bool>> answer_pings = std::make_shared<std::atomic<bool>>(true);
  // Bytes of websocket messages queued to the client and not yet written.
  std::shared_ptr<std::atomic<std::size_t>> unsent = std::make_shared<std::atomic<std::size_t>>(0);
};

struct ServerState {
  explicit ServerState(FakeServer::Options options);  // listen.cpp: starts the I/O thread
  ~ServerState();                                     // listen.cpp: stops it
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  Request record_request(Request request);
  Reply answer(const Request& request);
  std::optional<WsEndpoint> endpoint_for(const std::string& path);
  void record_open(ConnectionId id, const Request& handshake);
  void record_frame(Frame frame);
  void record_closed(ConnectionId id);
  std::shared_ptr<Link> open_link(ConnectionId id);
  bool post_to(ConnectionId id, Outgoing out);
  // Runs `work` on the I/O thread.
  void post(std::function<void()> work);
  void notify() { changed.notify_all(); }

  template <class Predicate>
  bool wait(Milliseconds timeout, Predicate predicate) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
  }

  std::atomic<Transport> transport;  // read for each new connection
  const bool keep_records;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Certificate certificate;
  std::shared_ptr<TlsContext> tls;
  struct Route {
    std::string method, pattern;
    Handler handler;
  };
  std::vector<Route> routes;
  std::vector<std::pair<std::string, WsEndpoint>> endpoints;
  std::vector<Request> requests;
  std::size_t request_count = 0;  // every request, kept or not
  std::map<ConnectionId, WsConnection> connections;
  std::map<ConnectionId, std::shared_ptr<Link>> links;  // every live TCP connection
  ConnectionId next_id = 1;

  struct Loop;  // the I/O context, the acceptor and the thread
  std::unique_ptr<Loop> loop;
};

}  // namespace kestrune::testing::fake
