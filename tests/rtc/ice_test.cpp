// The ICE agent over a simulated network: both roles, nomination, role
// conflicts, pacing, consent freshness, peer-reflexive candidates, and the
// candidate text form.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "rtc/ice.hpp"

namespace kestrune::rtc {
namespace {

using namespace std::chrono_literals;

// Agents addressed by their host candidates; packets move in steps of 5 ms.
struct Net {
  // The only clock the agents see. It moves in step() alone, so a simulated minute does not take a
  // minute to run.
  Instant now{};
  // Plain pointers: each agent must outlive the net and must not move after attach().
  std::map<Address, IceAgent*> hosts;
  // Asked once for each packet sent. Returning true loses the packet.
  std::function<bool(const Transmit&)> drop = [](const Transmit&) { return false; };
  // Every packet with its send time, including those that are then dropped or have no receiver, so
  // tests can examine what an agent tried to send.
  std::vector<std::pair<Instant, Transmit>> sent;

  void attach(IceAgent& agent, const Address& host) {
    hosts[host] = &agent;
    ASSERT_TRUE(agent.add_local_candidate(host_candidate(host)));
  }
  // Advances the clock, lets each agent act on the time, then delivers until a full pass over the
  // hosts finds nothing to send. Answers travel within the same instant, so the network adds no
  // delay.
  void step() {
    now += 5ms;
    for (auto& [address, agent] : hosts) agent->handle_timeout(now);
    for (bool moved = true; moved;) {
      moved = false;
      for (auto& [address, agent] : hosts) {
        while (auto t = agent->poll_transmit()) {
          moved = true;
          sent.emplace_back(now, *t);
          if (drop(*t)) continue;
          auto to = hosts.find(t->destination);
          // A packet to an address without an agent disappears, as with a host that does not
          // exist.
          if (to == hosts.end()) continue;
          auto m = stun::Message::parse(t->bytes);
          ASSERT_TRUE(m);
          // The agent first decides whether the message is meant for it, and only then processes
          // it with source and destination as it would see them.
          if (to->second->accepts(*m)) to->second->handle_packet(now, t->source, t->destination, *m);
        }
      }
    }
  }
  void run(std::chrono::milliseconds span) {
    // Runs whole steps, so 500 ms is 100 of them, and a span that is no multiple of 5 ms is
    // rounded up.
    for (auto end = now + span; now < end;) step();
  }
};

// Empties the agent's event queue, so a second call returns only what happened since the first.
std::vector<IceEvent> events(IceAgent& agent) {
  std::vector<IceEvent> out;
  while (auto e = agent.poll_event()) out.push_back(*e);
  return out;
}

const Address kA = Address::v4(10, 0, 0, 1, 4000);
const Address kB = Address::v4(10, 0, 0, 2, 5000);

// Two agents that know each other's credentials but no remote candidates yet. The net holds
// pointers to the members a and b, so an object of this type must stay where it was built.
struct Pair2 {
  IceAgent a{IceCredentials::random(), IceRole::controlling};
  IceAgent b{IceCredentials::random(), IceRole::controlled};
  Net net;
  // The initialisers here take the place of the defaults at the members, which lets a test give
  // both agents the same role.
  Pair2(IceRole ra = IceRole::controlling, IceRole rb = IceRole::controlled)
      : a(IceCredentials::random(), ra), b(IceCredentials::random(), rb) {
    net.attach(a, kA);
    net.attach(b, kB);
    // Each agent gets the other's credentials: checks are addressed with the remote fragment and
    // keyed with the remote password.
    a.set_remote_credentials(b.local_credentials().ufrag, b.local_credentials().pwd);
    b.set_remote_credentials(a.local_credentials().ufrag, a.local_credentials().pwd);
  }
  // Kept out of the constructor so that a test can tell only one side about the other, or neither.
  void exchange_candidates() {
    EXPECT_TRUE(a.add_remote_candidate(host_candidate(kB)));
    EXPECT_TRUE(b.add_remote_candidate(host_candidate(kA)));
  }
};

TEST(IceAgentChecks, BothRolesConnectOnTheSamePair) {
  Pair2 p;
  p.exchange_candidates();
  p.net.run(500ms);
  ASSERT_EQ(p.a.state(), IceState::connected);
  ASSERT_EQ(p.b.state(), IceState::connected);
  // The pair is local address first, then remote, so the two agents report mirrored pairs.
  EXPECT_EQ(p.a.selected(), std::pair(kA, kB));
  EXPECT_EQ(p.b.selected(), std::pair(kB, kA));
  auto ea = events(p.a);
  ASSERT_EQ(ea.size(), 3u);  // checking, nominated, connected
  EXPECT_EQ(std::get<ice_event::StateChanged>(ea[0]).state, IceState::checking);
  EXPECT_EQ(std::get<ice_event::Nominated>(ea[1]).remote, kB);
  EXPECT_TRUE(p.a.is_valid_pair(kA, kB));
  EXPECT_FALSE(p.a.is_valid_pair(kA, Address::v4(10, 0, 0, 9, 1)));

  // Consent checks keep the pair alive for a long call.
  p.net.run(60s);
  EXPECT_EQ(p.a.state(), IceState::connected);
  EXPECT_EQ(p.b.state(), IceState::connected);
}

TEST(IceAgentChecks, LiteAgentAnswersAndStaysConnected) {
  Pair2 p;
  p.b.set_lite(true);
  // A forwarding unit knows neither our credentials nor our candidates.
  p.b.set_remote_credentials("", "");
  ASSERT_TRUE(p.a.add_remote_candidate(host_candidate(kB)));
  p.net.run(500ms);
  EXPECT_EQ(p.a.state(), IceState::connected);
  EXPECT_EQ(p.b.state(), IceState::connected);
  // Remembers how much was sent while connecting, so the loop below looks only at the packets that
  // follow.
  auto before = p.net.sent.size();
  p.net.run(60s);
  EXPECT_EQ(p.b.state(), IceState::connected);  // the consent checks it answers keep it alive
  for (std::size_t i = before; i < p.net.sent.size(); ++i) {
    auto m = stun::Message::parse(p.net.sent[i].second.bytes);
    if (p.net.sent[i].second.source == kB) {
      // The lite agent may respond but must not start checks of its own.
      EXPECT_NE(m->cls(), stun::Class::request);
    }
  }
}

TEST(IceAgentChecks, RoleConflictsAreRepaired) {
  // Starts once with two controlling agents and once with two controlled ones. The connection can
  // only come up after one of them has changed its role.
  for (auto role : {IceRole::controlling, IceRole::controlled}) {
    Pair2 p(role, role);
    p.exchange_candidates();
    p.net.run(1s);
    EXPECT_NE(p.a.role(), p.b.role());
    EXPECT_EQ(p.a.state(), IceState::connected);
    EXPECT_EQ(p.b.state(), IceState::connected);
    // Either side may be the one that notices the conflict, so only the sum is certain.
    EXPECT_GT(p.a.counters().role_conflicts + p.b.counters().role_conflicts, 0u);
  }
}

TEST(IceAgentChecks, LearnsPeerReflexiveCandidates) {
  Pair2 p;
  // Only the controlling side was told the other's candidate.
  ASSERT_TRUE(p.a.add_remote_candidate(host_candidate(kB)));
  p.net.run(500ms);
  EXPECT_EQ(p.a.state(), IceState::connected);
  EXPECT_EQ(p.b.state(), IceState::connected);
  // The controlled agent was given no candidate, so this one can only come from the source address
  // of a check it received.
  ASSERT_EQ(p.b.remote_candidates().size(), 1u);
  EXPECT_EQ(p.b.remote_candidates()[0].type, CandidateType::prflx);
}

TEST(IceAgentChecks, PacesNewChecks) {
  Pair2 p;
  for (std::uint8_t i = 1; i <= 6; ++i)
    ASSERT_TRUE(p.a.add_remote_candidate(host_candidate(Address::v4(10, 0, 1, i, 9))));
  p.net.drop = [](const Transmit&) { return true; };
  p.net.run(100ms);
  std::vector<Instant> first_sends;
  // Bytes 8 to 19 of a STUN message are the transaction id. A retransmission repeats it, so
  // keeping only ids not seen before leaves one entry for each new check.
  std::set<std::vector<std::uint8_t>> seen;
  for (auto& [at, t] : p.net.sent)
    if (t.source == kA && seen.insert(std::vector(t.bytes.begin() + 8, t.bytes.begin() + 20)).second)
      first_sends.push_back(at);
  ASSERT_GE(first_sends.size(), 4u);
  // First transmissions must be at least 20 ms apart. Retransmissions may fall in between and are
  // already filtered out.
  for (std::size_t i = 1; i < first_sends.size(); ++i) EXPECT_GE(first_sends[i] - first_sends[i - 1], 20ms);
}

TEST(IceAgentChecks, UnreachablePeerFails) {
  Pair2 p;
  p.exchange_candidates();
  p.net.drop = [](const Transmit&) { return true; };
  // No check is ever answered, so the agent must give up by itself within the 15 simulated
  // seconds.
  p.net.run(15s);
  EXPECT_EQ(p.a.state(), IceState::failed);
}

TEST(IceAgentChecks, ConsentLossDisconnectsThenFails) {
  Pair2 p;
  p.exchange_candidates();
  p.net.run(500ms);
  ASSERT_EQ(p.a.state(), IceState::connected);
  events(p.a);
  // Only the direction from B is cut. A's checks still reach B, but the answers are lost, and A's
  // consent depends on those answers.
  p.net.drop = [](const Transmit& t) { return t.source == kB; };
  p.net.run(10s);
  EXPECT_EQ(p.a.state(), IceState::disconnected);
  // Together with the 10 s before, A has now been without an answer for 35 s.
  p.net.run(25s);
  EXPECT_EQ(p.a.state(), IceState::failed);
  // Nothing but consent checks went out meanwhile, and they stop once consent is lost.
  auto count = p.net.sent.size();
  p.net.run(20s);
  // The record covers both agents, so B has to be silent as well.
  EXPECT_EQ(p.net.sent.size(), count);
}

TEST(IceAgentChecks, SurvivesHeavyLoss) {
  Pair2 p;
  p.exchange_candidates();
  std::mt19937 rng(7);
  // Drops about 30 of 100 packets in either direction, so connecting depends on checks being
  // repeated.
  p.net.drop = [&](const Transmit&) { return rng() % 100 < 30; };
  p.net.run(5s);
  EXPECT_EQ(p.a.state(), IceState::connected);
  EXPECT_EQ(p.b.state(), IceState::connected);
}

TEST(IceAgentChecks, RefusesForgedChecks) {
  Pair2 p;
  p.exchange_candidates();
  stun::TransactionId id = stun::random_transaction_id();
  // The user name begins with B's own fragment, as in a real check, but the integrity is computed
  // with a wrong password.
  auto forged = stun::Builder(stun::message_type(stun::kBinding, stun::Class::request), id)
                    .add_text(stun::attr::username, p.b.local_credentials().ufrag + ":x")
                    .add_u64(stun::attr::ice_controlling, 1)
                    .add_flag(stun::attr::use_candidate)
                    .finish("not the password", true);
  auto m = stun::Message::parse(forged);
  ASSERT_TRUE(m);
  // Acceptance goes by the user fragment and does not prove the password, which is checked when
  // the packet is handled.
  EXPECT_TRUE(p.b.accepts(*m));
  p.b.handle_packet(p.net.now, kA, kB, *m);
  EXPECT_EQ(p.b.counters().malformed, 1u);
  // A refused check gets no reply at all. The net never ran here, so nothing else could be waiting
  // to be sent.
  EXPECT_FALSE(p.b.poll_transmit());
  // Another user fragment is not ours at all.
  auto other = stun::Builder(stun::message_type(stun::kBinding, stun::Class::request), id)
                   .add_text(stun::attr::username, "someone:x")
                   .finish("pw", true);
  EXPECT_FALSE(p.b.accepts(*stun::Message::parse(other)));
}

TEST(IceCandidates, RefusesUnusableCandidates) {
  IceAgent a(IceCredentials::random(), IceRole::controlling);
  // The unspecified address and port 0 cannot be reached by a peer, so neither becomes a
  // candidate.
  EXPECT_FALSE(a.add_local_candidate(host_candidate(Address::v4(0, 0, 0, 0, 1))));
  EXPECT_FALSE(a.add_local_candidate(host_candidate(Address::v4(1, 2, 3, 4, 0))));
  // A server-reflexive candidate needs its base among the local candidates. The same call succeeds
  // below once the host candidate has been added.
  EXPECT_FALSE(a.add_local_candidate(srflx_candidate(Address::v4(8, 8, 8, 8, 1), kA)));  // no base yet
  ASSERT_TRUE(a.add_local_candidate(host_candidate(kA)));
  EXPECT_TRUE(a.add_local_candidate(srflx_candidate(Address::v4(8, 8, 8, 8, 1), kA)));
  // The base exists this time, but an IPv6 candidate cannot have an IPv4 base.
  EXPECT_FALSE(a.add_local_candidate(srflx_candidate(*Address::parse("[2001:db8::1]:1"), kA)));
  EXPECT_EQ(a.local_candidates().size(), 2u);
}

TEST(IceCandidates, TextFormRoundTrips) {
  auto host = host_candidate(Address::v4(192, 168, 1, 5, 50000));
  // The ICE priority formula: type preference 126 for host, local preference 65534, and 256 minus
  // component 1. That makes 2130706175.
  EXPECT_EQ(host.priority, (126u << 24) | (65534u << 8) | 255u);
  // An IPv6 host candidate must rank above an IPv4 one, so that it is preferred when both work.
  EXPECT_GT(host_candidate(*Address::parse("[2001:db8::5]:1")).priority, host.priority);
  auto srflx = srflx_candidate(Address::v4(203, 0, 113, 7, 40000), host.address);
  EXPECT_EQ(to_sdp(srflx), "candidate:" + srflx.foundation + " 1 udp " + std::to_string(srflx.priority) +
                               " 203.0.113.7 40000 typ srflx raddr 192.168.1.5 rport 50000");
  for (const auto& c : {host, srflx}) EXPECT_EQ(parse_candidate(to_sdp(c)), c);

  // The parser takes the "a=" prefix and upper-case UDP, passes over the unknown pair "generation
  // 0" and still finds the fragment behind it.
  auto with_ext = parse_candidate("a=candidate:1 1 UDP 2130706431 ::1 9 typ host generation 0 ufrag abcd");
  ASSERT_TRUE(with_ext) << with_ext.error().message();
  EXPECT_EQ(with_ext->ufrag, "abcd");
  EXPECT_EQ(with_ext->address.family, Address::Family::v6);

  // Each line is wrong in one place: a missing or unknown type, another transport, component 0, a
  // number that is none, a port above 65535, a host name instead of an address, or an incomplete
  // related address.
  const char* bad[] = {
      "",
      "candidate:1 1 udp 1 1.2.3.4 9 typ",
      "candidate:1 1 tcp 1 1.2.3.4 9 typ host",
      "candidate:1 0 udp 1 1.2.3.4 9 typ host",
      "candidate:1 1 udp x 1.2.3.4 9 typ host",
      "candidate:1 1 udp 1 1.2.3.4 99999 typ host",
      "candidate:1 1 udp 1 example.org 9 typ host",
      "candidate:1 1 udp 1 1.2.3.4 9 type host",
      "candidate:1 1 udp 1 1.2.3.4 9 typ weird",
      "candidate:1 1 udp 1 1.2.3.4 9 typ srflx raddr 1.2.3.4",
      "candidate:1 1 udp 1 1.2.3.4 9 typ srflx raddr 1.2.3.4 rport x",
  };
  for (const char* text : bad) {
    auto r = parse_candidate(text);
    ASSERT_FALSE(r) << text;
    // Every refusal carries the same prefix, so a caller sees the source of the error whichever
    // field was wrong.
    EXPECT_TRUE(r.error().message().starts_with("ICE bad candidate: ")) << r.error().message();
  }
}

TEST(IceCandidates, CredentialsHaveTheirLengths) {
  auto a = IceCredentials::random();
  auto b = IceCredentials::random();
  EXPECT_EQ(a.ufrag.size(), 16u);
  // 22 characters is the shortest password ICE allows.
  EXPECT_EQ(a.pwd.size(), 22u);
  EXPECT_NE(a.ufrag, b.ufrag);
  // The cast is needed because isalnum is undefined for negative values, which a plain char may
  // hold.
  for (char c : a.ufrag + a.pwd) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
}

}  // namespace
}  // namespace kestrune::rtc
