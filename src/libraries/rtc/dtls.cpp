/*
 * Runs one DTLS 1.2 session without touching a socket: received datagrams are queued for OpenSSL
 * behind a custom BIO, and what OpenSSL writes waits in a second queue until poll_output() takes
 * it. Until start() has built the session, input is refused and timeouts are ignored. A client's
 * start() and each accepted handle_input() go through advance(), which drives the handshake,
 * exports the SRTP keys and then drains further records. The verify callback finds the session's
 * Native through SSL ex_data, so the pinned fingerprint is read when the peer's certificate
 * arrives.
 */
#include "rtc/dtls.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace kestrune::rtc {

// Owns both handles. The free functions accept null, so a generate() that fails halfway still
// cleans up through this destructor.
struct Certificate::Native {
  EVP_PKEY* key = nullptr;
  X509* x509 = nullptr;
  ~Native() {
    X509_free(x509);
    EVP_PKEY_free(key);
  }
};

namespace {

// Bounds both the datagrams OpenSSL builds and the merging of records in poll_output().
constexpr std::size_t kMtu = 1200;

// Empties the thread's OpenSSL error queue into the text, so old entries cannot colour a later
// SSL_get_error().
std::string openssl_errors(std::string_view context) {
  std::string text(context);
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return text;
}

// Ignores case. Null means an unknown name, which verify_callback() turns into a refusal.
const EVP_MD* digest_named(std::string_view algorithm) {
  std::string lower(algorithm);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "sha-256") return EVP_sha256();
  if (lower == "sha-1") return EVP_sha1();
  if (lower == "sha-224") return EVP_sha224();
  if (lower == "sha-384") return EVP_sha384();
  if (lower == "sha-512") return EVP_sha512();
  return nullptr;
}

// Datagrams in and out, one BIO call per datagram (a memory BIO would glue
// them into a byte stream and lose their boundaries).
struct Datagrams {
  std::deque<std::vector<std::uint8_t>> in;
  std::deque<std::vector<std::uint8_t>> out;
};

// Takes the whole write at once, so OpenSSL never has to retry.
int bio_write(BIO* bio, const char* data, int length) {
  auto* q = static_cast<Datagrams*>(BIO_get_data(bio));
  q->out.emplace_back(data, data + length);
  return length;
}

int bio_read(BIO* bio, char* buffer, int length) {
  auto* q = static_cast<Datagrams*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (q->in.empty()) {
    // An empty queue must look like "try later" and not like end of file: with the retry flag,
    // SSL_get_error() reports WANT_READ, which advance() treats as ordinary waiting.
    BIO_set_retry_read(bio);
    return -1;
  }
  auto& d = q->in.front();
  // A datagram longer than the buffer is cut and its rest dropped with the pop, as on a UDP
  // socket.
  int n = std::min(length, static_cast<int>(d.size()));
  std::memcpy(buffer, d.data(), static_cast<std::size_t>(n));
  q->in.pop_front();
  return n;
}

long bio_ctrl(BIO* bio, int command, long, void*) {
  auto* q = static_cast<Datagrams*>(BIO_get_data(bio));
  switch (command) {
    // Nothing is buffered here, but a flush has to report success or the handshake would not move
    // on.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      return static_cast<long>(kMtu);
    case BIO_CTRL_PENDING:
      // The size of the next datagram alone, not the sum of the queue.
      return q == nullptr || q->in.empty() ? 0 : static_cast<long>(q->in.front().size());
    case BIO_CTRL_WPENDING:
      return 0;
    default:
      return 0;
  }
}

int bio_create(BIO* bio) {
  // OpenSSL refuses reads and writes on a BIO that is not marked initialised.
  BIO_set_init(bio, 1);
  return 1;
}

// The queues belong to Dtls::Native, so the BIO has nothing to free.
int bio_destroy(BIO*) { return 1; }

BIO_METHOD* datagram_method() {
  // Built once, on first use, and shared by all sessions for the life of the process.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrune datagrams");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    BIO_meth_set_destroy(m, bio_destroy);
    return m;
  }();
  return method;
}

