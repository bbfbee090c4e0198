/*
 * Builds keys and X.509 certificates in memory with OpenSSL. make_identity turns a CertSpec into
 * an Identity, adding its extensions through add_extension and signing at the end. An Identity
 * passed back in as the issuer signs the next one, which is how a CA and its leaves are made; it
 * only has to live through that call.
 */
#pragma once
// Certificates made on the spot for verifier tests: a test CA, leaves it
// signs, self-signed certificates, any validity window and names.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrune::testing {

// Two overloads in one type let both smart pointers share it.
struct CertDeleter {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using CertPtr = std::unique_ptr<X509, CertDeleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, CertDeleter>;

struct Identity {
  KeyPtr key;
  CertPtr cert;

  [[nodiscard]] std::string cert_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    // data points into the BIO's own buffer, so the string has to copy it before BIO_free.
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
  }
};

// Days count from now: -1 and 30 give a valid certificate, -30 and -1 one that expired yesterday.
// The name lists are ignored when is_ca is set.
struct CertSpec {
  std::string common_name = "localhost";
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_names = {"127.0.0.1"};
  long valid_from_days = -1;
  long valid_until_days = 30;
  bool is_ca = false;
};

inline void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  // The position -1 appends. The certificate takes a copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Signed by `issuer`, or self-signed without one.
inline Identity make_identity(const CertSpec& spec, const Identity* issuer = nullptr) {
  Identity id;
  id.key.reset(EVP_EC_gen("P-256"));
  id.cert.reset(X509_new());
  X509* cert = id.cert.get();
  // Versions count from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), spec.valid_from_days * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), spec.valid_until_days * 86400);
  X509_set_pubkey(cert, id.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1, -1, 0);
  X509* issuer_cert = issuer ? issuer->cert.get() : cert;
  // Copies the name, so for a self-signed certificate the subject must already be set.
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  if (spec.is_ca) {
    add_extension(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    std::string san;
    for (const auto& dns : spec.dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const auto& ip : spec.ip_names) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!san.empty()) add_extension(cert, issuer_cert, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers everything set above.
  X509_sign(cert, issuer ? issuer->key.get() : id.key.get(), EVP_sha256());
  return id;
}

}  // namespace kestrune::testing
