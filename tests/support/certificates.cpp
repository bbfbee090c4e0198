/*
 * Makes X.509 certificates and their private keys with OpenSSL and hands them out as PEM text.
 * Self-signed, root and issued certificates take the same path: make_key(), build_certificate(),
 * to_pem(). TestCa keeps its root as PEM and parses it again for each certificate it issues.
 * OpenSSL results passed to check() throw std::runtime_error on failure, and the owning pointers
 * release what was made so far.
 */
#include "support/certificates.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace kestrune::testing {
namespace {

// The freeing function is a template argument, so the deleter holds no state and each alias below
// names its matching OpenSSL function.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

// A failing OpenSSL call here is a broken test set-up, not a case to handle.
void check(bool ok, const char* what) {
  // ERR_get_error() takes the oldest error off OpenSSL's queue for this thread, which is the first
  // one that was raised.
  if (!ok) {
    throw std::runtime_error(fmt::format("{}: {}", what, ERR_error_string(ERR_get_error(), nullptr)));
  }
}

PKey make_key(KeyType type) {
  EVP_PKEY* key = type == KeyType::Ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                           : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  check(key != nullptr, "key generation");
  return PKey(key);
}

// Ed25519 signs the message itself and takes no separate digest.
const EVP_MD* digest_for(EVP_PKEY* key) {
  return EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
}

// inet_pton returns 1 only for a well-formed address. The 16 bytes hold an IPv6 address; IPv4
// fills four of them.
bool is_ip_address(const std::string& name) {
  std::array<unsigned char, 16> out{};
  return inet_pton(AF_INET, name.c_str(), out.data()) == 1 ||
         inet_pton(AF_INET6, name.c_str(), out.data()) == 1;
}

std::string alt_names(const std::vector<std::string>& names) {
  std::string value;
  for (const auto& name : names) {
    if (!value.empty()) value += ',';
    value += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  return value;
}

// The context gives OpenSSL the subject and issuer certificates, from which values such as "hash"
// and "keyid:always" are worked out. X509_add_ext stores a copy, so the extension made here is
// freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void set_random_serial(X509* cert) {
  std::array<unsigned char, 16> bytes{};
  check(RAND_bytes(bytes.data(), bytes.size()) == 1, "serial number");
  bytes[0] &= 0x7f;  // serial numbers are positive
  // Read as a big-endian number, so bytes[0] holds the top bit cleared above. The result is
  // written into the serial number the certificate already owns.
  BIGNUM* bn = BN_bin2bn(bytes.data(), bytes.size(), nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr, "serial number");
  BN_free(bn);
}

struct Signer {
  X509* certificate;  // null: the new certificate signs itself
  // Null together with `certificate`; the new certificate's own key then signs.
  EVP_PKEY* key;
};

// Fills in the fields, then the extensions, then signs. The public key must be set before the
// extensions, since the subject key identifier is a hash of it, and the signature comes last
// because it covers all the rest.
X509Ptr build_certificate(const CertificateOptions& options, EVP_PKEY* key, Signer signer, bool authority) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  X509* x = cert.get();
  X509* issuer = signer.certificate != nullptr ? signer.certificate : x;
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  set_random_serial(x);
  // Both bounds are offsets in seconds from the current time: the default not_before of minus one
  // hour is passed as -3600.
  X509_gmtime_adj(X509_getm_notBefore(x), options.not_before.count());
  X509_gmtime_adj(X509_getm_notAfter(x), options.not_after.count());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(options.common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(issuer));
  check(X509_set_pubkey(x, key) == 1, "public key");

  // The subject key identifier goes in first: when the certificate is its own issuer, the
  // authority key identifier on the next line is read from it.
  add_extension(x, issuer, NID_subject_key_identifier, "hash");
  add_extension(x, issuer, NID_authority_key_identifier, "keyid:always");
  if (authority) {
    add_extension(x, issuer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, issuer, NID_key_usage, "critical,digitalSignature");
    add_extension(x, issuer, NID_ext_key_usage, "serverAuth");
    if (!options.names.empty()) add_extension(x, issuer, NID_subject_alt_name, alt_names(options.names));
  }
  // The digest follows the signing key, not the certificate's own: an Ed25519 leaf issued by a
  // P-256 root is signed with SHA-256. X509_sign returns the signature's length, hence the test
  // for more than zero.
  check(X509_sign(x, signer.key != nullptr ? signer.key : key,
                  digest_for(signer.key != nullptr ? signer.key : key)) > 0,
        "signing");
  return cert;
}

// The data pointer belongs to the BIO, so the text is copied out before the BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Certificate to_pem(X509* cert, EVP_PKEY* key) {
  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(cert_bio.get(), cert) == 1, "certificate PEM");
  // No cipher and no passphrase: the key is written unencrypted, and read_key() can load it
  // without a prompt.
  check(PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return Certificate{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

// The BIO reads the string's memory in place, so `pem` must stay alive and unchanged until parsing
// is done.
X509Ptr read_certificate(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading certificate PEM");
  return cert;
}

PKey read_key(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading key PEM");
  return key;
}

}  // namespace

std::vector<std::uint8_t> Certificate::der() const {
  X509Ptr cert = read_certificate(certificate_pem);
  unsigned char* out = nullptr;
  // With a null output pointer i2d_X509 allocates the buffer itself, which is why it is released
  // with OPENSSL_free after the copy.
  int size = i2d_X509(cert.get(), &out);
  check(size > 0, "certificate DER");
  std::vector<std::uint8_t> bytes(out, out + size);
  OPENSSL_free(out);
  return bytes;
}

std::string Certificate::fingerprint() const { return fingerprint_of(der()); }

std::string fingerprint_of(std::span<const std::uint8_t> der) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  check(EVP_Digest(der.data(), der.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1, "SHA-256");
  std::string text;
  // The separator precedes all but the first byte: 0x0A, 0xFF becomes "0A:FF". The 32 bytes of
  // SHA-256 give 64 digits and 31 colons.
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) text += ':';
    text += fmt::format("{:02X}", digest[i]);
  }
  return text;
}

Certificate make_self_signed(const CertificateOptions& options) {
  PKey key = make_key(options.key);
  X509Ptr cert = build_certificate(options, key.get(), Signer{nullptr, nullptr}, false);
  return to_pem(cert.get(), key.get());
}

// The root signs itself and is marked as an authority. That branch of build_certificate() adds no
// alternative names.
TestCa::TestCa(std::string name) {
  CertificateOptions options;
  options.common_name = std::move(name);
  options.names.clear();
  options.not_after = std::chrono::hours(24 * 365);
  PKey key = make_key(KeyType::P256);
  X509Ptr cert = build_certificate(options, key.get(), Signer{nullptr, nullptr}, true);
  root_ = to_pem(cert.get(), key.get());
}

Certificate TestCa::issue(const CertificateOptions& options) const {
  // `root` and `root_key` own what Signer only points to, so they must outlive the call to
  // build_certificate().
  X509Ptr root = read_certificate(root_.certificate_pem);
  PKey root_key = read_key(root_.private_key_pem);
  PKey key = make_key(options.key);
  X509Ptr cert = build_certificate(options, key.get(), Signer{root.get(), root_key.get()}, false);
  return to_pem(cert.get(), key.get());
}

}  // namespace kestrune::testing
