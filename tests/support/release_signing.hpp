#pragma once
// Release signing for updater tests: a minisign key made at test time and
// signature files in minisign's text format (prehashed by default, or the
// legacy algorithm), and the routes of an update server on a FakeServer:
// "latest.json", a release file and its ".minisig".

#include <cstdint>
#include <string>
#include <string_view>

#include "support/fake_server.hpp"

namespace kestrune::testing {

class ReleaseKey {
 public:
  ReleaseKey();  // a fresh key pair and key id
  // The public key's base64 text (56 characters), as the program holds it.
  [[nodiscard]] std::string public_key() const;
  // A whole ".minisig" file for `data` with that trusted comment.
  [[nodiscard]] std::string sign(std::string_view data, std::string_view trusted_comment,
                                 bool prehashed = true) const;

 private:
  std::uint8_t key_id_[8];
  std::uint8_t public_[32];
  std::uint8_t secret_[64];
};

// GET "/latest.json" answers `manifest`; GET "/<path>" the release (shaped by
// `release`) and "/<path>.minisig" the signature.
void serve_release(FakeServer& server, std::string manifest, const std::string& path, Reply release,
                   std::string signature);

}  // namespace kestrune::testing
