// Our ICE agent against libnice, an implementation we did not write: the
// candidate strings each side writes are read by the other, the checks
// complete in both role assignments, and data then flows on the chosen pair.

#include <gtest/gtest.h>
#include <nice/agent.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "rtc/ice.hpp"

namespace kestrune::rtc {
namespace {

using namespace std::chrono_literals;

struct NicePeer {
  GMainContext* context = g_main_context_new();
  NiceAgent* agent = nullptr;
  guint stream = 0;
  bool gathered = false;
  bool ready = false;
  std::vector<std::string> received;

  explicit NicePeer(bool controlling) {
    agent = nice_agent_new(context, NICE_COMPATIBILITY_RFC5245);
    // The bool is promoted to int in the variadic call, which is how a gboolean property is read,
    // and nullptr ends the list. Without ICE-TCP and UPnP only UDP candidates remain, which is
    // what OurPeer's datagram socket can answer.
    g_object_set(agent, "controlling-mode", controlling, "ice-tcp", FALSE, "upnp", FALSE, nullptr);
    NiceAddress loopback;
    nice_address_init(&loopback);
    nice_address_set_from_string(&loopback, "127.0.0.1");
    // Naming an address replaces libnice's own interface discovery, so the candidates do not
    // depend on the machine's network.
    nice_agent_add_local_address(agent, &loopback);
    stream = nice_agent_add_stream(agent, 1);
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast.
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(+[](NiceAgent*, guint, gpointer self) {
                       static_cast<NicePeer*>(self)->gathered = true;
                     }),
                     this);
    g_signal_connect(agent, "component-state-changed",
                     G_CALLBACK(+[](NiceAgent*, guint, guint, guint state, gpointer self) {
                       // The flag latches: a later change to another state does not clear it.
                       if (state == NICE_COMPONENT_STATE_READY) static_cast<NicePeer*>(self)->ready = true;
                     }),
                     this);
    nice_agent_attach_recv(
        agent, stream, 1, context,
        +[](NiceAgent*, guint, guint, guint length, gchar* data, gpointer self) {
          static_cast<NicePeer*>(self)->received.emplace_back(data, length);
        },
        this);
    // Gathering comes last, once the address, the stream, the handlers and the receive callback
    // are in place, so its completion signal cannot be missed.
    nice_agent_gather_candidates(agent, stream);
  }
  ~NicePeer() {
    g_object_unref(agent);
    g_main_context_unref(context);
  }
  void iterate() {
    // FALSE keeps each iteration from blocking. The loop ends when nothing is ready, which gives
    // the other peer its turn.
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
};

struct OurPeer {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  Address address;
  IceAgent agent;
  std::vector<std::string> received;

  // Binding to port 0 lets the kernel choose a free port; getsockname then reads back the real
  // one, which the host candidate has to carry.
  explicit OurPeer(IceRole role) : agent(IceCredentials::random(), role) {
    sockaddr_storage s{};
    auto length = Address::v4(127, 0, 0, 1, 0).to_sockaddr(&s);
    ::bind(fd, reinterpret_cast<sockaddr*>(&s), length);
    socklen_t size = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &size);
    address = *Address::from_sockaddr(reinterpret_cast<sockaddr*>(&s));
    EXPECT_TRUE(agent.add_local_candidate(host_candidate(address)));
  }
  ~OurPeer() { ::close(fd); }
  void send(const Address& to, std::span<const std::uint8_t> bytes) {
    sockaddr_storage s{};
    auto length = to.to_sockaddr(&s);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&s), length);
  }
  // Input is handled before output, so an answer the agent queues for a packet leaves in the same
  // call.
  void pump() {
    auto now = std::chrono::steady_clock::now();
    std::uint8_t buffer[1500];
    for (;;) {
      sockaddr_storage from{};
      socklen_t size = sizeof from;
      auto n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      // On this non-blocking socket an empty queue returns -1 and ends the loop. A datagram of
      // length zero returns 0 and is processed like the others.
      if (n < 0) break;
      std::span bytes(buffer, static_cast<std::size_t>(n));
      auto source = *Address::from_sockaddr(reinterpret_cast<sockaddr*>(&from));
      // Something that looks like STUN but does not parse, or that the agent does not accept, is
      // dropped here, so received holds application data only.
      if (auto m = stun::Message::parse(bytes); m && agent.accepts(*m))
        agent.handle_packet(now, source, address, *m);
      else if (!stun::looks_like_stun(bytes))
        received.emplace_back(reinterpret_cast<char*>(buffer), bytes.size());
    }
    if (auto at = agent.poll_timeout(); at && *at <= now) agent.handle_timeout(now);
    while (auto t = agent.poll_transmit()) send(t->destination, t->bytes);
    // Events are emptied unread, because the test looks at state() and selected() instead.
    while (agent.poll_event()) {
    }
  }
};