int native_index() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Retransmission back-off of the handshake: 200 ms doubling up to 3 s.
unsigned int timer_callback(SSL*, unsigned int previous_us) {
  // Zero asks for the first interval. The series is 200, 400, 800, 1600 and then 3000 ms, since
  // 3200 is capped.
  if (previous_us == 0) return 200000;
  return std::min(previous_us * 2, 3000000u);
}

}  // namespace

// The BIO and the SSL ex_data hold raw pointers into this object, so its address must not change
// while the session lives. The destructor body runs before the members are destroyed, so the
// queues still exist while SSL_free() releases the BIO.
struct Dtls::Native {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  Datagrams datagrams;
  std::optional<Fingerprint> remote;
  std::string failure;  // why the peer's certificate was refused
  ~Native() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
};

namespace {

// Ignores OpenSSL's own verdict, which a self-signed certificate would fail; acceptance of the
// leaf rests on the digest alone. Returning 0 ends the handshake.
int verify_callback(int, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* native = static_cast<Dtls::Native*>(SSL_get_ex_data(ssl, native_index()));
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;  // only the presented leaf counts
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (!native->remote) {
    native->failure = "DTLS: no remote fingerprint to check the peer certificate against";
  } else if (const EVP_MD* md = digest_named(native->remote->algorithm); md == nullptr) {
    native->failure = fmt::format("DTLS: unsupported fingerprint algorithm {}", native->remote->algorithm);
  } else {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Lengths are compared first, so the memory comparison cannot run past a short digest: 20
    // bytes pinned under "sha-256" fail against 32.
    if (X509_digest(cert, md, digest, &length) == 1 && length == native->remote->digest.size() &&
        CRYPTO_memcmp(digest, native->remote->digest.data(), length) == 0)
      return 1;
    native->failure = "DTLS: peer certificate does not match the remote fingerprint";
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

// Bytes 0x0A 0xFF give "0A:FF"; an empty digest gives an empty string.
std::string fingerprint_text(std::span<const std::uint8_t> digest) {
  std::string out;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    if (i > 0) out += ':';
    out += fmt::format("{:02X}", digest[i]);
  }
  return out;
}

Result<std::shared_ptr<Certificate>> Certificate::generate() {
  std::shared_ptr<Certificate> out(new Certificate());
  out->native_ = std::make_unique<Native>();
  Native& n = *out->native_;
  n.key = EVP_EC_gen("P-256");
  if (n.key == nullptr) return fail(openssl_errors("DTLS: key generation failed"));
  n.x509 = X509_new();
  std::uint8_t serial[8];
  RAND_bytes(serial, sizeof serial);
  // Keeps the serial below 2^63, so its DER form needs no extra zero byte to stay positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // Version numbers count from zero, so 2 means X.509 v3. The validity starts a day back to
  // tolerate a peer whose clock is behind.
  bool ok = n.x509 != nullptr && X509_set_version(n.x509, 2) == 1 &&
            BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(n.x509)) != nullptr &&
            X509_gmtime_adj(X509_getm_notBefore(n.x509), -86400) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(n.x509), 30L * 86400) != nullptr &&
            X509_set_pubkey(n.x509, n.key) == 1;
  BN_free(bn);
  if (ok) {
    X509_NAME* name = X509_get_subject_name(n.x509);
    // Issuer equals subject, which makes it self-signed. Signing comes last because the signature
    // covers the fields set before it.
    ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("kestrune"), -1, -1, 0) == 1 &&
         X509_set_issuer_name(n.x509, name) == 1 && X509_sign(n.x509, n.key, EVP_sha256()) > 0;
  }
  if (!ok) return fail(openssl_errors("DTLS: certificate generation failed"));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(n.x509, EVP_sha256(), digest, &length) != 1)
    return fail(openssl_errors("DTLS: digest failed"));
  out->fingerprint_ = {"sha-256", std::vector<std::uint8_t>(digest, digest + length)};
  return out;
}

Certificate::~Certificate() = default;

