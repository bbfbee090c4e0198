/*
 * Runs one QUIC connection with a single bidirectional stream, using ngtcp2 for the protocol and
 * GnuTLS for the handshake. The owner passes datagrams to receive, calls on_timer once expiry is
 * reached, and awaits flush to get packets written and sent. Outgoing bytes wait in send_ until
 * they are acknowledged; incoming ones go through decoder_, which cuts them into frames. Two
 * signals tie this together: kick asks the endpoint for another flush, and changed tells waiters
 * that state has moved. Failures and closes end in set_dead, after which flush, on_timer and write
 * do nothing.
 */
#include "transfer/quic/connection.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <fmt/format.h>

#include "transfer/log.hpp"

namespace kestrune::transfer::quic {

namespace {

constexpr std::size_t kPacket = 1452;
// Packets of one burst (the send quantum caps it further), and bursts per
// flush before receiving gets its turn again.
constexpr std::size_t kBurstPackets = 128;
constexpr int kBurstsPerFlush = 4;
// Acknowledged stream bytes between two wake-ups of the connection's waiters,
// and flow-control credit handed back between two wake-ups of the endpoint.
constexpr std::uint64_t kAckedStep = 1'048'576;
constexpr std::uint64_t kCreditStep = 1'048'576;

// Times handed to ngtcp2 count from the steady clock's epoch, and expiry() turns them back on the
// same basis. Both must use the same clock, or timers would fire at the wrong moment.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void random_bytes(std::uint8_t* dest, std::size_t len) { (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

void rand_cb(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

// ngtcp2 calls this when it needs a further connection id. The id and its stateless reset token
// have to be filled together, since both are announced to the other side.
int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
  random_bytes(cid->data, cidlen);
  cid->datalen = cidlen;
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

struct SockAddr {
  sockaddr_storage storage{};
  ngtcp2_socklen len = 0;
  explicit SockAddr(const rtc::Address& a) { len = a.to_sockaddr(&storage); }
};

}  // namespace

// What ngtcp2's crypto helper and the path structures point into. Both hold raw pointers to these
// members, so the object sits behind ref_ and keeps its address for the life of the connection.
struct Connection::Ref {
  ngtcp2_crypto_conn_ref ref{};
  SockAddr local;
  SockAddr remote;
  Ref(Connection* owner, const rtc::Address& l, const rtc::Address& r) : local(l), remote(r) {
    ref.user_data = owner;
    // Looks conn_ up at each call instead of storing it, because init makes the Ref before the
    // ngtcp2 connection exists.
    ref.get_conn = [](ngtcp2_crypto_conn_ref* self) {
      return static_cast<Connection*>(self->user_data)->conn_;
    };
  }
  [[nodiscard]] ngtcp2_path path() {
    ngtcp2_path p{};
    p.local = {reinterpret_cast<sockaddr*>(&local.storage), local.len};
    p.remote = {reinterpret_cast<sockaddr*>(&remote.storage), remote.len};
    return p;
  }
};

Result<std::unique_ptr<Connection>> Connection::client(std::shared_ptr<DemuxSocket> socket,
                                                       rtc::Address remote, const PeerCertificate& own,
                                                       const PinnedPeer& pin) {
  std::unique_ptr<Connection> c(new Connection);
  c->socket_ = std::move(socket);
  KESTRUNE_TRY(c->init(false, remote, own, pin, nullptr, NGTCP2_PROTO_VER_V1));
  return c;
}

Result<std::unique_ptr<Connection>> Connection::accept(std::shared_ptr<DemuxSocket> socket,
                                                       const Received& first, const PeerCertificate& own,
                                                       const PinnedPeer& pin) {
  ngtcp2_pkt_hd hd{};
  // This only parses the header of the first datagram, so one that can't start a connection is
  // turned down before a Connection is made.
  if (ngtcp2_accept(&hd, first.bytes.data(), first.bytes.size()) != 0)
    return fail("not a connection attempt");
  std::unique_ptr<Connection> c(new Connection);
  c->socket_ = std::move(socket);
  KESTRUNE_TRY(c->init(true, first.from, own, pin, &hd, hd.version));
  // The datagram whose header was parsed still has to be processed, as it carries the client's
  // first handshake bytes. If that fails, the connection is returned all the same, already dead,
  // with its error set.
  c->receive(first.from, first.bytes);
  return c;
}

// Shared by both sides. first_header is the client's parsed packet header on the server and null
// on the client, so only the server branch may read it. `this` is handed to ngtcp2 as callback
// data, so the object must not move afterwards.
Result<void> Connection::init(bool server, const rtc::Address& remote, const PeerCertificate& own,
                              const PinnedPeer& pin, const void* first_header, std::uint32_t version) {
  remote_ = remote;
  ref_ = std::make_unique<Ref>(this, socket_->local(), remote);
  auto tls = KESTRUNE_TRY(
      TlsSession::create(server ? TlsSession::Side::server : TlsSession::Side::client, own, pin));
  tls_ = std::move(tls);
  auto session = static_cast<gnutls_session_t>(tls_->native());

  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_cid_cb;
  // The ngtcp2 callbacks run inside calls such as ngtcp2_conn_read_pkt, so they only record state
  // and wake waiters. Returning 0 lets ngtcp2 go on.
  cb.handshake_completed = [](ngtcp2_conn*, void* user) {
    auto* self = static_cast<Connection*>(user);
    self->established_ = true;
    self->changed.notify();
    return 0;
  };
  cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                           const std::uint8_t* data, std::size_t len, void* user, void*) {
    static_cast<Connection*>(user)->on_stream_data(id, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    return 0;
  };
  cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t, std::uint64_t offset, std::uint64_t len,
                                   void* user, void*) {
    static_cast<Connection*>(user)->on_acked(offset, len);
    return 0;
  };
  cb.stream_open = [](ngtcp2_conn*, std::int64_t id, void* user) {
    auto* self = static_cast<Connection*>(user);
    // Only the first stream is kept; stream_ is -1 until one exists.
    if (self->stream_ < 0) self->stream_ = id;
    self->changed.notify();
    return 0;
  };
  cb.stream_close = [](ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* user, void*) {
    auto* self = static_cast<Connection*>(user);
    // A stream that closes before the other side's FIN was seen has been cut short, so what
    // arrived can't be taken as complete.
    if (id == self->stream_ && !self->peer_fin_) self->stream_broken_ = true;
    // A closed stream has had our end acknowledged (a lone FIN gets no
    // acknowledged-data report).
    if (id == self->stream_ && self->fin_sent_) self->fin_acked_ = true;
    self->changed.notify();
    return 0;
  };
  cb.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user, void*) {
    auto* self = static_cast<Connection*>(user);
    if (id == self->stream_) self->stream_broken_ = true;
    self->changed.notify();
    return 0;
  };

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  settings.cc_algo = NGTCP2_CC_ALGO_BBR;
  settings.max_window = kWindow;
  settings.max_stream_window = kWindow;
  settings.max_tx_udp_payload_size = kPacket;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Each side states how many streams the other may open. The server grants one and the client
  // none, so the stream has to come from the client.
  params.initial_max_streams_bidi = server ? 1 : 0;
  params.initial_max_streams_uni = 0;
  params.initial_max_stream_data_bidi_local = kWindow;
  params.initial_max_stream_data_bidi_remote = kWindow;
  params.initial_max_data = kWindow;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(std::chrono::nanoseconds(kIdleTimeout).count());

