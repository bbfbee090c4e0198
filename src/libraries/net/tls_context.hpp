#pragma once
// The TLS profile every server connection offers (versions, suites, groups,
// signature schemes), applied to OpenSSL contexts for curl and for Beast.

#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;

namespace kestrune::net {

struct TlsProfile {
  std::string_view tls13_suites;   // OpenSSL TLS 1.3 suite names, in order
  std::string_view tls12_ciphers;  // OpenSSL cipher list for TLS 1.2, in order
  std::string_view groups;         // key-exchange groups, in order
  std::string_view sigalgs;        // signature schemes, in order
};

// The shared profile: TLS 1.3 and 1.2, AES-GCM and ChaCha20-Poly1305 suites,
// X25519, P-256 and P-384, and the signature schemes from ECDSA P-384 down to
// RSA PKCS#1 v1.5 with SHA-256.
[[nodiscard]] const TlsProfile& tls_profile();

// TLS 1.2-1.3 with the profile and no ALPN; false when OpenSSL refuses a list.
[[nodiscard]] bool apply_tls_profile(SSL_CTX* ctx);

}  // namespace kestrune::net
