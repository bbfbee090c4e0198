#pragma once
// A fake chat server for integration tests: listens on 127.0.0.1 on a free
// port, speaks plain HTTP, HTTPS or both on that port, answers REST requests
// with handlers or scripted replies, accepts websocket upgrades on chosen
// paths, and records every request and frame so a test can wait for them.
//
// The server runs its own I/O thread. Every public function is thread-safe
// and may be called from the test body. Handlers, handshake checks and
// websocket callbacks run on the server's thread: they must not block, but
// they may call the server's functions (send_text from on_text, for example).
// Wait predicates run under the server's lock and must not call it.

#include "support/certificates.hpp"
#include "support/multipart.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Milliseconds = std::chrono::milliseconds;
inline constexpr Milliseconds kDefaultWait{5000};

// One HTTP request as received (websocket upgrades included).
struct Request {
  std::size_t index = 0;  // position in the server's record, from 0
  std::string method;     // "GET", "POST", ...
  std::string target;     // path and query as sent
  std::string path;       // before "?", not decoded
  std::string query;      // after "?", not decoded; empty when none
  Headers headers;        // names as sent, in order
  std::string body;       // raw bytes
  bool tls = false;       // arrived over HTTPS

  // The first header of that name (case-insensitive).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The body's parts when it is multipart/form-data.
  [[nodiscard]] Result<std::vector<MultipartPart>> multipart() const;
};

// What the server answers. The head announces the whole body; `delay`,
// `chunk_size`/`chunk_interval` and `cut_after` shape how it is delivered.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type;  // no Content-Type header when empty
  Headers headers;
  Milliseconds delay{0};                 // wait before sending the head
  bool chunked = false;                  // chunked transfer coding instead of Content-Length
  std::size_t chunk_size = 0;            // write the body in slices of this size (0: at once)
  Milliseconds chunk_interval{0};        // pause between slices
  std::optional<std::size_t> cut_after;  // drop the connection after this many body bytes
  bool reset = false;                    // close with a TCP reset (RST) instead of answering
  // While it answers true the reply waits (looked at every millisecond), and
  // the server answers other requests meanwhile: a test holds one answer
  // while later ones land. Called on the server's thread, it must not block.
  std::function<bool()> held;

  static Reply json(std::string body, unsigned status = 200);
  static Reply text(std::string body, unsigned status = 200);
  static Reply status_only(unsigned status);
  // Never answers; the client's own time-out is the only way out.
  static Reply hang();
};

using Handler = std::function<Reply(const Request&)>;

enum class Transport {
  Plain,        // plain HTTP only; a TLS handshake is cut off
  Tls,          // HTTPS only; plain HTTP is cut off
  PlainAndTls,  // both on the same port, told apart by the first byte
};

using ConnectionId = std::uint64_t;

struct Frame {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  ConnectionId connection = 0;
  Kind kind = Kind::Text;
  std::string data;         // payload; the reason for Close
  unsigned close_code = 0;  // for Close
};

// One websocket connection: its handshake, state and the frames the client sent.
struct WsConnection {
  ConnectionId id = 0;
  std::string path;
  Request handshake;
  bool open = true;
  std::optional<unsigned> close_code;  // the client's close code, when it sent one
  std::vector<Frame> frames;
};

// How one websocket path behaves.
struct WsEndpoint {
  // Return a reply to refuse the upgrade with it (401, for example).
  std::function<std::optional<Reply>(const Request&)> check;
  Headers accept_headers;  // extra headers on the 101 answer
  std::function<void(ConnectionId)> on_open;
  std::function<void(ConnectionId, const std::string&)> on_text;
  std::function<void(ConnectionId, const std::string&)> on_binary;
  // After the connection ended, however it ended; not when the server stops.
  std::function<void(ConnectionId)> on_close;
  // While it answers true after a message, the next one is not read (looked
  // at again every millisecond), so a relaying endpoint can hold a fast
  // sender back in TCP while the other side's queue drains.
  std::function<bool(ConnectionId)> hold_reading;
  bool answer_pings = true;
};