  ngtcp2_cid scid{};
  scid.datalen = 17;
  random_bytes(scid.data, scid.datalen);
  auto path = ref_->path();
  int rc = 0;
  if (server) {
    const auto* hd = static_cast<const ngtcp2_pkt_hd*>(first_header);
    // QUIC has the server repeat the destination id of the client's first packet in its transport
    // parameters. The client compares it and drops the handshake if it differs.
    params.original_dcid = hd->dcid;
    rc = ngtcp2_conn_server_new(&conn_, &hd->scid, &scid, &path, version, &cb, &settings, &params, nullptr,
                                this);
  } else {
    // The client doesn't know the server's id yet, so it makes up a random one for its first
    // packets. QUIC asks for at least 8 bytes here.
    ngtcp2_cid dcid{};
    dcid.datalen = 18;
    random_bytes(dcid.data, dcid.datalen);
    rc = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, version, &cb, &settings, &params, nullptr, this);
  }
  if (rc != 0) return fail(std::string("can't make a QUIC connection: ") + ngtcp2_strerror(rc));
  ngtcp2_conn_set_keep_alive_timeout(
      conn_, static_cast<ngtcp2_duration>(std::chrono::nanoseconds(kKeepAlive).count()));

  if ((server ? ngtcp2_crypto_gnutls_configure_server_session(session)
              : ngtcp2_crypto_gnutls_configure_client_session(session)) != 0)
    return fail("can't set up TLS for QUIC");
  // The crypto helper finds the connection through this pointer when GnuTLS calls back during the
  // handshake. It has to be set before the first packet is read or written.
  gnutls_session_set_ptr(session, &ref_->ref);
  ngtcp2_conn_set_tls_native_handle(conn_, session);
  return {};
}

