/*
 * Takes a direct attempt from bare sockets to a running link. Gathering binds the sockets,
 * collects the candidates and starts one driver per socket plus the ICE task; set_remote then
 * supplies the other side's pin and candidates, which connecting requires. The controlling side
 * opens the QUIC connection over the pair ICE nominated, the controlled side takes what its
 * endpoints accept, and both swap prefaces before the link counts as up. From then on pump moves
 * frames between the session's channels and the connection, and its hold on the peer keeps the
 * drivers and ICE running.
 */
#include "transfer/quic/peer.hpp"

#include <algorithm>
#include <array>

#include <sys/socket.h>

#include "rt/asio.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "rtc/candidate.hpp"
#include "rtc/stun.hpp"
#include "transfer/envelope.hpp"
#include "transfer/log.hpp"
#include "transfer/quic/stun_query.hpp"

namespace kestrune::transfer::quic {

using namespace std::chrono_literals;

namespace {

// Same family, address and port (and for IPv6 the scope).
bool same(const rtc::Address& a, const rtc::Address& b) { return a == b; }

// False means the wait itself failed, not that nothing came; the caller's timeout covers silence.
rt::Task<bool> readable(udp::socket& socket) {
  auto ec = co_await socket.async_wait(udp::socket::wait_read, rt::use_task);
  co_return !ec;
}

// The server-reflexive address of `socket`, asked on this runtime rather
// than on a blocking worker: an attempt dropped in the middle closes its
// socket at once, and no worker keeps polling a descriptor number that the
// process may already have handed to another socket.
rt::Task<std::optional<rtc::Address>> ask_stun(udp::socket& socket, rtc::Address server) {
  // One transaction id serves all resends, so a late answer to an earlier request is still
  // accepted.
  const auto transaction = rtc::stun::random_transaction_id();
  const auto request = rtc::stun::binding_request(transaction);
  alignas(8) std::array<std::uint8_t, 128> to{};
  const auto to_len = server.to_sockaddr(to.data());
  const int fd = socket.native_handle();
  const auto end = std::chrono::steady_clock::now() + kStunTotal;
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    (void)::sendto(fd, request.data(), request.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(to.data()), to_len);
    // A try never runs past the overall end, so the last one may be shorter than the resend
    // interval.
    const auto try_end = std::min(end, std::chrono::steady_clock::now() + kStunResend);
    for (auto now = std::chrono::steady_clock::now(); now < try_end; now = std::chrono::steady_clock::now()) {
      auto ready =
          co_await rt::timeout(std::chrono::duration_cast<rt::Duration>(try_end - now), readable(socket));
      if (!ready) break;                     // this try is over
      if (!*ready) co_await rt::sleep(1ms);  // a failing socket must not spin
      // Reads until the socket is empty, since a stray datagram ahead of the answer must not use
      // up the whole try.
      for (;;) {
        alignas(8) std::array<std::uint8_t, 128> from{};
        socklen_t from_len = sizeof from;
        auto n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(from.data()), &from_len);
        if (n < 0) break;
        auto sender = rtc::Address::from_sockaddr(reinterpret_cast<const sockaddr*>(from.data()));
        // Only the server itself may answer: the same address and port.
        if (!sender || sender->family != server.family || sender->ip != server.ip ||
            sender->port != server.port)
          continue;
        if (auto mapped = rtc::stun::read_binding_answer(
                std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), transaction))
          co_return mapped;
      }
    }
    if (std::chrono::steady_clock::now() >= end) co_return std::nullopt;
  }
}

rt::Task<void> outbound_half(std::shared_ptr<Connection> c, rt::BoundedReceiver<proto::Frame> rx) {
  auto changed = c->changed.subscribe();
  for (;;) {
    // The check comes before a frame is taken, so the buffer can exceed kSendBuffer by the one
    // frame written next. While this waits, frames stay in the bounded channel and hold the
    // session back.
    while (c->unacked() > kSendBuffer && !c->dead()) {
      if (!co_await changed.changed()) co_return;
    }
    auto frame = co_await rx.recv();
    if (!frame) break;
    // The length, then the frame itself: kept as they are, never copied.
    const auto n = static_cast<std::uint32_t>(frame->size());
    // The length goes most significant byte first: a 300-byte frame is preceded by 0, 0, 1, 44.
    // The braces build the string from a list of four characters, so zero bytes are kept.
    c->write(std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)});
    c->write(std::move(*frame));
  }
  c->finish();
  // Ending the half earlier would let pump close the connection while the last bytes are still
  // unacknowledged.
  while (!c->all_acked() && !c->dead()) {
    if (!co_await changed.changed()) co_return;
  }
}

