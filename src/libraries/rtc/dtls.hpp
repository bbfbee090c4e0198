#pragma once
// DTLS 1.2 over OpenSSL with datagram-preserving in-memory BIOs, client or
// server, with a self-signed ECDSA P-256 certificate per connection. The peer
// is accepted only when its certificate matches the pinned fingerprint: a
// handshake without one fails. After the handshake the "use_srtp" keys are
// exported (RFC 5764). OpenSSL types stay in the .cpp.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kestrune::rtc {

struct Fingerprint {
  std::string algorithm;  // "sha-256", as the signalling names it
  std::vector<std::uint8_t> digest;
  bool operator==(const Fingerprint&) const = default;
};

// "AB:CD:..." in upper case.
[[nodiscard]] std::string fingerprint_text(std::span<const std::uint8_t> digest);

class Certificate {
 public:
  // A fresh key pair and a self-signed certificate valid for 30 days.
  [[nodiscard]] static Result<std::shared_ptr<Certificate>> generate();
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // The SHA-256 fingerprint of the DER certificate.
  [[nodiscard]] const Fingerprint& fingerprint() const { return fingerprint_; }
  [[nodiscard]] std::vector<std::uint8_t> der() const;

  struct Native;
  [[nodiscard]] const Native& native() const { return *native_; }

 private:
  Certificate() = default;
  std::unique_ptr<Native> native_;
  Fingerprint fingerprint_;
};

enum class DtlsRole : std::uint8_t { client, server };

enum class SrtpProfile : std::uint16_t { aes128_cm_sha1_80 = 0x0001, aead_aes_128_gcm = 0x0007 };

// Keys for one direction each: master key followed by master salt.
struct SrtpKeys {
  SrtpProfile profile;
  std::vector<std::uint8_t> local;   // protects what we send
  std::vector<std::uint8_t> remote;  // unprotects what we receive
};

class Dtls {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  Dtls(std::shared_ptr<Certificate> certificate, DtlsRole role);
  ~Dtls();
  Dtls(const Dtls&) = delete;
  Dtls& operator=(const Dtls&) = delete;

  // The certificate the peer must present. May be set until the peer's
  // certificate arrives; a handshake that reaches that point without one fails.
  void set_remote_fingerprint(Fingerprint fingerprint);
  [[nodiscard]] const std::optional<Fingerprint>& remote_fingerprint() const;
  [[nodiscard]] DtlsRole role() const { return role_; }
  // Before start() only.
  void set_role(DtlsRole role) {
    if (!started_) role_ = role;
  }

  // Builds the session; the client sends its first flight.
  Result<void> start(Instant now);
  // One received datagram. An error means the handshake failed for good.
  Result<void> handle_input(Instant now, std::span<const std::uint8_t> datagram);
  void handle_timeout(Instant now);
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> poll_output();
  [[nodiscard]] std::optional<Instant> poll_timeout() const { return timeout_; }

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] bool failed() const { return failed_; }
  // Once connected, when the peer agreed to one of our SRTP profiles.
  [[nodiscard]] const std::optional<SrtpKeys>& srtp_keys() const { return keys_; }

  struct Native;

 private:
  Result<void> advance(Instant now);
  void update_timeout(Instant now);

  std::shared_ptr<Certificate> certificate_;
  DtlsRole role_;
  std::unique_ptr<Native> native_;
  bool started_ = false;
  bool connected_ = false;
  bool failed_ = false;
  std::optional<SrtpKeys> keys_;
  std::optional<Instant> timeout_;
};

}  // namespace kestrune::rtc
