#include "identity/vault_data.hpp"

#include <sodium.h>

#include "base/hex.hpp"
#include "crypto/secret_text.hpp"
#include "dm_crypto/keyring.hpp"

namespace kestrune::identity {

VaultData::~VaultData() {
  crypto::secret::wipe(account_key);
  crypto::secret::wipe(dm_keyring);
}

VaultData& VaultData::operator=(const VaultData& other) {
  if (this != &other) *this = VaultData(other);
  return *this;
}

VaultData& VaultData::operator=(VaultData&& other) noexcept {
  if (this != &other) {
    crypto::secret::wipe(account_key);
    crypto::secret::wipe(dm_keyring);
    account_key = std::move(other.account_key);
    recovery_key = std::move(other.recovery_key);
    dm_keyring = std::move(other.dm_keyring);
    dm_updated = other.dm_updated;
    servers = std::move(other.servers);
    profile = std::move(other.profile);
    unknown = std::move(other.unknown);
  }
  return *this;
}

std::optional<Key> VaultData::account() const {
  auto seed = base::hex::decode32(account_key);
  if (!seed) return std::nullopt;
  Key key = Key::from_seed(*seed);
  sodium_memzero(seed->data(), seed->size());
  return key;
}

namespace {

std::optional<dm_crypto::Keyring> read_keyring(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return dm_crypto::Keyring::from_json(*text);
}

// The keyring of both copies: the newer side's keys first (this copy's on a
// tie), then the other side's keys it lacks. None when neither side has one.
std::optional<dm_crypto::Keyring> joined_keyring(const VaultData& local, const VaultData& other) {
  std::optional<dm_crypto::Keyring> mine = read_keyring(local.dm_keyring);
  std::optional<dm_crypto::Keyring> theirs = read_keyring(other.dm_keyring);
  if (!mine) return theirs;
  if (!theirs) return mine;
  const bool theirs_newer = local.dm_updated < other.dm_updated;
  dm_crypto::Keyring& base = theirs_newer ? *theirs : *mine;
  base.merge(theirs_newer ? *mine : *theirs);
  return std::move(base);
}

}  // namespace

void VaultData::merge(const VaultData& other) {
  // A record that stays this copy's still takes the keys of a newer version
  // that only the other copy has: a newer device may add them without a new
  // stamp, and they must not be stripped by the next upload from here.
  for (const auto& [address, entry] : other.servers) {
    auto [it, added] = servers.try_emplace(address, entry);
    if (added) continue;
    if (it->second.updated < entry.updated)
      it->second = entry;
    else
      it->second.unknown.add_missing(entry.unknown);
  }

  if (profile.updated < other.profile.updated)
    profile = other.profile;
  else
    profile.unknown.add_missing(other.profile.unknown);

  // Always written out again, so a keyring in another valid spelling becomes
  // the canonical text and an unreadable one is dropped.
  std::optional<dm_crypto::Keyring> keyring = joined_keyring(*this, other);
  crypto::secret::wipe(dm_keyring);
  if (keyring)
    dm_keyring = keyring->to_json();
  else
    dm_keyring.reset();

  dm_updated = std::max(dm_updated, other.dm_updated);
  unknown.take_from(other.unknown);
}

}  // namespace kestrune::identity
