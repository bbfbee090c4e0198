#pragma once
// The TLS side of a direct connection: a self-signed ECDSA P-256 certificate
// made for one attempt, and the pin that accepts exactly the other side's
// certificate by the SHA-256 of its DER bytes (no authority, no name, no
// validity check). GnuTLS types stay in the .cpp; sessions are handed out
// as opaque pointers for the QUIC connection to drive.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kestrune::transfer::quic {

inline constexpr std::string_view kAlpn = "kestrune-file/1";
inline constexpr std::string_view kServerName = "kestrune-peer";

using Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Digest sha256_of(std::span<const std::uint8_t> bytes);
// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string hex(const Digest& digest);

// The digest of the one certificate the other side may present.
struct PinnedPeer {
  Digest digest{};
  // Hexadecimal text in either case; anything but 32 bytes is refused with
  // "bad certificate fingerprint".
  [[nodiscard]] static Result<PinnedPeer> from_hex(std::string_view text);
  [[nodiscard]] bool accepts(std::span<const std::uint8_t> der) const { return sha256_of(der) == digest; }
  // "PinnedPeer([1, 2, ...])".
  [[nodiscard]] std::string debug() const;
  bool operator==(const PinnedPeer&) const = default;
};

struct PeerCertificate {
  std::vector<std::uint8_t> der;          // the certificate
  std::vector<std::uint8_t> private_key;  // PKCS#8 DER
  Digest fingerprint{};                   // SHA-256 of `der`

  // A fresh key and a self-signed certificate naming "kestrune-peer".
  [[nodiscard]] static Result<PeerCertificate> generate();
};

// A TLS 1.3 session for QUIC: own certificate presented, the other side's
// checked against `pin`, ALPN "kestrune-file/1"; the server demands a
// client certificate. `native()` is the gnutls_session_t.
class TlsSession {
 public:
  enum class Side : std::uint8_t { client, server };
  [[nodiscard]] static Result<std::unique_ptr<TlsSession>> create(Side side, const PeerCertificate& own,
                                                                  const PinnedPeer& pin);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  [[nodiscard]] void* native() const { return session_; }
  // Whether the last handshake failed on the pin.
  [[nodiscard]] bool pin_refused() const { return pin_refused_; }

 private:
  TlsSession() = default;
  static int verify(void* session);
  void* session_ = nullptr;
  void* credentials_ = nullptr;
  PinnedPeer pin_;
  bool pin_refused_ = false;
};

}  // namespace kestrune::transfer::quic