// Runs before the members are destroyed, so the TLS session, the Ref and the kept chunks still
// exist while ngtcp2 lets go of them. conn_ is null when init failed before making it.
Connection::~Connection() {
  if (conn_) ngtcp2_conn_del(conn_);
}

// The single way into the dead state. The first cause wins: later calls return at once and leave
// the error and the end time alone. The end time lies three probe timeouts ahead, so with a
// timeout of 100 ms receive can repeat the close for up to 300 ms.
void Connection::set_dead(std::string error) {
  if (dead_) return;
  dead_ = true;
  finished_at_ = std::chrono::steady_clock::now();
  if (conn_)
    finished_at_ += 3 * std::chrono::nanoseconds(static_cast<std::int64_t>(ngtcp2_conn_get_pto(conn_)));
  // A refused pin shows up as a general TLS or close error. Before the handshake is complete, the
  // session's own finding replaces that text with the real cause.
  if (!established_ && tls_ && tls_->pin_refused())
    error = "the other side's certificate is not the pinned one";
  error_ = std::move(error);
  changed.notify();
}

void Connection::receive(const rtc::Address& sender, std::span<const std::uint8_t> bytes) {
  // Only send_close fills close_packet_. The idle timeout, a failed send and a close from the
  // other side don't go through it, so after those nothing is repeated.
  if (dead_) {
    // The other side did not hear our close: say it again, a few times.
    if (!close_packet_.empty() && close_repeats_ < 8 && !finished()) {
      ++close_repeats_;
      (void)socket_->try_send(remote_, close_packet_);
    }
    return;
  }
  ngtcp2_path path = ref_->path();
  // Declared outside the branch because path.remote points into it until ngtcp2 has read the
  // packet.
  std::optional<SockAddr> other;
  if (sender != remote_) {
    other.emplace(sender);
    path.remote = {reinterpret_cast<sockaddr*>(&other->storage), other->len};
  }
  ngtcp2_pkt_info pi{};
  int rc = ngtcp2_conn_read_pkt(conn_, &path, &pi, bytes.data(), bytes.size(), now_ns());
  if (rc == 0) return;
  // The other side has already closed, and QUIC allows no packets in the draining state, so no
  // close is sent back.
  if (rc == NGTCP2_ERR_DRAINING) return set_dead("the other side closed the connection");
  // Tell the other side at once (a refused certificate included) rather
  // than leaving it to its own time limit.
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  if (rc == NGTCP2_ERR_CRYPTO)
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(conn_),
                                                                nullptr, 0);
  else
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rc, nullptr, 0);
  send_close(ccerr);
  set_dead(std::string("QUIC: ") + ngtcp2_strerror(rc));
}

void Connection::send_close(const ngtcp2_connection_close_error& ccerr) {
  // Packets still waiting for room are dropped: the close says all that is left.
  runs_.clear();
  std::array<std::uint8_t, kPacket> buffer{};
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buffer.data(), buffer.size(), &ccerr,
                                              now_ns());
  if (n <= 0) return;
  // Kept so that receive can repeat it. The send below doesn't wait for room, so this first copy
  // may not go out.
  close_packet_.assign(buffer.data(), buffer.data() + n);
  (void)socket_->try_send(remote_, close_packet_);
}

