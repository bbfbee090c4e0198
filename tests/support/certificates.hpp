#pragma once
// Certificates for the fake chat server: self-signed ones, made fresh for each
// server, and a test certificate authority whose root a test can hand to the
// client as if it were one of the public roots.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrune::testing {

enum class KeyType { P256, Ed25519 };

struct CertificateOptions {
  // Subject alternative names; entries that parse as IP addresses become IP
  // names, the rest DNS names.
  std::vector<std::string> names{"127.0.0.1", "localhost"};
  std::string common_name = "Kestrune test server";
  // Validity bounds relative to now; a negative `not_after` makes an expired certificate.
  std::chrono::seconds not_before = -std::chrono::hours(1);
  std::chrono::seconds not_after = std::chrono::hours(24 * 30);
  KeyType key = KeyType::P256;
};

struct Certificate {
  std::string certificate_pem;
  std::string private_key_pem;

  // The certificate in DER form, as the TLS handshake carries it.
  [[nodiscard]] std::vector<std::uint8_t> der() const;
  // SHA-256 of der(): upper-case hex pairs joined by ":", the form the client pins.
  [[nodiscard]] std::string fingerprint() const;
};

// SHA-256 of `der` as upper-case hex pairs joined by ":" (95 characters).
[[nodiscard]] std::string fingerprint_of(std::span<const std::uint8_t> der);

[[nodiscard]] Certificate make_self_signed(const CertificateOptions& options = {});

// A root certificate authority that issues leaf certificates for the server.
class TestCa {
 public:
  explicit TestCa(std::string name = "Kestrune Test Root CA");

  // The root; its certificate_pem is what a test installs as a trusted root.
  [[nodiscard]] const Certificate& root() const noexcept { return root_; }
  [[nodiscard]] Certificate issue(const CertificateOptions& options = {}) const;

 private:
  Certificate root_;
};

}  // namespace kestrune::testing
