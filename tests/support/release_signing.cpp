/*
 * Makes the key and signature texts that an updater checks and puts them on a fake server. A
 * ReleaseKey draws its key pair and id once, in the constructor; public_key() and sign() only read
 * them, so signatures from one object carry the id its public key shows. serve_release() takes
 * finished texts and signs nothing itself.
 */
#include "support/release_signing.hpp"

#include <sodium.h>

#include <vector>

#include "base/base64.hpp"

namespace kestrune::testing {

ReleaseKey::ReleaseKey() {
  if (sodium_init() < 0) std::abort();
  crypto_sign_keypair(public_, secret_);
  randombytes_buf(key_id_, sizeof key_id_);
}

std::string ReleaseKey::public_key() const {
  std::string bytes = "Ed";
  // The tag, id and key make 2 + 8 + 32 = 42 bytes, which base64 turns into 56 characters without
  // padding.
  bytes.append(reinterpret_cast<const char*>(key_id_), 8);
  bytes.append(reinterpret_cast<const char*>(public_), 32);
  return base::base64::encode(bytes);
}

std::string ReleaseKey::sign(std::string_view data, std::string_view trusted_comment, bool prehashed) const {
  std::uint8_t signature[64];
  if (prehashed) {
    std::uint8_t digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                       nullptr, 0);
    crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_);
  } else {
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                         secret_);
  }
  // The tag must match the branch taken above: "ED" says the signature covers the 64-byte digest,
  // "Ed" the data itself.
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id_), 8);
  line.append(reinterpret_cast<const char*>(signature), 64);
  // The second signature covers the 64 raw signature bytes and then the comment text, so a change
  // to either breaks it.
  std::vector<std::uint8_t> global_input(signature, signature + 64);
  global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
  std::uint8_t global[64];
  crypto_sign_detached(global, nullptr, global_input.data(), global_input.size(), secret_);
  return "untrusted comment: signature from a test key\n" + base::base64::encode(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         base::base64::encode(std::string_view(reinterpret_cast<const char*>(global), 64)) + "\n";
}

void serve_release(FakeServer& server, std::string manifest, const std::string& path, Reply release,
                   std::string signature) {
  server.route("GET", "/latest.json", Reply::json(std::move(manifest)));
  server.route("GET", "/" + path, std::move(release));
  server.route("GET", "/" + path + ".minisig", Reply::text(std::move(signature)));
}

}  // namespace kestrune::testing
