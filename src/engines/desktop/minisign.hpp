#pragma once
// Minisign signatures, as the updater checks its downloads: the public key's
// text form, the four-line signature file, and the verification of a file
// streamed through it. Only the prehashed algorithm ("ED": Ed25519 over the
// BLAKE2b-512 hash of the file) is accepted; the legacy one, which signs the
// file itself, is refused. The global signature binds the trusted comment.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kestrune::desktop::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The 56 base64 characters of a public key ("RW..."), decoding to 42 bytes.
[[nodiscard]] Result<PublicKey> decode_public_key(std::string_view text);

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The signature file's text: an untrusted comment line, the signature line,
// "trusted comment: ..." and the global signature line. A line ends at a line
// feed; a carriage return before it is dropped.
[[nodiscard]] Result<Signature> decode_signature(std::string_view text);

// Feeds a file through the hash and checks it against the signature at the end.
class Verifier {
 public:
  // Fails for another key id or the legacy algorithm.
  [[nodiscard]] static Result<Verifier> start(const PublicKey& key, const Signature& signature);
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The file's signature and the global signature over the signature and the trusted comment.
  [[nodiscard]] Result<void> finish();

 private:
  Verifier(const PublicKey& key, const Signature& signature);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::desktop::minisign
