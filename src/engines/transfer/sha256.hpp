#pragma once
// An incremental SHA-256: both ends of a transfer hash what they read or
// write as it passes, so the digest never needs a second pass over the data.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::transfer {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far; the state is spent afterwards.
  [[nodiscard]] Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string hex_digest(const Digest& digest);
[[nodiscard]] Digest sha256(std::string_view bytes);

}  // namespace kestrune::transfer
