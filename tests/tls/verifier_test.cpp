/*
 * Checks the decision on a server's certificate under the three kinds of trust: CaOnly, Pinned and
 * FirstContact. Each check builds a Verifier for one address, hands it a certificate made on the
 * spot, then looks at the verdict and at what the shared registry recorded. The fixture's test CA
 * plays the public roots, so a leaf signed by ca_ counts as publicly valid and a self-signed one
 * does not.
 */
#include <gtest/gtest.h>

#include "tls/tls_fixture.hpp"
#include "tls/trust.hpp"

namespace kestrune::tls {
namespace {

using testing::CertOptions;
using testing::make_identity;

class VerifierTest : public testing::TlsFixture {
 protected:
  // A new Verifier for each call, so whatever lasts between two calls is in the registry. The
  // address keeps its port for the lookup there, while the name check gets the bare host.
  Result<void> verify(const Trust& trust, X509* cert, const std::string& address = "localhost:8443") {
    return Verifier(address, trust).verify_server_cert(cert, nullptr, host_of(address));
  }
};

TEST_F(VerifierTest, FingerprintIsUpperCaseHexPairs) {
  auto self = make_identity({});
  const std::string print = fingerprint(self.cert.get());
  ASSERT_EQ(print.size(), 95u);
  // Colons sit at indexes 2, 5, 8 and so on, with the last digit pair at 93 and 94.
  for (size_t i = 0; i < print.size(); ++i) {
    if (i % 3 == 2)
      EXPECT_EQ(print[i], ':');
    else
      EXPECT_TRUE(std::isdigit(print[i]) || (print[i] >= 'A' && print[i] <= 'F')) << print;
  }
}

TEST_F(VerifierTest, PubliclyValidCertificateWinsOverADifferentPin) {
  auto leaf = make_identity({}, &ca_);
  const std::string other_pin(95, 'A');
  {
    auto locked = registry();
    // Stored in the registry too, so the check below would notice if the verifier replaced it.
    locked->pins["localhost:8443"] = other_pin;
  }
  for (const Trust& trust : {Trust(CaOnly{}), Trust(Pinned{other_pin})})
    EXPECT_TRUE(verify(trust, leaf.cert.get()));
  EXPECT_EQ(registry()->pins.at("localhost:8443"), other_pin);
  EXPECT_EQ(presented_fingerprint("localhost:8443"), fingerprint(leaf.cert.get()));
  EXPECT_FALSE(certificate_changed("localhost:8443"));
}

TEST_F(VerifierTest, CaOnlyRefusesWhatThePublicRootsRefuse) {
  auto self_signed = make_identity({});
  // Signed by the trusted CA with the right name, so the dates alone cause the refusal. In the
  // next one it is the name alone.
  auto expired = make_identity({.valid_from_days = -30, .valid_until_days = -1}, &ca_);
  auto wrong_name = make_identity({.dns_names = {"elsewhere.example"}, .ip_names = {}}, &ca_);
  for (X509* cert : {self_signed.cert.get(), expired.cert.get(), wrong_name.cert.get()}) {
    auto verdict = verify(CaOnly{}, cert);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().message(), "server certificate not trusted yet");
  }
  // A refused certificate must not show up as the one the server presented.
  EXPECT_TRUE(registry()->presented.empty());
}

TEST_F(VerifierTest, IpAddressesAreCheckedAgainstIpNames) {
  auto leaf = make_identity({.dns_names = {}, .ip_names = {"127.0.0.1"}}, &ca_);
  EXPECT_TRUE(verify(CaOnly{}, leaf.cert.get(), "127.0.0.1:9000"));
  EXPECT_FALSE(verify(CaOnly{}, leaf.cert.get(), "127.0.0.2:9000"));
}

TEST_F(VerifierTest, PinnedAcceptsItsCertificateWhateverItsDatesAndName) {
  // Self-signed, expired and under another name: it fails every public check, so only the matching
  // fingerprint can let it in.
  auto stale = make_identity(
      {.dns_names = {"other.example"}, .ip_names = {}, .valid_from_days = -30, .valid_until_days = -2});
  const std::string pin = fingerprint(stale.cert.get());
  EXPECT_TRUE(verify(Pinned{pin}, stale.cert.get()));
  EXPECT_EQ(presented_fingerprint("localhost:8443"), pin);
}

TEST_F(VerifierTest, OtherCertificateOnAPinnedServerIsMarkedChanged) {
  auto self_signed = make_identity({});
  // Pins are compared with case, so the same digits in lower case stand for another certificate
  // without making a second one.
  std::string lower = fingerprint(self_signed.cert.get());
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  auto verdict = verify(Pinned{lower}, self_signed.cert.get());
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().message(), "server certificate changed");
  EXPECT_TRUE(certificate_changed("localhost:8443"));
  // Still marked after the right certificate shows up again.
  EXPECT_TRUE(verify(Pinned{fingerprint(self_signed.cert.get())}, self_signed.cert.get()));
  EXPECT_TRUE(certificate_changed("localhost:8443"));
}

TEST_F(VerifierTest, FirstContactFillsTheSlotAndLeavesTheRegistryAlone) {
  auto self_signed = make_identity({});
  auto slot = std::make_shared<FingerprintSlot>();
  EXPECT_TRUE(verify(FirstContact{slot}, self_signed.cert.get()));
  // take() empties the slot, so the second call gives nothing.
  EXPECT_EQ(slot->take(), fingerprint(self_signed.cert.get()));
  EXPECT_EQ(slot->take(), std::nullopt);
  EXPECT_TRUE(registry()->presented.empty());
  EXPECT_TRUE(registry()->pins.empty());
}

TEST(HostOf, StripsPortAndBrackets) {
  EXPECT_EQ(host_of("[::1]:8443"), "::1");
  EXPECT_EQ(host_of("chat.example:443"), "chat.example");
  EXPECT_EQ(host_of("chat.example"), "chat.example");
  // Colons without brackets belong to the IPv6 address. Cutting at the last one, as for
  // "chat.example:443", would damage it.
  EXPECT_EQ(host_of("::1"), "::1");
}

}  // namespace
}  // namespace kestrune::tls
