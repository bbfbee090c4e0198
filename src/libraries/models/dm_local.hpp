#pragma once
// The local direct-message file "dms.json": keyring, its backup, open and
// closed conversations, pins and the server each peer is reached through. It
// holds key material, so the file is owner-only from the first byte on.

#include <compare>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/record.hpp"
#include "json/unknown_keys.hpp"

namespace kestrune::models {

struct DmRoute {
  std::string address;  // server address
  std::string user_id;  // the peer's id on that server
  bool operator==(const DmRoute&) const = default;
  auto operator<=>(const DmRoute&) const = default;  // by address, then user id: sets and maps of routes
};

struct DmLocal {
  std::optional<std::string> keyring;  // the keyring's JSON text form
  std::optional<std::string> backup;   // its passphrase-protected backup
  std::unordered_map<std::string, std::string> pins;
  std::vector<DmRoute> open;
  std::unordered_map<std::string, std::string> closed;
  std::unordered_map<std::string, std::string> send_via;  // peer id to server address
  json::UnknownKeys unknown{};  // keys of a newer version, written back as they were
  bool operator==(const DmLocal&) const = default;
};

constexpr auto describe(json::Type<DmRoute>) {
  return json::record<DmRoute>("DmRoute", json::required("address", &DmRoute::address),
                               json::required("user_id", &DmRoute::user_id));
}

constexpr auto describe(json::Type<DmLocal>) {
  return json::record<DmLocal>(
             "DmLocal", json::with_default("keyring", &DmLocal::keyring),
             json::with_default("backup", &DmLocal::backup), json::with_default("pins", &DmLocal::pins),
             json::with_default("open", &DmLocal::open), json::with_default("closed", &DmLocal::closed),
             json::with_default("send_via", &DmLocal::send_via))
      .keeping_unknown_keys(&DmLocal::unknown);
}

}  // namespace kestrune::models
