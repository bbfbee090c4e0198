#pragma once
// The DM objects a server answers that the DM state keeps: the key object it
// holds for this user and one row of its conversation list.

#include <string>

#include "json/record.hpp"

namespace kestrune::models {

struct DmKey {
  std::string public_key;  // hex X25519 public key, compared as text
  std::string backup;      // a keyring backup blob, hex
  bool operator==(const DmKey&) const = default;
};

struct DmConversationEntry {
  std::string peer_id;
  std::string last_at;  // the latest message's time as the server writes it
  bool unread = false;
  bool operator==(const DmConversationEntry&) const = default;
};

constexpr auto describe(json::Type<DmKey>) {
  return json::record<DmKey>("DmKey", json::required("public_key", &DmKey::public_key),
                             json::required("backup", &DmKey::backup));
}

constexpr auto describe(json::Type<DmConversationEntry>) {
  return json::record<DmConversationEntry>("DmConversationEntry",
                                           json::required("peer_id", &DmConversationEntry::peer_id),
                                           json::required("last_at", &DmConversationEntry::last_at),
                                           json::required("unread", &DmConversationEntry::unread));
}

}  // namespace kestrune::models
