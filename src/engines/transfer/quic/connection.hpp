#pragma once
// One QUIC connection (ngtcp2 with GnuTLS) over a shared socket, with the one
// bidirectional stream of a transfer: bytes written stay buffered until the
// other side acknowledges them, bytes received go through the stream decoder
// and come out as whole frames. Everything runs on the transfer's thread; the
// endpoint feeds datagrams and timer expiries in and flushes packets out.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "rt/task.hpp"
#include "rtc/address.hpp"
#include "transfer/envelope.hpp"
#include "transfer/quic/socket.hpp"
#include "transfer/quic/tls.hpp"

struct ngtcp2_conn;
struct ngtcp2_connection_close_error;

namespace kestrune::transfer::quic {

inline constexpr std::uint64_t kWindow = 33'554'432;
inline constexpr auto kKeepAlive = std::chrono::seconds(5);
inline constexpr auto kIdleTimeout = std::chrono::seconds(30);

class Connection {
 public:
  // Connects from `socket` to `remote`.
  [[nodiscard]] static Result<std::unique_ptr<Connection>> client(std::shared_ptr<DemuxSocket> socket,
                                                                  rtc::Address remote,
                                                                  const PeerCertificate& own,
                                                                  const PinnedPeer& pin);
  // A connection for the client's first datagram; an error when it is no Initial packet.
  [[nodiscard]] static Result<std::unique_ptr<Connection>> accept(std::shared_ptr<DemuxSocket> socket,
                                                                  const Received& first,
                                                                  const PeerCertificate& own,
                                                                  const PinnedPeer& pin);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Fed by the endpoint.
  void receive(const rtc::Address& from, std::span<const std::uint8_t> bytes);
  void on_timer();
  [[nodiscard]] std::chrono::steady_clock::time_point expiry() const;
  // Writes the packets the connection has ready (up to a few bursts, so
  // that receiving is not held up), waiting for room in the socket.
  [[nodiscard]] rt::Task<void> flush();
  // Packets are written but not yet sent (the socket had no room).
  [[nodiscard]] bool backlogged() const { return !runs_.empty(); }

  // What waiters look at; `changed` fires on every change of it.
  [[nodiscard]] bool established() const { return established_; }
  // Failed or closed: nothing more will move.
  [[nodiscard]] bool dead() const { return dead_; }
  // Dead, and the time in which the other side's late packets get our
  // close again (three probe timeouts) is over.
  [[nodiscard]] bool finished() const { return dead_ && std::chrono::steady_clock::now() >= finished_at_; }
  [[nodiscard]] std::chrono::steady_clock::time_point finished_at() const { return finished_at_; }
  // Stream bytes (or the end) not yet handed to the connection.
  [[nodiscard]] bool wants_to_send() const { return sent_ < written_ || (fin_wanted_ && !fin_sent_); }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] bool pin_refused() const { return tls_->pin_refused(); }
  [[nodiscard]] const rtc::Address& remote() const { return remote_; }
  // The largest datagram the path has been found to carry so far (path MTU
  // discovery starts from 1,200 bytes).
  [[nodiscard]] std::size_t max_packet() const;
  [[nodiscard]] const std::shared_ptr<DemuxSocket>& socket() const { return socket_; }
  Wake changed;
  Wake kick;  // something to send: the endpoint flushes

  // The stream: the client opens it; the server has it once the client's first bytes came.
  [[nodiscard]] Result<void> open_stream();
  [[nodiscard]] bool has_stream() const { return stream_ >= 0; }
  void write(std::string bytes);
  void finish();  // the end of our direction, after what is buffered
  [[nodiscard]] std::uint64_t unacked() const { return written_ - acked_; }
  [[nodiscard]] bool all_acked() const { return fin_acked_; }
  // The other side's preface has arrived and was right.
  [[nodiscard]] bool preface_seen() const { return decoder_.preface_seen(); }
  // Why the received stream broke ("unexpected stream preface", an oversized frame).
  [[nodiscard]] const std::string& stream_error() const { return stream_error_; }
  // Frames as they complete.
  [[nodiscard]] std::deque<std::string>& frames() { return decoder_.frames(); }
  // The other side finished its direction, or the stream broke.
  [[nodiscard]] bool stream_ended() const { return peer_fin_ || stream_broken_; }
  // Hands `n` bytes of flow-control credit back once the session took them.
  void consumed(std::size_t n);
  void close(std::string_view reason);

 private:
  Connection() = default;
  [[nodiscard]] Result<void> init(bool server, const rtc::Address& remote, const PeerCertificate& own,
                                  const PinnedPeer& pin, const void* first_header, std::uint32_t version);
  void set_dead(std::string error);
  void send_close(const ngtcp2_connection_close_error& error);
  void on_stream_data(std::int64_t id, const std::uint8_t* data, std::size_t len, bool fin);
  // One burst of packets into `out_`/`runs_`; false when nothing was written.
  [[nodiscard]] bool write_burst();
  void drop_sent(std::size_t bytes);
  void on_acked(std::uint64_t offset, std::uint64_t len);

  std::shared_ptr<DemuxSocket> socket_;
  rtc::Address remote_;
  std::unique_ptr<TlsSession> tls_;
  ngtcp2_conn* conn_ = nullptr;
  struct Ref;
  std::unique_ptr<Ref> ref_;
  bool established_ = false;
  bool dead_ = false;
  std::string error_;
  std::chrono::steady_clock::time_point finished_at_{};
  std::vector<std::uint8_t> close_packet_;  // sent again to late packets while closing
  int close_repeats_ = 0;

  std::int64_t stream_ = -1;
  std::deque<std::string> send_;  // unacknowledged chunks; the first starts at `front_offset_`
  std::uint64_t front_offset_ = 0;
  std::size_t unsent_chunk_ = 0;     // index in `send_` of the first chunk not wholly handed over
  std::uint64_t unsent_offset_ = 0;  // its stream offset
  std::uint64_t written_ = 0;        // stream bytes buffered in total
  std::uint64_t sent_ = 0;           // handed to the connection
  std::uint64_t acked_ = 0;
  std::uint64_t acked_told_ = 0;  // `acked_` when waiters last heard of it
  bool fin_wanted_ = false;
  bool fin_sent_ = false;
  bool fin_acked_ = false;
  bool peer_fin_ = false;
  bool stream_broken_ = false;
  std::string stream_error_;
  envelope::Decoder decoder_;
  std::uint64_t credit_ = 0;       // credit handed back since the endpoint was last woken for it
  std::vector<std::uint8_t> out_;  // packets written; `runs_` are those not yet sent
  std::vector<Run> runs_;
};

}  // namespace kestrune::transfer::quic