void Connection::on_timer() {
  if (dead_) return;
  // Only advances ngtcp2's timers and loss detection. Whatever becomes due is written by
  // write_burst, so a flush has to follow.
  int rc = ngtcp2_conn_handle_expiry(conn_, now_ns());
  if (rc == 0) return;
  set_dead(rc == NGTCP2_ERR_IDLE_CLOSE ? std::string("the connection went idle")
                                       : std::string("QUIC: ") + ngtcp2_strerror(rc));
}

std::chrono::steady_clock::time_point Connection::expiry() const {
  if (dead_) return std::chrono::steady_clock::now() + std::chrono::hours(1);
  const ngtcp2_tstamp at = ngtcp2_conn_get_expiry(conn_);
  // UINT64_MAX means no timer is set. Converted to signed nanoseconds it would become -1, a moment
  // long past, and the owner would wake without end; an hour stands for "nothing due".
  if (at == UINT64_MAX) return std::chrono::steady_clock::now() + std::chrono::hours(1);
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at));
}

// Sends the runs left from an earlier burst before writing a new one, since write_burst clears
// runs_ and reuses out_. Packets lost there would already count as sent for ngtcp2.
rt::Task<void> Connection::flush() {
  for (int bursts = 0; !dead_;) {
    if (!runs_.empty()) {
      auto sent = socket_->try_send_runs(remote_, out_, runs_);
      if (!sent) {
        set_dead(sent.error().message());
        co_return;
      }
      drop_sent(*sent);
      if (!runs_.empty()) {
        // Other code may run during this wait. close() may empty runs_ and set dead_, so the loop
        // checks both again before it sends.
        if (!co_await socket_->writable()) co_return;
        continue;
      }
    }
    // Counts bursts written, not sends tried: 0 to 3 go on, and the check at 4 hands the turn
    // back.
    if (bursts++ == kBurstsPerFlush) {
      kick.notify();  // more may be ready: the endpoint comes back after receiving
      co_return;
    }
    if (!write_burst()) co_return;
  }
}