TEST(IceInterop, ConnectsWithLibniceInBothRoles) {
  for (bool we_control : {true, false}) {
    SCOPED_TRACE(we_control ? "we control" : "libnice controls");
    // The negation keeps the roles opposite in both rounds, and both peers are built anew for
    // each.
    NicePeer nice(!we_control);
    OurPeer ours(we_control ? IceRole::controlling : IceRole::controlled);
    for (int i = 0; i < 2000 && !nice.gathered; ++i) {
      nice.iterate();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(nice.gathered);

    // libnice's candidates, as the SDP strings it writes, read by our parser.
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    // Both strings are allocated for the caller, hence the g_free calls below.
    ASSERT_TRUE(nice_agent_get_local_credentials(nice.agent, nice.stream, &ufrag, &pwd));
    ours.agent.set_remote_credentials(ufrag, pwd);
    g_free(ufrag);
    g_free(pwd);
    GSList* local = nice_agent_get_local_candidates(nice.agent, nice.stream, 1);
    int parsed = 0;
    for (GSList* i = local; i != nullptr; i = i->next) {
      gchar* sdp = nice_agent_generate_local_candidate_sdp(nice.agent, static_cast<NiceCandidate*>(i->data));
      auto candidate = parse_candidate(sdp);
      EXPECT_TRUE(candidate) << sdp << ": " << (candidate ? "" : candidate.error().message());
      if (candidate && ours.agent.add_remote_candidate(*candidate)) ++parsed;
      g_free(sdp);
    }
    // The caller owns the list and its candidates, so both the nodes and their contents are freed.
    g_slist_free_full(local, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    ASSERT_GE(parsed, 1);

    // Ours, as our SDP strings, read by libnice.
    const auto& creds = ours.agent.local_credentials();
    nice_agent_set_remote_credentials(nice.agent, nice.stream, creds.ufrag.c_str(), creds.pwd.c_str());
    GSList* remote = nullptr;
    for (const auto& c : ours.agent.local_candidates()) {
      // libnice reads the attribute with its "a=" prefix.
      std::string line = "a=" + to_sdp(c);
      NiceCandidate* nc = nice_agent_parse_remote_candidate_sdp(nice.agent, nice.stream, line.c_str());
      ASSERT_NE(nc, nullptr) << to_sdp(c);
      remote = g_slist_append(remote, nc);
    }
    // The call returns how many candidates were added: one, for the single host candidate OurPeer
    // registers.
    EXPECT_EQ(nice_agent_set_remote_candidates(nice.agent, nice.stream, 1, remote), 1);
    g_slist_free_full(remote, reinterpret_cast<GDestroyNotify>(nice_candidate_free));

    // The two sides may finish in different turns, so the loop runs until both are connected.
    for (int i = 0; i < 5000 && !(nice.ready && ours.agent.state() == IceState::connected); ++i) {
      nice.iterate();
      ours.pump();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(nice.ready);
    ASSERT_EQ(ours.agent.state(), IceState::connected);
    auto pair = ours.agent.selected();
    ASSERT_TRUE(pair);

    // Data both ways on the chosen pair.
    const char hello[] = "hello from libnice";
    // sizeof counts the terminating zero: 19 - 1 sends the 18 characters.
    nice_agent_send(nice.agent, nice.stream, 1, sizeof hello - 1, hello);
    std::string ping = "ping from us";
    // Data bypasses the agent and leaves as a bare datagram from the same socket, addressed to the
    // remote end of the pair.
    ours.send(pair->second, std::span(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()));
    for (int i = 0; i < 2000 && (nice.received.empty() || ours.received.empty()); ++i) {
      nice.iterate();
      ours.pump();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(ours.received.size(), 1u);
    EXPECT_EQ(ours.received[0], "hello from libnice");
    ASSERT_EQ(nice.received.size(), 1u);
    EXPECT_EQ(nice.received[0], ping);
    EXPECT_EQ(ours.agent.counters().malformed, 0u);
  }
}

}  // namespace
}  // namespace kestrune::rtc