rt::Task<void> inbound_half(std::shared_ptr<Connection> c, rt::BoundedSender<proto::Frame> tx) {
  auto changed = c->changed.subscribe();
  for (;;) {
    while (c->frames().empty() && !c->stream_ended() && !c->dead()) {
      if (!co_await changed.changed()) co_return;
    }
    // Frames are looked at before the end conditions, so those completed before the stream ended
    // or the connection died are still delivered.
    if (c->frames().empty()) break;
    proto::Frame frame = std::move(c->frames().front());
    c->frames().pop_front();
    // Taken before the move, which leaves the frame's size unspecified; the 4 is the length
    // prefix, which used up flow-control credit as well.
    const std::size_t size = frame.size() + 4;
    const bool taken = co_await tx.send(std::move(frame));
    if (!taken) break;
    // Credit returns only once the channel took the frame, so a slow session in the end stops the
    // other side from sending.
    c->consumed(size);
  }
  tx.close();
}

}  // namespace

Endpoint::Endpoint(std::shared_ptr<DemuxSocket> socket) : socket_(std::move(socket)) {}

void Endpoint::serve(PeerCertificate own, PinnedPeer pin) { server_ = Server{std::move(own), pin}; }

// The driver may be asleep with no connection to watch; the notification makes it look again and
// subscribe to the new connection's kick.
void Endpoint::attach(std::shared_ptr<Connection> connection) {
  connection_ = std::move(connection);
  attached_.notify();
}

// Decides who gets a datagram. A live connection takes them all, so a second attempt can't
// displace it; once it is dead, a datagram that opens a new connection replaces it.
void Endpoint::route(const Received& d) {
  if (connection_ && !connection_->dead()) {
    connection_->receive(d.from, d.bytes);
    return;
  }
  // Without a server configuration nothing is accepted; what is not a new
  // attempt goes to the closing connection, which answers with its close.
  auto accepted = server_ ? Connection::accept(socket_, d, server_->own, server_->pin)
                          : Result<std::unique_ptr<Connection>>(fail("not serving"));
  if (!accepted) {
    if (connection_) connection_->receive(d.from, d.bytes);
    return;
  }
  // The first datagram went in through accept and is not fed again. The new connection is sent to
  // the waiting Peer::establish, and the driver finds it on its next pass.
  connection_ = std::shared_ptr<Connection>(std::move(*accepted));
  (void)accepted_.first.send(connection_);
}

