#pragma once
// The vault key's bytes for the length of one use, wiped when it goes.

#include <sodium.h>

#include <optional>
#include <utility>

#include "crypto/secret_box.hpp"

namespace kestrune::account {

class VaultKey {
 public:
  explicit VaultKey(std::optional<crypto::secret_box::Key> bytes) : key_(std::move(bytes)) {}
  VaultKey(const VaultKey&) = delete;
  VaultKey& operator=(const VaultKey&) = delete;
  ~VaultKey() {
    if (key_) sodium_memzero(key_->data(), key_->size());
  }
  // None when there was no key.
  [[nodiscard]] const std::optional<crypto::secret_box::Key>& get() const { return key_; }

 private:
  std::optional<crypto::secret_box::Key> key_;
};

}  // namespace kestrune::account
