// DTLS handshakes in both roles over an in-memory link, the fingerprint pin
// (a peer that is not pinned must fail), and the SRTP keys both ends export.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "rtc/dtls.hpp"
#include "rtc/srtp.hpp"

namespace kestrune::rtc {
namespace {

// Two peers joined by plain calls instead of sockets: what one's poll_output gives goes straight
// into the other's handle_input. The certificates are declared first because the Dtls members are
// built from them.
struct Link {
  std::shared_ptr<Certificate> client_cert = Certificate::generate().value();
  std::shared_ptr<Certificate> server_cert = Certificate::generate().value();
  Dtls client{client_cert, DtlsRole::client};
  Dtls server{server_cert, DtlsRole::server};
  // Stays fixed, so a handshake advances through the datagrams that run() passes and not through
  // elapsed time.
  Dtls::Instant now{};
  std::string client_error, server_error;

  // Crosswise: each side gets the fingerprint of the other's certificate. Has to be called before
  // run().
  void pin_both() {
    client.set_remote_fingerprint(server_cert->fingerprint());
    server.set_remote_fingerprint(client_cert->fingerprint());
  }
  // Moves datagrams both ways until nothing moves.
  void run() {
    // The server starts first, so it is ready for the client's opening datagram.
    EXPECT_TRUE(server.start(now));
    EXPECT_TRUE(client.start(now));
    // Twenty rounds are a ceiling, so two peers that kept answering each other could not hang the
    // test. A round in which neither side sends ends it sooner.
    for (int round = 0; round < 20; ++round) {
      bool moved = false;
      while (auto d = client.poll_output()) {
        moved = true;
        // An error is noted but the exchange goes on, so whatever the failing side still has to
        // send gets delivered. A later error replaces an earlier one.
        if (auto r = server.handle_input(now, *d); !r) server_error = r.error().message();
      }
      while (auto d = server.poll_output()) {
        moved = true;
        if (auto r = client.handle_input(now, *d); !r) client_error = r.error().message();
      }
      if (!moved) break;
    }
  }
};

TEST(DtlsHandshake, BothRolesConnectAndAgreeOnKeys) {
  Link link;
  link.pin_both();
  link.run();
  ASSERT_TRUE(link.client.connected()) << link.client_error;
  ASSERT_TRUE(link.server.connected()) << link.server_error;
  const auto& ck = link.client.srtp_keys();
  const auto& sk = link.server.srtp_keys();
  ASSERT_TRUE(ck && sk);
  EXPECT_EQ(ck->profile, SrtpProfile::aead_aes_128_gcm);  // our first choice
  // What one end sends with, the other receives with, so the pairs match crosswise while the two
  // directions differ.
  EXPECT_EQ(ck->local, sk->remote);
  EXPECT_EQ(ck->remote, sk->local);
  EXPECT_NE(ck->local, ck->remote);
  // 16 bytes of AES-128 key and 12 of salt.
  EXPECT_EQ(ck->local.size(), 28u);
  // With the handshake over, no retransmission is left to time.
  EXPECT_FALSE(link.client.poll_timeout());
}

TEST(DtlsHandshake, UnpinnedOrWronglyPinnedPeersFail) {
  struct Case {
    const char* name;
    bool pin_client;
    bool pin_server;
    // Takes effect when pin_client is set as well.
    bool wrong_digest;
  };
  const Case cases[] = {
      {"client has no fingerprint", false, true, false},
      {"server has no fingerprint", true, false, false},
      {"client pins another certificate", true, true, true},
  };
  for (const auto& c : cases) {
    Link link;
    if (c.pin_client) {
      auto f = link.server_cert->fingerprint();
      // Flips one bit and leaves algorithm and length correct, so the refusal has to come from
      // comparing the digest itself.
      if (c.wrong_digest) f.digest[5] ^= 1;
      link.client.set_remote_fingerprint(f);
    }
    if (c.pin_server) link.server.set_remote_fingerprint(link.client_cert->fingerprint());
    link.run();
    // One side may count itself connected before the other refuses, so the test rules out both
    // being connected and asks for a failure on either side.
    EXPECT_FALSE(link.client.connected() && link.server.connected()) << c.name;
    EXPECT_TRUE(link.client.failed() || link.server.failed()) << c.name;
    // Which end notices depends on the case, so both messages are searched.
    std::string error = link.client_error + link.server_error;
    EXPECT_NE(error.find("fingerprint"), std::string::npos) << c.name << ": " << error;
  }
}

TEST(DtlsHandshake, OtherFingerprintAlgorithmsPin) {
  Link link;
  link.client.set_remote_fingerprint(link.server_cert->fingerprint());
  // The client's certificate named by its SHA-1 digest, computed here.
  auto der = link.client_cert->der();
  // EVP_Digest does not check the size of the output buffer; SHA-1 writes 20 bytes.
  std::vector<std::uint8_t> sha1(20);
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(der.data(), der.size(), sha1.data(), &length, EVP_sha1(), nullptr), 1);
  // The algorithm name is in upper case here, while fingerprint() gives "sha-256" in lower case,
  // so both spellings have to be accepted.
  link.server.set_remote_fingerprint({"SHA-1", sha1});
  link.run();
  EXPECT_TRUE(link.server.connected()) << link.server_error;
  // Two upper-case hex digits for each byte, with a leading zero where needed, and colons in
  // between but not at the ends.
  EXPECT_EQ(fingerprint_text(std::vector<std::uint8_t>{0x0A, 0xFF, 0x3C}), "0A:FF:3C");
  EXPECT_EQ(fingerprint_text({}), "");
}

TEST(DtlsHandshake, CertificatesAreFreshEachTime) {
  auto a = Certificate::generate().value();
  auto b = Certificate::generate().value();
  EXPECT_EQ(a->fingerprint().algorithm, "sha-256");
  EXPECT_EQ(a->fingerprint().digest.size(), 32u);
  EXPECT_NE(a->fingerprint(), b->fingerprint());
}

// Builds a 12-byte header followed by `payload` counting bytes that wrap after 255. The sequence
// number goes in high byte first, so 1 becomes 0, 1.
std::vector<std::uint8_t> rtp_packet(std::uint16_t seq, std::size_t payload) {
  std::vector<std::uint8_t> p{
      0x80, 111, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 1, 0x12, 0x34,
      0x56, 0x78};
  for (std::size_t i = 0; i < payload; ++i) p.push_back(static_cast<std::uint8_t>(i));
  return p;
}

TEST(SrtpRoundTrip, ProtectsAndUnprotectsBothProfiles) {
  for (auto profile : {SrtpProfile::aes128_cm_sha1_80, SrtpProfile::aead_aes_128_gcm}) {
    // Key and salt in one block: 16 + 14 bytes for the counter-mode profile, 16 + 12 for GCM.
    std::vector<std::uint8_t> key(profile == SrtpProfile::aes128_cm_sha1_80 ? 30 : 28, 0x42);
    auto out = SrtpSession::create(profile, key, SrtpSession::Direction::outbound);
    auto in = SrtpSession::create(profile, key, SrtpSession::Direction::inbound);
    // The message reads the error of whichever session failed, as the other one holds no error.
    ASSERT_TRUE(out && in) << (out ? in.error().message() : out.error().message());
    auto plain = rtp_packet(1, 100);
    auto packet = plain;
    ASSERT_TRUE(out->protect_rtp(packet));
    EXPECT_GT(packet.size(), plain.size());
    // Compares the 100 payload bytes alone: the header stays readable and the tag lies beyond byte
    // 112.
    EXPECT_NE(std::vector(packet.begin() + 12, packet.begin() + 112),
              std::vector(plain.begin() + 12, plain.end()));
    // unprotect_rtp rewrites its argument, so the replay needs a copy of the protected form.
    auto copy = packet;
    ASSERT_TRUE(in->unprotect_rtp(packet));
    EXPECT_EQ(packet, plain);
    // A replay and a bent tag are refused.
    EXPECT_FALSE(in->unprotect_rtp(copy));
    // A new sequence number, so the refusal below comes from the tag and not from the replay
    // check.
    auto bent = rtp_packet(2, 100);
    ASSERT_TRUE(out->protect_rtp(bent));
    bent.back() ^= 1;
    EXPECT_FALSE(in->unprotect_rtp(bent));

    std::vector<std::uint8_t> rtcp{0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78};
    auto rtcp_plain = rtcp;
    // Control packets use the same two sessions, which also shows that the refusals above left the
    // inbound one usable.
    ASSERT_TRUE(out->protect_rtcp(rtcp));
    ASSERT_TRUE(in->unprotect_rtcp(rtcp));
    EXPECT_EQ(rtcp, rtcp_plain);
  }
}

TEST(SrtpRoundTrip, RefusesBadKeysAndShortPackets) {
  // 16 bytes would hold the cipher key without its 14 bytes of salt; this profile needs 30.
  EXPECT_FALSE(SrtpSession::create(SrtpProfile::aes128_cm_sha1_80, std::vector<std::uint8_t>(16),
                                   SrtpSession::Direction::outbound));
  auto in = SrtpSession::create(SrtpProfile::aes128_cm_sha1_80, std::vector<std::uint8_t>(30),
                                SrtpSession::Direction::inbound);
  ASSERT_TRUE(in);
  // Two bytes are fewer than the fixed header of either packet kind, so both calls must refuse it.
  std::vector<std::uint8_t> tiny{0x80, 0};
  EXPECT_FALSE(in->unprotect_rtp(tiny));
  EXPECT_FALSE(in->unprotect_rtcp(tiny));
}

}  // namespace
}  // namespace kestrune::rtc
