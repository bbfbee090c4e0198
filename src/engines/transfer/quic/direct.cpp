/*
 * Runs one attempt at a direct link, the same coroutine for both sides, with `offering` deciding
 * who sends its description first. After the swap, a spawned task connects while this one keeps
 * reading the session's signals, and whichever finishes first decides. The outcome has three
 * forms: a link, an empty optional when no direct link came about, and a Status when waiting on
 * the session failed. Without a STUN address the attempt still goes ahead.
 */
#include "transfer/quic/direct.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "transfer/log.hpp"
#include "transfer/quic/peer.hpp"

namespace kestrune::transfer::quic {

using Json = nlohmann::json;

namespace {

using DirectResult = std::expected<std::optional<proto::Link>, Status>;

rt::Task<void> run_connect(std::shared_ptr<Peer> peer, rt::Duration limit,
                           rt::OneshotSender<Result<proto::Link>> done) {
  auto link = co_await Peer::connect(std::move(peer), limit);
  (void)done.send(std::move(link));
}

rt::Task<DirectResult> direct(Session& session, const Acceptance& acceptance, bool offering,
                              DirectLimits limits) {
  auto stun = co_await stun_addr(session.server, acceptance.stun_port);
  auto gathered = co_await Peer::gather(stun, offering);
  if (!gathered) {
    logger.warn("transfer: can't set up a direct connection: {}", gathered.error().message());
    co_return std::optional<proto::Link>();
  }
  std::shared_ptr<Peer> peer = std::move(*gathered);
  if (offering) session.signal(Json{{"quic", peer->description().to_json()}, {"type", "offer"}});
  KESTRUNE_CO_TRY(auto payload, co_await session.wait_payload(offering ? "answer" : "offer"));
  if (!payload) co_return std::optional<proto::Link>();
  auto remote = Description::from_json(*payload);
  if (!remote) co_return std::optional<proto::Link>();
  if (!peer->set_remote(*remote)) co_return std::optional<proto::Link>();
  // The answer goes out only after set_remote, which gives the endpoints their server
  // configuration; were it sent earlier, the offering side's first QUIC packets could arrive while
  // nothing is accepted yet.
  if (!offering) session.signal(Json{{"quic", peer->description().to_json()}, {"type", "answer"}});

  auto [done_tx, done_rx] = rt::oneshot<Result<proto::Link>>();
  auto connecting = rt::spawn(run_connect(std::move(peer), limits.connect, std::move(done_tx)));
  for (;;) {
    auto ev = co_await rt::select(done_rx.recv(), session.next_signal(limits.signal_wait));
    if (ev.index() == 0) {
      auto& outcome = std::get<0>(ev);
      if (!outcome || !*outcome) co_return std::optional<proto::Link>();
      co_return std::optional<proto::Link>(std::move(**outcome));
    }
    auto& signal = std::get<1>(ev);
    if (!signal) co_return std::unexpected(signal.error());
    const Json& v = *signal;
    // The default is a Json rather than a string, so an "event" of another type compares unequal
    // instead of throwing. Signals other than a relay request are ignored and the wait starts
    // anew.
    if (v.is_object() && v.value("event", Json()) == "file_signal") {
      auto p = v.find("payload");
      if (p != v.end() && p->is_object() && p->value("type", Json()) == "relay")
        co_return std::optional<proto::Link>();
    }
  }
}

}  // namespace

std::string stun_host(const std::string& server) {
  std::string host = server;
  // For "[2001:db8::1]:443" the cut at the last colon leaves "[2001:db8::1]", and the loops below
  // reduce it to "2001:db8::1".
  if (auto colon = server.rfind(':'); colon != std::string::npos) host = server.substr(0, colon);
  while (!host.empty() && host.front() == '[') host.erase(0, 1);
  while (!host.empty() && host.back() == ']') host.pop_back();
  return host;
}

rt::Task<std::optional<rtc::Address>> stun_addr(std::string server, std::uint16_t port) {
  if (port == 0) co_return std::nullopt;
  const std::string host = stun_host(server);
  if (auto literal = rtc::Address::from_ip(host, port)) {
    if (literal->family == rtc::Address::Family::v4) co_return literal;
    co_return std::nullopt;
  }
  // getaddrinfo can block for long, so it runs through spawn_blocking; the lambda owns copies of
  // host and port and refers to nothing in this coroutine's frame.
  auto lookup = [host, port]() -> std::optional<rtc::Address> {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return std::nullopt;
    std::optional<rtc::Address> found;
    for (auto* a = list; a && !found; a = a->ai_next)
      if (a->ai_family == AF_INET) found = rtc::Address::from_sockaddr(a->ai_addr);
    ::freeaddrinfo(list);
    return found;
  };
  co_return co_await rt::spawn_blocking(std::move(lookup));
}

DirectPath direct_path(DirectLimits limits) {
  return [limits](Session& session, const Acceptance& acceptance, bool offering) {
    return direct(session, acceptance, offering, limits);
  };
}

}  // namespace kestrune::transfer::quic
