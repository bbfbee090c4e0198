#pragma once
// One side of a transfer's direct path: its UDP sockets (IPv4, and IPv6 when
// the host has a routable address), the ICE agent with the local candidates,
// one QUIC endpoint per socket and a certificate made for this attempt. The
// two sides trust each other only through the fingerprints in their
// descriptions.
//
//   auto peer = co_await Peer::gather(stun, offering);
//   signal(peer->description());  ...  peer->set_remote(theirs);
//   auto link = co_await Peer::connect(std::move(peer), 12s);

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "rtc/address.hpp"
#include "transfer/proto.hpp"
#include "transfer/quic/connection.hpp"
#include "transfer/quic/description.hpp"
#include "transfer/quic/ice_task.hpp"
#include "transfer/quic/socket.hpp"
#include "transfer/quic/tls.hpp"

namespace kestrune::transfer::quic {

inline constexpr std::size_t kOutbound = 32;
inline constexpr std::size_t kInbound = 64;
// Bytes written to the stream and not yet acknowledged before the pump waits.
inline constexpr std::uint64_t kSendBuffer = 8'388'608;
// How long the pump waits, per endpoint, for its closed connection to settle.
inline constexpr auto kIdleWait = std::chrono::seconds(1);

// Feeds one socket's QUIC datagrams to its connection, accepts connections
// when it has a server configuration, and runs the connection's timers.
class Endpoint {
 public:
  explicit Endpoint(std::shared_ptr<DemuxSocket> socket);
  [[nodiscard]] const std::shared_ptr<DemuxSocket>& socket() const { return socket_; }
  // Accepting connections, each checked against `pin`.
  void serve(PeerCertificate own, PinnedPeer pin);
  [[nodiscard]] bool serving() const { return server_.has_value(); }
  void attach(std::shared_ptr<Connection> connection);
  [[nodiscard]] const std::shared_ptr<Connection>& connection() const { return connection_; }
  // Connections accepted, in order.
  [[nodiscard]] rt::Receiver<std::shared_ptr<Connection>>& accepted() { return accepted_.second; }
  [[nodiscard]] rt::Task<void> drive();
  // Returns once the endpoint has no connection left that is still closing.
  [[nodiscard]] rt::Task<void> wait_idle();

 private:
  void route(const Received& datagram);
  struct Server {
    PeerCertificate own;
    PinnedPeer pin;
  };
  std::shared_ptr<DemuxSocket> socket_;
  std::optional<Server> server_;
  std::shared_ptr<Connection> connection_;
  Wake attached_;
  std::pair<rt::Sender<std::shared_ptr<Connection>>, rt::Receiver<std::shared_ptr<Connection>>> accepted_ =
      rt::unbounded<std::shared_ptr<Connection>>();
};

class Peer {
 public:
  // `stun`: the server's STUN address (IPv4) or none; `controlling`: the sending side.
  [[nodiscard]] static rt::Task<Result<std::shared_ptr<Peer>>> gather(std::optional<rtc::Address> stun,
                                                                      bool controlling);
  ~Peer();

  [[nodiscard]] Description description() const;
  // Takes the other side's description; "bad certificate fingerprint" when
  // it does not name exactly 32 bytes.
  [[nodiscard]] Result<void> set_remote(const Description& remote);
  // One connection and its stream with the prefaces exchanged, within `limit`.
  [[nodiscard]] static rt::Task<Result<proto::Link>> connect(std::shared_ptr<Peer> peer, rt::Duration limit);

  [[nodiscard]] bool controlling() const { return controlling_; }
  [[nodiscard]] const std::vector<std::shared_ptr<Endpoint>>& endpoints() const { return endpoints_; }
  [[nodiscard]] const Digest& local_fingerprint() const { return certificate_.fingerprint; }
  [[nodiscard]] rt::WatchReceiver<IceStatus>& status() { return status_; }
  // For tests: the certificate this side presents (a wrong one shows the pin at work).
  void replace_certificate(PeerCertificate certificate) { certificate_ = std::move(certificate); }

 private:
  Peer(std::shared_ptr<SharedIce> ice, rt::WatchReceiver<IceStatus> status)
      : ice_(std::move(ice)), status_(std::move(status)) {}
  [[nodiscard]] rt::Task<Result<std::shared_ptr<Connection>>> establish();

  std::shared_ptr<SharedIce> ice_;
  std::vector<std::shared_ptr<DemuxSocket>> sockets_;
  std::vector<std::shared_ptr<Endpoint>> endpoints_;
  std::vector<rt::JoinHandle<void>> drivers_;
  rt::WatchReceiver<IceStatus> status_;
  std::optional<rt::JoinHandle<void>> ice_task_;
  PeerCertificate certificate_;
  bool controlling_ = false;
  std::optional<PinnedPeer> remote_;
};

// Carries the link's frames over the connection's stream until both
// directions have ended, then closes the connection with "done".
[[nodiscard]] rt::Task<void> pump(std::shared_ptr<Peer> peer, std::shared_ptr<Connection> connection,
                                  rt::BoundedReceiver<proto::Frame> outbound,
                                  rt::BoundedSender<proto::Frame> inbound);

}  // namespace kestrune::transfer::quic