class FakeServer {
 public:
  struct Options {
    Transport transport = Transport::Tls;
    // Served certificate; a fresh self-signed one when absent.
    std::optional<Certificate> certificate;
    // The loopback port to listen on; 0 takes a free one.
    std::uint16_t port = 0;
    // False for a server that runs for hours (the seeded test server): no
    // request or frame is kept, and a closed websocket leaves the list, so
    // the wait_for_* functions and requests() only see open connections.
    bool keep_records = true;
    // What "/health" answers until set_health changes it; a server that
    // registers its routes after start-up begins with 503.
    unsigned health = 200;

    // Plain HTTP only, as a server without TLS serves.
    [[nodiscard]] static Options plain() {
      Options o;
      o.transport = Transport::Plain;
      return o;
    }
  };

  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::string address() const;   // "127.0.0.1:port"
  [[nodiscard]] std::string base_url() const;  // "https://..." unless the server is plain only
  [[nodiscard]] Transport transport() const;

  [[nodiscard]] Certificate certificate() const;
  // The served certificate's fingerprint, as the client pins it.
  [[nodiscard]] std::string fingerprint() const;
  // Later handshakes present `certificate`; every open connection is dropped,
  // as a restarted server would.
  void set_certificate(Certificate certificate);
  // Later connections are served as `transport` says (Plain: HTTPS is cut off
  // while plain HTTP answers); every open connection is dropped.
  void set_transport(Transport transport);

  // REST routes. A pattern is a path whose segments may be "*" (any one
  // segment) and whose last segment may be "**" (anything after it). The
  // latest route that matches wins; registering the same method and pattern
  // again replaces it. Unrouted requests get an empty 404.
  void route(std::string method, std::string pattern, Handler handler);
  void route(std::string method, std::string pattern, Reply reply);
  // "/health" answers 200 at once until this changes it.
  void set_health(unsigned status, Milliseconds delay = Milliseconds{0});

  [[nodiscard]] std::vector<Request> requests() const;
  // The first recorded request (old or new) that `match` accepts.
  std::optional<Request> wait_for_request(const std::function<bool(const Request&)>& match,
                                          Milliseconds timeout = kDefaultWait) const;
  std::optional<Request> wait_for_request(std::string_view method, std::string_view path,
                                          Milliseconds timeout = kDefaultWait) const;

  // Websocket upgrades on paths matching `pattern` (route pattern rules).
  void websocket(std::string pattern, WsEndpoint endpoint = {});

  [[nodiscard]] std::vector<WsConnection> connections() const;
  [[nodiscard]] std::optional<WsConnection> connection(ConnectionId id) const;
  // The first connection (open or not) that `match` accepts.
  std::optional<WsConnection> wait_for_connection(const std::function<bool(const WsConnection&)>& match,
                                                  Milliseconds timeout = kDefaultWait) const;
  std::optional<WsConnection> wait_for_connection(std::string_view path,
                                                  Milliseconds timeout = kDefaultWait) const;
  // True once the connection is closed (by either side).
  bool wait_for_close(ConnectionId id, Milliseconds timeout = kDefaultWait) const;
  // The first recorded frame of any connection that `match` accepts.
  std::optional<Frame> wait_for_frame(const std::function<bool(const Frame&)>& match,
                                      Milliseconds timeout = kDefaultWait) const;

  // Queue frames to a client, in order; false when the connection is not open.
  bool send_text(ConnectionId id, std::string text);
  bool send_binary(ConnectionId id, std::string data);
  bool send_ping(ConnectionId id, std::string payload = {});
  // Text to every open connection whose path matches `pattern`; returns how many.
  std::size_t broadcast(std::string_view pattern, const std::string& text);
  bool set_answer_pings(ConnectionId id, bool answer);
  // Bytes of messages queued to a client that are not written yet: what the
  // client's reading holds back.
  [[nodiscard]] std::size_t unsent_bytes(ConnectionId id) const;
  // A close frame with `code`, then the closing handshake.
  bool close(ConnectionId id, unsigned code = 1000, std::string reason = {});
  // Cut the TCP connection without a close frame.
  bool drop(ConnectionId id);
  // Cut every open connection, HTTP and websocket.
  void drop_all();
  // Close every open connection with a TCP reset (RST) instead of a FIN, as a
  // crashed or restarted host's network stack answers. Returns once they are
  // sent (never call it from a handler).
  void reset_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::testing