// i2d_X509() allocates the buffer when given a null pointer, so it is copied and then released
// with OPENSSL_free(). Failure gives an empty vector.
std::vector<std::uint8_t> Certificate::der() const {
  unsigned char* data = nullptr;
  int length = i2d_X509(native_->x509, &data);
  if (length <= 0) return {};
  std::vector<std::uint8_t> out(data, data + length);
  OPENSSL_free(data);
  return out;
}

Dtls::Dtls(std::shared_ptr<Certificate> certificate, DtlsRole role)
    : certificate_(std::move(certificate)), role_(role), native_(std::make_unique<Native>()) {}

Dtls::~Dtls() = default;

void Dtls::set_remote_fingerprint(Fingerprint fingerprint) { native_->remote = std::move(fingerprint); }

const std::optional<Fingerprint>& Dtls::remote_fingerprint() const { return native_->remote; }

// A repeated call after success does nothing. The OpenSSL objects are created here and not in the
// constructor, so the role can still change beforehand.
Result<void> Dtls::start(Instant now) {
  if (started_) return {};
  Native& n = *native_;
  n.ctx = SSL_CTX_new(DTLS_method());
  if (n.ctx == nullptr) return fail(openssl_errors("DTLS: context"));
  SSL_CTX_set_min_proto_version(n.ctx, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(n.ctx, DTLS1_2_VERSION);
  const auto& cert = certificate_->native();
  if (SSL_CTX_use_certificate(n.ctx, cert.x509) != 1 || SSL_CTX_use_PrivateKey(n.ctx, cert.key) != 1)
    return fail(openssl_errors("DTLS: certificate"));
  // Note: returns 0 on success.
  if (SSL_CTX_set_tlsext_use_srtp(n.ctx, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80") != 0)
    return fail(openssl_errors("DTLS: use_srtp"));
  // Without the second flag, a server would complete the handshake with a client that sends no
  // certificate, and the callback would never run.
  SSL_CTX_set_verify(n.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verify_callback);
  n.ssl = SSL_new(n.ctx);
  if (n.ssl == nullptr) return fail(openssl_errors("DTLS: session"));
  // Must precede the handshake, because verify_callback() looks this pointer up.
  SSL_set_ex_data(n.ssl, native_index(), &n);
  BIO* bio = BIO_new(datagram_method());
  BIO_set_data(bio, &n.datagrams);
  // With the same BIO for both directions the session takes over a single reference, which
  // SSL_free() releases.
  SSL_set_bio(n.ssl, bio, bio);
  // Keeps OpenSSL from replacing the MTU set next with one queried from the BIO.
  SSL_set_options(n.ssl, SSL_OP_NO_QUERY_MTU);
  DTLS_set_link_mtu(n.ssl, kMtu);
  DTLS_set_timer_cb(n.ssl, timer_callback);
  if (role_ == DtlsRole::client)
    SSL_set_connect_state(n.ssl);
  else
    SSL_set_accept_state(n.ssl);
  started_ = true;
  // A server has nothing to say before the client's first flight, so it waits for handle_input().
  if (role_ == DtlsRole::client) return advance(now);
  return {};
}

Result<void> Dtls::advance(Instant now) {
  Native& n = *native_;
  if (failed_) return fail("DTLS: handshake failed");
  if (!connected_) {
    // SSL_get_error() also looks at the thread's error queue; a leftover entry would make a
    // waiting handshake look failed.
    ERR_clear_error();
    int r = SSL_do_handshake(n.ssl);
    if (r == 1) {
      connected_ = true;
      // A peer that agrees to no profile still connects, and keys_ stays empty.
      if (const SRTP_PROTECTION_PROFILE* p = SSL_get_selected_srtp_profile(n.ssl)) {
        SrtpKeys keys;
        std::size_t key = 16;
        std::size_t salt = 0;
        if (p->id == SRTP_AES128_CM_SHA1_80) {
          keys.profile = SrtpProfile::aes128_cm_sha1_80;
          salt = 14;
        } else if (p->id == SRTP_AEAD_AES_128_GCM) {
          keys.profile = SrtpProfile::aead_aes_128_gcm;
          salt = 12;
        }
        // The export is laid out as client key, server key, client salt, server salt. With a
        // 14-byte salt that is 60 bytes, the parts starting at 0, 16, 32 and 46.
        std::vector<std::uint8_t> material(2 * (key + salt));
        if (salt != 0 && SSL_export_keying_material(n.ssl, material.data(), material.size(),
                                                    "EXTRACTOR-dtls_srtp", 19, nullptr, 0, 0) == 1) {
          auto part = [&](std::size_t at, std::size_t length) {
            return std::vector<std::uint8_t>(material.begin() + static_cast<std::ptrdiff_t>(at),
                                             material.begin() + static_cast<std::ptrdiff_t>(at + length));
          };
          auto client = part(0, key);
          auto server = part(key, key);
          auto client_salt = part(2 * key, salt);
          auto server_salt = part(2 * key + salt, salt);
          client.insert(client.end(), client_salt.begin(), client_salt.end());
          server.insert(server.end(), server_salt.begin(), server_salt.end());
          // Each side sends with its own role's key, so one end's local equals the other's remote.
          keys.local = role_ == DtlsRole::client ? client : server;
          keys.remote = role_ == DtlsRole::client ? server : client;
          keys_ = std::move(keys);
        }
      }
    } else {
      int e = SSL_get_error(n.ssl, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        failed_ = true;
        timeout_.reset();
        // The callback's reason is more precise than OpenSSL's generic verification error, so it
        // wins.
        std::string why = n.failure.empty() ? openssl_errors("DTLS: handshake failed") : n.failure;
        return fail(why);
      }
    }
  }
  // Not an else branch: the handshake may have completed just above, in this same call.
  if (connected_) {
    // Application data is not used; reading processes alerts and retransmissions.
    char sink[2048];
    while (SSL_read(n.ssl, sink, sizeof sink) > 0) {
    }
    if (SSL_get_shutdown(n.ssl) & SSL_RECEIVED_SHUTDOWN) failed_ = true;
    ERR_clear_error();
  }
  update_timeout(now);
  return {};
}

// Only an unfinished handshake has a deadline; OpenSSL reports the time remaining, which is added
// to the caller's now.
void Dtls::update_timeout(Instant now) {
  timeval tv{};
  if (!connected_ && !failed_ && DTLSv1_get_timeout(native_->ssl, &tv) == 1)
    timeout_ = now + std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
  else
    timeout_.reset();
}

Result<void> Dtls::handle_input(Instant now, std::span<const std::uint8_t> datagram) {
  if (!started_ || failed_) return fail("DTLS: not running");
  native_->datagrams.in.emplace_back(datagram.begin(), datagram.end());
  auto r = advance(now);
  // Whatever OpenSSL left unread is dropped, so the next call sees only its own datagram.
  native_->datagrams.in.clear();
  return r;
}

void Dtls::handle_timeout(Instant now) {
  if (!started_ || connected_ || failed_ || !timeout_ || now < *timeout_) return;
  // Retransmits the last flight into the output queue when OpenSSL agrees the timer has expired; a
  // negative result ends the session.
  if (DTLSv1_handle_timeout(native_->ssl) < 0) {
    failed_ = true;
    timeout_.reset();
    return;
  }
  update_timeout(now);
  // OpenSSL measures its timer by the real clock: until it agrees, look again soon.
  if (!timeout_ || *timeout_ <= now) timeout_ = now + std::chrono::milliseconds(10);
}

std::optional<std::vector<std::uint8_t>> Dtls::poll_output() {
  auto& out = native_->datagrams.out;
  if (out.empty()) return std::nullopt;
  // Several records of one flight share a datagram while they fit.
  std::vector<std::uint8_t> datagram = std::move(out.front());
  out.pop_front();
  // Records of 700, 400 and 150 bytes leave as one datagram of 1100 and then one of 150, since
  // 1250 exceeds kMtu.
  while (!out.empty() && datagram.size() + out.front().size() <= kMtu) {
    datagram.insert(datagram.end(), out.front().begin(), out.front().end());
    out.pop_front();
  }
  return datagram;
}

}  // namespace kestrune::rtc
