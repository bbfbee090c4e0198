// Certificates the fake server presents: self-signed, issued by the test CA,
// swapped at run time, and their pinning fingerprints.

#include "clients.hpp"
#include "support/certificates.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

FakeServer::Options serving(Certificate certificate) {
  FakeServer::Options options;
  options.certificate = std::move(certificate);
  return options;
}

TEST(FakeServerTls, FingerprintIsTheSha256OfThePresentedCertificate) {
  FakeServer server;
  const std::string fingerprint = server.fingerprint();
  // 31 pairs with a colon and one without make 32 bytes, the length of a SHA-256 digest.
  EXPECT_TRUE(std::regex_match(fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << fingerprint;
  EXPECT_EQ(presented_fingerprint(server), fingerprint);
  EXPECT_EQ(fingerprint_of(server.certificate().der()), fingerprint);
  EXPECT_NE(make_self_signed().fingerprint(), fingerprint) << "every certificate has its own key";
}

TEST(FakeServerTls, WhichRootsAcceptWhichCertificate) {
  const TestCa ca;
  const TestCa other_ca("Another Root");
  CertificateOptions expired;
  // Both ends of the validity period lie in the past, 48 and 24 hours back, so the dates are the
  // only reason to refuse this certificate.
  expired.not_before = -std::chrono::hours(48);
  expired.not_after = -std::chrono::hours(24);
  CertificateOptions wrong_name;
  wrong_name.names = {"chat.example.org"};
  CertificateOptions ed25519;
  ed25519.key = KeyType::Ed25519;
  // Made once, ahead of the table, because the first row must serve and trust the same
  // certificate; a second make_self_signed() would return one with another key.
  const Certificate self_signed = make_self_signed();

  struct Case {
    std::string name;
    Certificate served;
    std::string trusted_root;
    bool accepted;
  } cases[] = {
      {"self-signed, trusted as itself", self_signed, self_signed.certificate_pem, true},
      {"self-signed, Ed25519", make_self_signed(ed25519), "", true},  // root filled below
      {"issued by the test CA", ca.issue(), ca.root().certificate_pem, true},
      {"issued by the test CA, Ed25519", ca.issue(ed25519), ca.root().certificate_pem, true},
      {"issued by another CA", other_ca.issue(), ca.root().certificate_pem, false},
      {"self-signed under the CA's trust", self_signed, ca.root().certificate_pem, false},
      {"expired, from the test CA", ca.issue(expired), ca.root().certificate_pem, false},
      {"for another host name", ca.issue(wrong_name), ca.root().certificate_pem, false},
  };
  // The certificate made inside this row can only be reached once the table exists, so its root is
  // copied over here. The row expects acceptance and depends on this step.
  cases[1].trusted_root = cases[1].served.certificate_pem;
  for (const auto& c : cases) {
    FakeServer server(serving(c.served));
    HttpCall call = trusting(server, "/health");
    // Replaces the root that trusting() chose with the row's own, which is what lets a row be
    // refused.
    call.ca_pem = c.trusted_root;
    HttpResult result = perform(call);
    EXPECT_EQ(result.code == CURLE_OK, c.accepted) << c.name << ": " << result.error;
    // Checked for refused rows too, so that a refusal cannot come from the server presenting some
    // other certificate.
    EXPECT_EQ(presented_fingerprint(server), c.served.fingerprint()) << c.name;
  }
}

TEST(FakeServerTls, SwappedCertificateIsPresentedAndOpenConnectionsDrop) {
  FakeServer server;
  server.websocket("/ws");
  // Kept before the swap, because server.certificate() returns the new one afterwards.
  const Certificate before = server.certificate();
  WsClient client(server, "/ws");
  auto connection = server.wait_for_connection("/ws");
  ASSERT_TRUE(connection);

  const Certificate after = make_self_signed();
  server.set_certificate(after);

  // The connection opened under the old certificate must end on both sides: the server notes the
  // close and the client's read finds nothing more.
  EXPECT_TRUE(server.wait_for_close(connection->id));
  EXPECT_EQ(client.read(), std::nullopt);
  EXPECT_EQ(server.certificate().fingerprint(), after.fingerprint());
  EXPECT_EQ(presented_fingerprint(server), after.fingerprint());

  // A call from trusting() works with the new certificate, as the last check shows, so the old one
  // has to be put in by hand.
  HttpCall pinned_old = trusting(server, "/health");
  pinned_old.ca_pem = before.certificate_pem;
  EXPECT_NE(perform(pinned_old).code, CURLE_OK) << "the old pin no longer matches";
  EXPECT_EQ(perform(trusting(server, "/health")).status, 200);
}

}  // namespace
}  // namespace kestrune::testing
