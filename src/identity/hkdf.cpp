/*
 * Runs HKDF's extract and expand steps in one OpenSSL call and writes straight into the caller's
 * buffer; failures are thrown as std::runtime_error.
 */
#include "identity/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace kestrune::identity {

void hkdf_sha256(std::span<const std::uint8_t> input, std::string_view salt, std::span<const std::uint8_t> info,
                 std::span<std::uint8_t> out) {
  const std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                              &EVP_KDF_free);
  // A failed fetch leaves this null too, so the one check below covers both steps. Declared after
  // kdf, the context is freed before it.
  const std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(
      kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, &EVP_KDF_CTX_free);
  if (!ctx) throw std::runtime_error("identity: HKDF is not available");
  char digest[] = "SHA256";
  // OSSL_PARAM holds non-const pointers even for input, hence the cast; the derivation only reads
  // these buffers.
  auto octets = [](const void* data) { return const_cast<void*>(data); };
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(input.data()), input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // HKDF-SHA256 can expand to at most 255 * 32 = 8160 bytes; a longer out fails here.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
    throw std::runtime_error("identity: HKDF derivation failed");
}

}  // namespace kestrune::identity
