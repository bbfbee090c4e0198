/*
 * Derives key bytes through OpenSSL's EVP_KDF interface and reports failure by throwing. The span
 * overload does the work; the text overload views its arguments as bytes and passes a 32-byte
 * array as the output. Nothing is kept between calls: the algorithm and its context are fetched
 * and freed each time.
 */
#include "crypto/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace kestrune::crypto {

void hkdf_sha256(std::span<const std::uint8_t> input, std::string_view salt,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  const std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                              &EVP_KDF_free);
  // A failed fetch also ends up as a null context, so the one check below covers both steps.
  const std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(
      kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, &EVP_KDF_CTX_free);
  if (!ctx) throw std::runtime_error("crypto: HKDF is not available");
  char digest[] = "SHA256";
  // OpenSSL refuses an empty salt; RFC 5869 reads it as HashLen zero bytes.
  static constexpr char kZeros[32] = {};
  if (salt.empty()) salt = std::string_view(kZeros, sizeof kZeros);
  // The parameter constructors take non-const pointers even for data that is only read. The array
  // borrows these buffers, so they must stay alive until the derive call returns.
  auto octets = [](const void* data) { return const_cast<void*>(data); };
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(input.data()), input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // The size of out sets how much is derived. HKDF stops at 255 hash blocks, 255 * 32 = 8160 bytes
  // for SHA-256, so a longer request ends in this throw.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
    throw std::runtime_error("crypto: HKDF derivation failed");
}

Bytes32 hkdf_sha256(std::string_view input, std::string_view salt, std::string_view info) {
  auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  Bytes32 out{};
  hkdf_sha256(bytes(input), salt, bytes(info), out);
  return out;
}

}  // namespace kestrune::crypto
