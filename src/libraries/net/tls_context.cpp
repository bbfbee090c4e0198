/*
 * Keeps a single table of TLS preferences and writes it into OpenSSL contexts, so that every
 * context set up here offers the same lists in the same order.
 */
#include "net/tls_context.hpp"

#include <openssl/ssl.h>

#include <string>

namespace kestrune::net {

const TlsProfile& tls_profile() {
  static const TlsProfile profile{
      "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256",
      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
      "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305",
      "X25519:P-256:P-384",
      "ECDSA+SHA384:ECDSA+SHA256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:"
      "RSA+SHA512:RSA+SHA384:RSA+SHA256",
  };
  return profile;
}

// The chain stops at the first setting OpenSSL refuses, so after false the context is only partly
// configured and should not be used.
bool apply_tls_profile(SSL_CTX* ctx) {
  const TlsProfile& p = tls_profile();
  // OpenSSL wants terminated strings, which a string_view does not promise, hence the std::string
  // copies.
  return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
         SSL_CTX_set_ciphersuites(ctx, std::string(p.tls13_suites).c_str()) == 1 &&
         SSL_CTX_set_cipher_list(ctx, std::string(p.tls12_ciphers).c_str()) == 1 &&
         SSL_CTX_set1_groups_list(ctx, std::string(p.groups).c_str()) == 1 &&
         SSL_CTX_set1_sigalgs_list(ctx, std::string(p.sigalgs).c_str()) == 1;
}

}  // namespace kestrune::net