// Fills out_ with packets back to back and describes them in runs_ for segmented sending. Returns
// false when there was nothing to write or the congestion window or pacing allows nothing now.
bool Connection::write_burst() {
  const std::size_t payload = max_packet();
  const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn_);
  // A quantum of 14,520 bytes with packets of 1,452 allows 10 packets. The lower bound of 1 lets a
  // quantum smaller than a packet still make progress.
  const std::size_t max_packets = std::clamp<std::size_t>(quantum / payload, 1, kBurstPackets);
  const std::size_t max_segments = std::min(socket_->udp_state().max_send_segments,
                                            std::max<std::size_t>(1, kMaxSegmentedPayload / payload));
  // Each packet gets up to kPacket bytes at `at`, so 128 of them need at most 185,856 bytes and
  // the buffer can't overrun.
  if (out_.size() < kBurstPackets * kPacket) out_.resize(kBurstPackets * kPacket);
  runs_.clear();
  std::size_t at = 0;
  bool blocked = false;  // flow control holds the stream back: only other frames go
  const auto ts = now_ns();
  for (std::size_t packets = 0; packets < max_packets; ++packets) {
    // Stream data not yet handed over, as vectors into the kept chunks.
    std::array<ngtcp2_vec, 16> vec{};
    std::size_t vcount = 0;
    // unsent_offset_ is the stream offset of the first byte of send_[unsent_chunk_]. With two
    // chunks of 100 bytes and sent_ at 150, the walk starts at chunk 1, offset 100, and skips 50
    // bytes.
    std::uint64_t chunk_at = unsent_offset_;
    for (std::size_t i = unsent_chunk_; i < send_.size() && vcount < vec.size(); ++i) {
      const auto& chunk = send_[i];
      const std::uint64_t skip = sent_ > chunk_at ? sent_ - chunk_at : 0;
      if (skip < chunk.size())
        vec[vcount++] = {reinterpret_cast<std::uint8_t*>(const_cast<char*>(chunk.data())) + skip,
                         static_cast<std::size_t>(chunk.size() - skip)};
      chunk_at += chunk.size();
    }
    // Stream -1 asks ngtcp2 for a packet without stream data, such as acknowledgements or
    // handshake bytes.
    std::int64_t stream = -1;
    std::uint32_t flags = 0;
    if (!blocked && stream_ >= 0 && (vcount > 0 || (fin_wanted_ && !fin_sent_))) {
      stream = stream_;
      if (fin_wanted_) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    // Stays -1 when the packet carried no stream frame. That differs from 0, which can be a frame
    // with only a FIN.
    ngtcp2_ssize accepted = -1;
    auto* dest = out_.data() + at;
    // Room for the largest packet, not the path's current size: ngtcp2
    // sizes ordinary packets itself, and its path MTU probes are larger
    // than the path's size by nature (given less, it never sends one).
    auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, dest, kPacket, &accepted, flags, stream,
                                       stream >= 0 ? vec.data() : nullptr, stream >= 0 ? vcount : 0, ts);
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
        n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      // Stays set for the rest of the burst, so later packets don't try the stream again. The
      // second call still lets acknowledgements and window updates out.
      blocked = true;
      n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, dest, kPacket, nullptr, 0, -1, nullptr, 0, ts);
    } else if (n >= 0 && accepted >= 0 && stream >= 0) {
      sent_ += static_cast<std::uint64_t>(accepted);
      while (unsent_chunk_ < send_.size() && unsent_offset_ + send_[unsent_chunk_].size() <= sent_)
        unsent_offset_ += send_[unsent_chunk_++].size();
      if (fin_wanted_ && sent_ == written_) fin_sent_ = true;
    }
    if (n < 0) {
      set_dead(std::string("QUIC: ") + ngtcp2_strerror(static_cast<int>(n)));
      break;
    }
    // Nothing left to send, or the congestion window or pacing holds the rest back; expiry() then
    // tells when to try again.
    if (n == 0) break;
    const auto size = static_cast<std::size_t>(n);
    // Equal datagrams go out together; a shorter one closes its run.
    auto* last = runs_.empty() ? nullptr : &runs_.back();
    // Sizes 1452, 1452 and 900 form one run of 3804 bytes. Since 3804 is no multiple of 1452, the
    // next packet opens a new run at offset 3804; joined on, it would be split at the wrong
    // places.
    if (last && last->length % last->segment == 0 && size <= last->segment &&
        last->length / last->segment < max_segments && last->length + size <= kMaxSegmentedPayload)
      last->length += size;
    else
      runs_.push_back({at, size, size});
    at += size;
  }
  // Once per burst, with the timestamp its packets were written with, so that ngtcp2 can pace the
  // next one.
  if (at > 0) ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  return !runs_.empty();
}

// Takes the bytes the socket accepted off the front of runs_. With a first run of 4356 bytes and
// 1452 sent, no run is complete, so its offset grows by 1452 and 2904 bytes remain.
void Connection::drop_sent(std::size_t bytes) {
  std::size_t done = 0;
  while (done < runs_.size() && bytes >= runs_[done].length) bytes -= runs_[done++].length;
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(done));
  if (bytes > 0 && !runs_.empty()) {
    runs_.front().offset += bytes;
    runs_.front().length -= bytes;
  }
}

