/*
 * Sends a STUN query from a loopback UDP socket to a scripted responder and checks which answers
 * count. Each case builds a fresh responder and socket, so request counts and ports do not carry
 * over from one case to the next.
 */
#include "transfer/quic/stun_query.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/stun_responder.hpp"

namespace kestrune::transfer::quic {
namespace {

using testing::StunResponder;

struct Udp {
  Udp() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays zero, so the kernel picks a free one; getsockname can report it only after
    // bind.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    local = *rtc::Address::from_sockaddr(reinterpret_cast<sockaddr*>(&s));
  }
  ~Udp() { ::close(fd); }
  int fd = -1;
  rtc::Address local;
};

TEST(StunQuery, TakesOnlyTheServersOwnAnswer) {
  struct Case {
    StunResponder::Mode mode;
    bool answered;
    const char* name;
  };
  for (const auto& c : {Case{StunResponder::Mode::Normal, true, "normal"},
                        Case{StunResponder::Mode::WrongMapped, true, "another mapped address"},
                        Case{StunResponder::Mode::Silent, false, "silent"},
                        Case{StunResponder::Mode::WrongPort, false, "answer from another port"}}) {
    StunResponder server(c.mode);
    Udp socket;
    auto mapped = query_stun(socket.fd, server.address());
    // The fatal assertion also guards the dereferences below: an expected but absent answer ends
    // the test here.
    ASSERT_EQ(mapped.has_value(), c.answered) << c.name;
    if (c.mode == StunResponder::Mode::Normal) {
      EXPECT_EQ(mapped->to_string(), socket.local.to_string());
    }
    if (c.mode == StunResponder::Mode::WrongMapped) {
      EXPECT_EQ(mapped->to_string(), "203.0.113.7:4242");
    }
    // Unanswered, the request goes out every 400 ms: four sends in 1.5 s.
    if (!c.answered) {
      // At least two requests prove a resend, while the range leaves room for a slow machine.
      EXPECT_GE(server.requests(), 2) << c.name;
      EXPECT_LE(server.requests(), 4) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrune::transfer::quic