rt::Task<void> Endpoint::wait_idle() {
  while (connection_ && !connection_->finished()) {
    // A copy of its own, because the driver may put another connection in connection_ during the
    // wait; the loop then goes on with that one.
    std::shared_ptr<Connection> c = connection_;
    auto changed = c->changed.subscribe();
    auto until = std::chrono::duration_cast<rt::Duration>(std::max(
        c->finished_at() - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    (void)co_await rt::select(changed.changed(), rt::sleep(until));
  }
}

// The endpoint's only reader and sender loop. It holds no reference to its own endpoint, so the
// peer must keep the endpoint alive until the task is cancelled.
rt::Task<void> Endpoint::drive() {
  auto attached = attached_.subscribe();
  std::shared_ptr<Connection> watched;
  std::optional<rt::WatchReceiver<std::uint64_t>> kick;
  for (;;) {
    if (connection_ != watched) {
      watched = connection_;
      kick.reset();
      if (watched) kick.emplace(watched->kick.subscribe());
    }
    // The work first: what waits in the socket, due timers, packets to send.
    const auto batch = socket_->receive();
    for (const auto& d : batch) route(d);
    const bool received = !batch.empty();
    // Timers run before the flush, so that packets they cause, such as retransmissions, leave in
    // the same pass.
    if (connection_ && std::chrono::steady_clock::now() >= connection_->expiry()) connection_->on_timer();
    if (connection_) co_await connection_->flush();
    if (received) {
      // More may have come meanwhile: look again once the other tasks had
      // their turn, rather than through a wait's wake-up on another thread.
      co_await rt::yield_now();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = connection_ ? std::min(connection_->expiry(), now + 1s) : now + 1s;
    const auto wait = std::chrono::duration_cast<rt::Duration>(
        std::max(deadline - now, std::chrono::steady_clock::duration::zero()));
    // The flush may have suspended while attach swapped the connection. `kick` would then belong
    // to the old one, so the wait listens to `attached` instead.
    auto& other = kick && watched == connection_ ? *kick : attached;
    auto woke = co_await rt::select(socket_->readable(), rt::sleep(wait), other.changed());
    // False from readable is a failed wait, which could fail again at once; the pause keeps the
    // loop from spinning.
    if (woke.index() == 0 && !std::get<0>(woke)) co_await rt::sleep(10ms);
  }
}

rt::Task<Result<std::shared_ptr<Peer>>> Peer::gather(std::optional<rtc::Address> stun, bool controlling) {
  rtc::IceAgent agent(rtc::IceCredentials::random(),
                      controlling ? rtc::IceRole::controlling : rtc::IceRole::controlled);

  // Port 0 lets the system choose, so the real port is read back afterwards for the candidate.
  // Without an IPv4 socket gathering fails, whereas IPv6 is optional.
  KESTRUNE_CO_TRY(auto v4, bind(rtc::Address::v4(0, 0, 0, 0, 0)));
  boost::system::error_code ec;
  const auto port4 = v4->local_endpoint(ec).port();
  if (ec) co_return fail("can't read the socket's address: " + ec.message());
  const bool stun_v4 = stun && stun->family == rtc::Address::Family::v4;
  // A socket bound to the wildcard address doesn't know its own IP, so the route towards the STUN
  // server supplies it, or towards a documentation address when there is none. Loopback is the
  // last resort.
  auto host4 = route_to(stun_v4 ? *stun : rtc::Address::v4(192, 0, 2, 1, 9))
                   .value_or(rtc::Address::v4(127, 0, 0, 1, 0));
  host4.port = port4;
  KESTRUNE_CO_TRY_VOID(agent.add_local_candidate(rtc::host_candidate(host4)));

  if (stun_v4) {
    // A NAT maps each socket's port separately, so the question must come from the very socket
    // that later carries QUIC, and before a driver starts reading from it and takes the answer.
    auto mapped = co_await ask_stun(*v4, *stun);
    if (!mapped) {
      quic_logger.info("transfer: no STUN answer from {}; LAN/IPv6 candidates only", stun->to_string());
    } else if (!same(*mapped, host4)) {
      quic_logger.info("transfer: public address {}", mapped->to_string());
      KESTRUNE_CO_TRY_VOID(agent.add_local_candidate(rtc::srflx_candidate(*mapped, host4)));
    }
  }

  std::vector<std::pair<std::unique_ptr<udp::socket>, rtc::Address>> kept;
  kept.emplace_back(std::move(v4), host4);
  auto probe = rtc::Address::parse("[2001:db8::1]:9");
  if (auto routed = probe ? route_to(*probe) : std::nullopt;
      routed && routed->family == rtc::Address::Family::v6 && !routed->is_unspecified() &&
      !routed->is_loopback() && !routed->is_link_local()) {
    auto any6 = rtc::Address::parse("[::]:0");
    if (auto v6 = bind(*any6)) {
      const auto port6 = (*v6)->local_endpoint(ec).port();
      if (ec) co_return fail("can't read the socket's address: " + ec.message());
      auto host6 = *routed;
      host6.port = port6;
      // The socket is kept only if the agent took its candidate; otherwise it closes here and
      // gathering goes on with IPv4 alone.
      if (agent.add_local_candidate(rtc::host_candidate(host6))) kept.emplace_back(std::move(*v6), host6);
    }
  }

  auto ice = std::make_shared<SharedIce>(std::move(agent));
  auto [status_tx, status_rx] = rt::watch<IceStatus>(IceStatus{});
  std::shared_ptr<Peer> peer(new Peer(ice, std::move(status_rx)));
  peer->controlling_ = controlling;
  // sockets_ and endpoints_ are filled in step, so one index means the same socket in both;
  // establish relies on that.
  for (auto& [socket, local] : kept) {
    auto demux = std::make_shared<DemuxSocket>(std::move(socket), local, ice);
    peer->sockets_.push_back(demux);
    auto endpoint = std::make_shared<Endpoint>(demux);
    peer->endpoints_.push_back(endpoint);
    peer->drivers_.push_back(rt::spawn(endpoint->drive()));
  }
  peer->ice_task_.emplace(rt::spawn(drive_ice(peer->sockets_, ice, std::move(status_tx))));
  // The tasks already run at this point; if generating fails, dropping the peer cancels them.
  KESTRUNE_CO_TRY(auto certificate, PeerCertificate::generate());
  peer->certificate_ = std::move(certificate);
  co_return peer;
}

Peer::~Peer() {
  // The tasks use the endpoints and sockets this peer holds, so they are cancelled before the
  // members are destroyed.
  if (ice_task_) ice_task_->cancel();
  for (auto& d : drivers_) d.cancel();
}

Description Peer::description() const {
  Description d;
  {
    std::lock_guard lock(ice_->mutex);
    d.ufrag = ice_->agent.local_credentials().ufrag;
    d.pwd = ice_->agent.local_credentials().pwd;
    for (const auto& c : ice_->agent.local_candidates()) d.candidates.push_back(rtc::to_sdp(c));
  }
  d.fingerprint = hex(certificate_.fingerprint);
  return d;
}

Result<void> Peer::set_remote(const Description& remote) {
  // Parsed before anything is changed, so a bad fingerprint leaves the peer as it was.
  auto pin = KESTRUNE_TRY(PinnedPeer::from_hex(remote.fingerprint));
  remote_ = pin;
  if (!controlling_)
    for (auto& e : endpoints_) e->serve(certificate_, *remote_);
  {
    std::lock_guard lock(ice_->mutex);
    ice_->agent.set_remote_credentials(remote.ufrag, remote.pwd);
    for (const auto& text : remote.candidates) {
      auto candidate = rtc::parse_candidate(text);
      // One unreadable candidate is skipped rather than failing the attempt, since another may
      // still give a path.
      if (!candidate) {
        quic_logger.debug("transfer: skipping candidate {:?}: {}", text, candidate.error().message());
        continue;
      }
      (void)ice_->agent.add_remote_candidate(std::move(*candidate));
    }
  }
  // Without this the ICE task would sleep on until its old deadline before it acts on the new
  // candidates.
  ice_->wake.notify();
  return {};
}

// Returns a connection whose handshake is done and whose preface from the other side was right. It
// sets no time limit of its own and needs remote_ to be set; connect sees to both.
rt::Task<Result<std::shared_ptr<Connection>>> Peer::establish() {
  if (controlling_) {
    IceStatus s = status_.read_and_mark_seen();
    // Both are needed: the pair is never cleared, while `connected` turns false again when ICE
    // leaves the connected states.
    while (!s.pair || !s.connected) {
      if (!co_await status_.changed()) co_return fail("ICE stopped");
      s = status_.read_and_mark_seen();
    }
    std::size_t index = sockets_.size();
    for (std::size_t i = 0; i < sockets_.size(); ++i)
      if (same(sockets_[i]->local(), s.pair->first)) index = i;
    if (index == sockets_.size()) co_return fail("ICE picked an unknown socket");
    KESTRUNE_CO_TRY(auto made, Connection::client(sockets_[index], s.pair->second, certificate_, *remote_));
    std::shared_ptr<Connection> c(std::move(made));
    // Subscribed before the driver gets the connection, so that no change it makes goes unnoticed.
    auto changed = c->changed.subscribe();
    endpoints_[index]->attach(c);
    c->kick.notify();
    while (!c->established() && !c->dead()) (void)co_await changed.changed();
    if (c->dead()) co_return fail("QUIC handshake: " + c->error());
    KESTRUNE_CO_TRY_VOID(c->open_stream());
    // The client has to write first, because the server has no stream until the client's bytes
    // arrive.
    c->write(std::string(envelope::kPreface));
    while (!c->preface_seen() && !c->stream_ended() && !c->dead()) (void)co_await changed.changed();
    if (!c->preface_seen())
      co_return fail(!c->stream_error().empty() ? c->stream_error()
                     : c->dead()                ? c->error()
                                                : "the stream ended");
    co_return c;
  }
  // gather makes one endpoint for IPv4 and perhaps one for IPv6; the wait below handles just these
  // two cases.
  if (endpoints_.empty() || endpoints_.size() > 2) co_return fail("endpoint closed");
  for (;;) {
    std::optional<std::shared_ptr<Connection>> next;
    if (endpoints_.size() == 1) {
      next = co_await endpoints_[0]->accepted().recv();
    } else {
      auto either = co_await rt::select(endpoints_[0]->accepted().recv(), endpoints_[1]->accepted().recv());
      next = either.index() == 0 ? std::move(std::get<0>(either)) : std::move(std::get<1>(either));
    }
    if (!next) co_return fail("endpoint closed");
    std::shared_ptr<Connection> c = std::move(*next);
    auto changed = c->changed.subscribe();
    while (!c->established() && !c->dead()) (void)co_await changed.changed();
    if (c->dead()) {
      quic_logger.debug("transfer: refused a connection: {}", c->error());
      // A connection that died in its handshake, for example over a wrong certificate, doesn't end
      // the attempt: its endpoint can accept another. A broken preface after the handshake does
      // end it.
      continue;
    }
    while (!c->preface_seen() && !c->stream_ended() && !c->dead()) (void)co_await changed.changed();
    if (!c->preface_seen())
      co_return fail(!c->stream_error().empty() ? c->stream_error()
                     : c->dead()                ? c->error()
                                                : "the stream ended");
    c->write(std::string(envelope::kPreface));
    co_return c;
  }
}

rt::Task<Result<proto::Link>> Peer::connect(std::shared_ptr<Peer> peer, rt::Duration limit) {
  if (!peer->remote_) co_return fail("no remote description");
  auto established = co_await rt::timeout(limit, peer->establish());
  if (!established) {
    // The limit and establish's own failures arrive in the same result; only the timeout gets a
    // message of its own, and it keeps its kind.
    if (established.error().is(ErrorKind::timed_out))
      co_return fail(Error::timed_out("no direct path to the other side"));
    co_return std::unexpected(established.error());
  }
  std::shared_ptr<Connection> c = std::move(*established);
  quic_logger.info("transfer: direct QUIC link to {}", c->remote().to_string());
  auto [out_tx, out_rx] = rt::bounded<proto::Frame>(kOutbound);
  auto [in_tx, in_rx] = rt::bounded<proto::Frame>(kInbound);
  proto::Link link{std::move(out_tx), std::move(in_rx), std::nullopt};
  // The task takes the peer along: were the last reference dropped here, the drivers would be
  // cancelled and the link would stop.
  link.task.emplace(rt::spawn(pump(std::move(peer), c, std::move(out_rx), std::move(in_tx))));
  co_return link;
}

rt::Task<void> pump(std::shared_ptr<Peer> peer, std::shared_ptr<Connection> connection,
                    rt::BoundedReceiver<proto::Frame> outbound, rt::BoundedSender<proto::Frame> inbound) {
  std::vector<rt::Task<void>> halves;
  halves.push_back(outbound_half(connection, std::move(outbound)));
  halves.push_back(inbound_half(connection, std::move(inbound)));
  // Closing waits for both directions, as one may finish long before the other still has frames to
  // carry.
  co_await rt::join_all(std::move(halves));
  connection->close("done");
  // The endpoints keep serving while the close settles (a lost close is
  // sent again when the other side's packets still come), a second at most each.
  for (const auto& endpoint : peer->endpoints()) (void)co_await rt::timeout(kIdleWait, endpoint->wait_idle());
}

}  // namespace kestrune::transfer::quic