std::size_t Connection::max_packet() const {
  return std::min(kPacket, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
}

// Does nothing when a stream is already known. It fails until the other side's transport
// parameters have granted a stream, so the caller needs the handshake to have got that far.
Result<void> Connection::open_stream() {
  if (stream_ >= 0) return {};
  std::int64_t id = -1;
  int rc = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
  if (rc != 0) return fail(std::string("can't open the stream: ") + ngtcp2_strerror(rc));
  stream_ = id;
  return {};
}

// Queues without a limit and without reporting a refusal: bytes given after finish() or after
// death are dropped. A writer that wants a bound has to wait on `changed` for acknowledgements.
void Connection::write(std::string bytes) {
  if (dead_ || fin_wanted_ || bytes.empty()) return;
  // With bytes still waiting the endpoint already has work and waits only
  // for room (pacing, the window, acknowledgements): waking it for every
  // frame would cost it a pass for nothing.
  const bool idle = sent_ == written_;
  // Must come after `idle` is taken, since sent_ can't equal written_ once the new bytes are
  // counted.
  written_ += bytes.size();
  send_.push_back(std::move(bytes));
  if (idle) kick.notify();
}

// Marks the end of our data; write takes nothing more from here on. The wake-up is needed even
// with no bytes waiting, because the FIN itself still has to go out.
void Connection::finish() {
  if (fin_wanted_) return;
  fin_wanted_ = true;
  if (written_ == acked_ && written_ == 0) fin_acked_ = false;
  kick.notify();
}

void Connection::on_acked(std::uint64_t offset, std::uint64_t len) {
  acked_ = std::max(acked_, offset + len);
  // ngtcp2 keeps pointers into the chunks for retransmission, so one is freed only when wholly
  // acknowledged. With two chunks of 100 bytes and acked_ at 150, the first goes and the second
  // stays. unsent_chunk_ is an index into send_, so it moves down with each chunk removed.
  while (!send_.empty() && unsent_chunk_ > 0 && front_offset_ + send_.front().size() <= acked_) {
    front_offset_ += send_.front().size();
    send_.pop_front();
    --unsent_chunk_;
  }
  if (fin_wanted_ && fin_sent_ && acked_ >= written_) fin_acked_ = true;
  // Acknowledgements come about once a packet; a writer waiting for room
  // needs to hear of them only in steps, and of the end at once.
  if (acked_ - acked_told_ >= kAckedStep || acked_ == written_ || fin_acked_) {
    acked_told_ = acked_;
    changed.notify();
  }
}

void Connection::on_stream_data(std::int64_t id, const std::uint8_t* data, std::size_t len, bool fin) {
  // Data may name the stream before stream_ is set, and then that stream is adopted. Bytes of
  // another stream are ignored.
  if (id != stream_) {
    if (stream_ >= 0) return;
    stream_ = id;
  }
  bool news = fin;  // whole frames, the preface, the end or a break: what waiters look at
  if (!stream_broken_ && len > 0) {
    // Both values are taken before feeding, so that comparing them afterwards shows whether
    // anything a waiter looks for has changed. Part of a frame wakes no one.
    const bool before = decoder_.preface_seen();
    const std::size_t queued = decoder_.frames().size();
    auto fed = decoder_.feed(std::string_view(reinterpret_cast<const char*>(data), len));
    news = news || !fed || decoder_.frames().size() != queued || before != decoder_.preface_seen();
    if (!fed) {
      stream_broken_ = true;
      stream_error_ = fed.error().message();
      if (decoder_.preface_seen()) logger.warn("transfer: {}", stream_error_);
    } else if (!before && decoder_.preface_seen()) {
      // The preface never reaches a reader as a frame, so its credit is given back here. Credit
      // for frame bytes is not returned in this function.
      consumed(envelope::kPreface.size());
    }
  }
  // Set before the notification, so a woken waiter finds the last frames and the end together.
  if (fin) peer_fin_ = true;
  if (news) changed.notify();
}

// Returns flow-control credit for n bytes that have been used up. QUIC limits the stream and the
// whole connection separately, so both must be extended or the sender stalls on the other one.
void Connection::consumed(std::size_t n) {
  if (dead_ || stream_ < 0) return;
  (void)ngtcp2_conn_extend_max_stream_offset(conn_, stream_, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
  // ngtcp2 announces new credit only once a good part of the window has
  // come back, and the endpoint flushes after every datagram batch anyway:
  // it is woken in steps, so that a stalled sender still hears of it soon.
  credit_ += n;
  // Sixteen calls of 65,536 bytes reach the step of 1,048,576: the sixteenth wakes the endpoint
  // and the count starts again.
  if (credit_ >= kCreditStep) {
    credit_ = 0;
    kick.notify();
  }
}

// Ends the connection at once with application code 0 and the reason. Stream bytes not yet
// delivered are given up, so a sender that needs them to arrive has to call finish() and wait for
// the acknowledged end first.
void Connection::close(std::string_view reason) {
  if (dead_) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, 0, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  send_close(ccerr);
  set_dead("closed");
}

}  // namespace kestrune::transfer::quic
