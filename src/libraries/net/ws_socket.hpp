#pragma once
// One client websocket, driven on the worker pool and used from a UI task.
//
// Beast's composed operations must not be cancelled from another thread, so
// the stream lives on a strand of the network executor and is touched only
// there; the UI side sees queues: frames arrive on `next()`, sends are
// handed over and their outcome awaited. Dropping the Socket closes it.
//
//   auto opened = co_await net::open(request, tls::ws_connector(address));
//   while (auto frame = co_await opened->next()) ...

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/websocket.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"

namespace kestrune::net {

struct Frame {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string data;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The largest message accepted from the server; a larger one ends the
// connection. Push events are records of a few kilobytes.
inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;
// How much the socket reads ahead of its consumer before it stops reading.
inline constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

// What one socket takes from the other side: a socket whose every message
// has a known bound (a relay link) holds far less than the defaults.
struct Limits {
  std::size_t max_message = kMaxMessageBytes;
  std::size_t max_queued = kMaxQueuedBytes;
};

// Why the other side's frames ended.
enum class End : std::uint8_t {
  Closed,     // a close, a broken connection or a local close
  Oversize,   // a message over the socket's limit
  Malformed,  // a frame against the websocket protocol (text that is not UTF-8 among them)
};

// Why opening failed: the server's HTTP status when it answered the upgrade
// with one (401 means the sign-in is no longer accepted), and a readable text.
struct OpenError {
  std::optional<unsigned> status;
  std::string text;
};

class Socket {
 public:
  struct Link;  // the stream on its strand
  Socket(std::shared_ptr<Link> link, rt::Receiver<Frame> frames, Headers answer_headers);
  Socket(Socket&&) noexcept;
  Socket& operator=(Socket&&) noexcept;
  ~Socket();

  // The next frame, or none once the connection has ended (closed by the
  // server, a read error). Pings are answered by the socket itself. A queue
  // wait: as a losing branch of rt::select it takes no frame.
  [[nodiscard]] auto next() {
    return rt::map_wait(frames_.recv(), [link = link_.get()](std::optional<Frame> frame) {
      if (frame) note_taken(*link, frame->data.size());
      return frame;
    });
  }
  // Each send completes when the frame is written: false when it failed.
  [[nodiscard]] rt::Task<bool> send_text(std::string text);
  [[nodiscard]] rt::Task<bool> send_binary(std::string data);
  [[nodiscard]] rt::Task<bool> send_ping(std::string payload);
  // Hands a binary frame over without waiting for it to be written, so a
  // stream can keep a few in flight; the receiver gets the outcome.
  [[nodiscard]] rt::OneshotReceiver<bool> submit_binary(std::string data);
  // A close frame with the normal closure code, then the connection ends.
  [[nodiscard]] rt::Task<bool> send_close();
  // The headers of the server's 101 answer.
  [[nodiscard]] const Headers& answer_headers() const { return answer_headers_; }
  // Why the frames ended; meaningful once next() has given none.
  [[nodiscard]] End end() const;
  // A frame the socket has read already, taken without waiting; none when
  // it holds none.
  [[nodiscard]] std::optional<Frame> try_next() {
    auto frame = frames_.try_recv();
    if (frame) note_taken(*link_, frame->data.size());
    return frame;
  }

 private:
  [[nodiscard]] rt::Task<bool> send(Frame frame);
  static void note_taken(Link& link, std::size_t bytes);
  std::shared_ptr<Link> link_;
  rt::Receiver<Frame> frames_;
  Headers answer_headers_;
};

// How long the TCP connect, the TLS and the websocket handshake may take in all.
inline constexpr std::chrono::seconds kOpenTimeout{30};

// Connects and performs the handshake of `request` (its headers are sent as
// they stand) over the connector's TLS configuration, or plain.
[[nodiscard]] rt::Task<std::expected<Socket, OpenError>> open(net::WsRequest request,
                                                              net::WsConnector connector, Limits limits = {});

// How long a peer of accept() may take for its handshake.
inline constexpr std::chrono::seconds kAcceptTimeout{5};

// Whether an upgrade request (its header fields as sent) may open.
using RequestCheck = std::function<bool(const Headers& request)>;

// The server side: takes over an accepted TCP connection (its descriptor) and
// performs the websocket handshake with Beast's default settings; any path is
// accepted and no subprotocol is chosen. A local service's listener uses it.
// A request that `admit` refuses is answered "403 Forbidden" and not opened.
[[nodiscard]] rt::Task<std::expected<Socket, OpenError>> accept(int native, RequestCheck admit = {});

}  // namespace kestrune::net
