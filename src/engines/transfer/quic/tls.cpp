#include "transfer/quic/tls.hpp"

#include <ctime>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace kestrune::transfer::quic {

namespace {

std::string gnutls_text(int code) { return gnutls_strerror(code); }

std::vector<std::uint8_t> take(gnutls_datum_t& d) {
  std::vector<std::uint8_t> out(d.data, d.data + d.size);
  gnutls_free(d.data);
  d = {};
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Digest sha256_of(std::span<const std::uint8_t> bytes) {
  Digest out{};
  (void)gnutls_hash_fast(GNUTLS_DIG_SHA256, bytes.data(), bytes.size(), out.data());
  return out;
}

std::string hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

Result<PinnedPeer> PinnedPeer::from_hex(std::string_view text) {
  if (text.size() != 64) return fail("bad certificate fingerprint");
  PinnedPeer pin;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("bad certificate fingerprint");
    pin.digest[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return pin;
}

std::string PinnedPeer::debug() const { return fmt::format("PinnedPeer([{}])", fmt::join(digest, ", ")); }

Result<PeerCertificate> PeerCertificate::generate() {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  auto cleanup = [&] {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  };
  auto failed = [&](const char* step, int code) {
    cleanup();
    return fail(fmt::format("can't make the transfer certificate ({}): {}", step, gnutls_text(code)));
  };
  int rc = gnutls_x509_privkey_init(&key);
  if (rc < 0) return failed("key", rc);
  rc =
      gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rc < 0) return failed("key", rc);
  rc = gnutls_x509_crt_init(&crt);
  if (rc < 0) return failed("certificate", rc);
  std::uint8_t serial[16];
  (void)gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  serial[0] &= 0x7f;  // a positive number
  const std::time_t now = std::time(nullptr);
  const char* cn = "kestrune-peer";
  if ((rc = gnutls_x509_crt_set_version(crt, 3)) < 0 ||
      (rc = gnutls_x509_crt_set_serial(crt, serial, sizeof serial)) < 0 ||
      (rc = gnutls_x509_crt_set_activation_time(crt, now - 3600)) < 0 ||
      (rc = gnutls_x509_crt_set_expiration_time(crt, now + 30 * 86400)) < 0 ||
      (rc = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn, 13)) < 0 ||
      (rc = gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, cn, 13, GNUTLS_FSAN_SET)) < 0 ||
      (rc = gnutls_x509_crt_set_key(crt, key)) < 0 ||
      (rc = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0)) < 0)
    return failed("certificate", rc);
  PeerCertificate out;
  gnutls_datum_t d{};
  if ((rc = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &d)) < 0) return failed("export", rc);
  out.der = take(d);
  if ((rc = gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &d)) < 0)
    return failed("export", rc);
  out.private_key = take(d);
  out.fingerprint = sha256_of(out.der);
  cleanup();
  return out;
}

Result<std::unique_ptr<TlsSession>> TlsSession::create(Side side, const PeerCertificate& own,
                                                       const PinnedPeer& pin) {
  std::unique_ptr<TlsSession> s(new TlsSession);
  s->pin_ = pin;
  auto failed = [](const char* step, int code) {
    return fail(fmt::format("can't set up TLS ({}): {}", step, gnutls_text(code)));
  };
  gnutls_certificate_credentials_t cred = nullptr;
  int rc = gnutls_certificate_allocate_credentials(&cred);
  if (rc < 0) return failed("credentials", rc);
  s->credentials_ = cred;
  const gnutls_datum_t cert{const_cast<unsigned char*>(own.der.data()),
                            static_cast<unsigned>(own.der.size())};
  const gnutls_datum_t key{const_cast<unsigned char*>(own.private_key.data()),
                           static_cast<unsigned>(own.private_key.size())};
  rc = gnutls_certificate_set_x509_key_mem2(cred, &cert, &key, GNUTLS_X509_FMT_DER, nullptr,
                                            GNUTLS_PKCS_PLAIN);
  if (rc < 0) return failed("own certificate", rc);

  gnutls_session_t session = nullptr;
  const unsigned flags = (side == Side::client ? GNUTLS_CLIENT : GNUTLS_SERVER) | GNUTLS_NO_END_OF_EARLY_DATA;
  rc = gnutls_init(&session, flags);
  if (rc < 0) return failed("session", rc);
  s->session_ = session;
  rc = gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE",
                                  nullptr);
  if (rc < 0) return failed("priorities", rc);
  rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred);
  if (rc < 0) return failed("credentials", rc);
  const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn.data())),
                            static_cast<unsigned>(kAlpn.size())};
  rc = gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (rc < 0) return failed("ALPN", rc);
  if (side == Side::client) {
    rc = gnutls_server_name_set(session, GNUTLS_NAME_DNS, kServerName.data(), kServerName.size());
    if (rc < 0) return failed("server name", rc);
  } else {
    gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  }
  // gnutls_session_set_ptr belongs to the QUIC layer; the resumption
  // database is never used here, so its pointer slot carries this object.
  gnutls_db_set_ptr(session, s.get());
  gnutls_session_set_verify_function(session, [](gnutls_session_t gs) { return verify(gs); });
  return s;
}

int TlsSession::verify(void* native) {
  auto session = static_cast<gnutls_session_t>(native);
  auto* self = static_cast<TlsSession*>(gnutls_db_get_ptr(session));
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (self == nullptr || chain == nullptr || count == 0) return GNUTLS_E_NO_CERTIFICATE_FOUND;
  if (self->pin_.accepts(std::span<const std::uint8_t>(chain[0].data, chain[0].size))) return 0;
  self->pin_refused_ = true;
  return GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
}

TlsSession::~TlsSession() {
  if (session_) gnutls_deinit(static_cast<gnutls_session_t>(session_));
  if (credentials_)
    gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(credentials_));
}

}  // namespace kestrune::transfer::quic
