#pragma once
// The identity's shared data, the vault: what every device of the identity
// carries and every server keeps sealed. Each record carries a stamp
// (milliseconds since the Unix epoch, 0 = never written) so copies can be
// merged without coordination.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "identity/key.hpp"
#include "json/record.hpp"
#include "json/unknown_keys.hpp"

namespace kestrune::identity {

struct VaultServer {
  std::optional<std::string> server_id;  // the server's own id, as last reported
  bool identity = false;                 // this device's account there is an identity account
  bool removed = false;                  // tombstone: the user dropped the server
  std::int64_t updated = 0;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const VaultServer&) const = default;
};

struct Profile {
  std::string username;
  std::string tagline;
  std::string bio;
  std::optional<std::string> avatar;  // image bytes in padded standard Base64
  std::int64_t updated = 0;
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const Profile&) const = default;
};

struct VaultData {
  std::string account_key;                // the identity key's secret seed, hex
  std::string recovery_key;               // the recovery signing key's public key, hex
  std::optional<std::string> dm_keyring;  // the DM keyring's JSON text
  std::int64_t dm_updated = 0;
  std::map<std::string, VaultServer> servers;  // by address; ordered so it is written sorted
  Profile profile;
  // Keys of a newer version: passed on with every upload, so an older device
  // never strips what a newer one keeps in the vault.
  json::UnknownKeys unknown{};

  VaultData() = default;
  VaultData(const VaultData&) = default;
  VaultData(VaultData&&) noexcept = default;
  // Both wipe the secrets they replace before their buffers are freed.
  VaultData& operator=(const VaultData& other);
  VaultData& operator=(VaultData&& other) noexcept;
  // The key texts are secrets: their bytes are wiped when the value goes.
  ~VaultData();

  // The identity key rebuilt from `account_key`; none unless it is exactly 32 bytes of hex (either case).
  [[nodiscard]] std::optional<Key> account() const;

  // Takes in another copy: per server entry and for the profile the strictly
  // newer stamp wins (ties keep this copy), the DM keyrings are joined, and
  // the key texts stay this copy's. Never deletes an entry. Keys this version
  // does not know: a server entry or profile that stays this copy's takes
  // those only the other copy has; the vault's own take the other copy's
  // values (their age cannot be told, and only a newer device changes them).
  // Nothing only this copy has is dropped.
  void merge(const VaultData& other);

  bool operator==(const VaultData&) const = default;
};

constexpr auto describe(json::Type<VaultServer>) {
  return json::record<VaultServer>("VaultServer", json::with_default("server_id", &VaultServer::server_id),
                                   json::with_default("identity", &VaultServer::identity),
                                   json::with_default("removed", &VaultServer::removed),
                                   json::with_default("updated", &VaultServer::updated))
      .keeping_unknown_keys(&VaultServer::unknown);
}

constexpr auto describe(json::Type<Profile>) {
  return json::record<Profile>(
             "Profile", json::with_default("username", &Profile::username),
             json::with_default("tagline", &Profile::tagline), json::with_default("bio", &Profile::bio),
             json::with_default("avatar", &Profile::avatar), json::with_default("updated", &Profile::updated))
      .keeping_unknown_keys(&Profile::unknown);
}

constexpr auto describe(json::Type<VaultData>) {
  return json::record<VaultData>("VaultData", json::required("account_key", &VaultData::account_key),
                                 json::required("recovery_key", &VaultData::recovery_key),
                                 json::with_default("dm_keyring", &VaultData::dm_keyring),
                                 json::with_default("dm_updated", &VaultData::dm_updated),
                                 json::with_default("servers", &VaultData::servers),
                                 json::with_default("profile", &VaultData::profile))
      .keeping_unknown_keys(&VaultData::unknown);
}

}  // namespace kestrune::identity
