#pragma once
// The records of single REST endpoints, the outcomes that are neither plain
// success nor failure, and the two error types of the sign-in and DM methods.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "models/channel.hpp"
#include "models/dm_records.hpp"
#include "models/emoji.hpp"
#include "net/websocket.hpp"

namespace kestrune::models {
struct ServerInfo;
struct Channel;
struct Category;
struct Message;
struct Role;
struct LiveStream;
struct AuthResponse;
struct UserEntry;
struct Invite;
}  // namespace kestrune::models

namespace kestrune::api {

using WsRequest = net::WsRequest;

struct MentionCount {
  std::string channel_id;
  std::uint32_t count = 0;
  bool operator==(const MentionCount&) const = default;
};
constexpr auto describe(json::Type<MentionCount>) {
  return json::record<MentionCount>("MentionCount", json::required("channel_id", &MentionCount::channel_id),
                                    json::required("count", &MentionCount::count));
}

struct VoiceActivity {
  std::string channel_id;
  std::uint64_t elapsed_ms = 0;
  bool operator==(const VoiceActivity&) const = default;
};
constexpr auto describe(json::Type<VoiceActivity>) {
  return json::record<VoiceActivity>("VoiceActivity",
                                     json::required("channel_id", &VoiceActivity::channel_id),
                                     json::required("elapsed_ms", &VoiceActivity::elapsed_ms));
}

struct UploadedAttachment {
  std::string path;
  std::string name;
  bool operator==(const UploadedAttachment&) const = default;
};
constexpr auto describe(json::Type<UploadedAttachment>) {
  return json::record<UploadedAttachment>("UploadedAttachment",
                                          json::required("path", &UploadedAttachment::path),
                                          json::required("name", &UploadedAttachment::name));
}

// One element of the channel reorder body.
struct ChannelPosition {
  std::string id;
  std::int64_t position = 0;
  std::optional<std::string> category_id;
  bool operator==(const ChannelPosition&) const = default;
};
constexpr auto describe(json::Type<ChannelPosition>) {
  return json::record<ChannelPosition>("ChannelPosition", json::required("id", &ChannelPosition::id),
                                       json::required("position", &ChannelPosition::position),
                                       json::optional("category_id", &ChannelPosition::category_id));
}

struct KeyChallenge {
  std::string challenge;
  std::string server_id;
  bool operator==(const KeyChallenge&) const = default;
};
constexpr auto describe(json::Type<KeyChallenge>) {
  return json::record<KeyChallenge>("KeyChallenge", json::required("challenge", &KeyChallenge::challenge),
                                    json::required("server_id", &KeyChallenge::server_id));
}

struct Session {
  std::string link_id;
};
constexpr auto describe(json::Type<Session>) {
  return json::record<Session>("Session", json::required("link_id", &Session::link_id));
}

struct VaultBlob {
  std::int64_t version = 0;
  std::string blob;
  bool operator==(const VaultBlob&) const = default;
};
constexpr auto describe(json::Type<VaultBlob>) {
  return json::record<VaultBlob>("VaultBlob", json::required("version", &VaultBlob::version),
                                 json::required("blob", &VaultBlob::blob));
}

struct Version {
  std::int64_t version = 0;
  bool operator==(const Version&) const = default;
};
constexpr auto describe(json::Type<Version>) {
  return json::record<Version>("Version", json::required("version", &Version::version));
}

struct Changed {
  std::string token;
};
constexpr auto describe(json::Type<Changed>) {
  return json::record<Changed>("Changed", json::required("token", &Changed::token));
}

// Records the server data and sticker endpoints share with the models.
using models::ChannelAccess;
using models::StickerImport;

// The DM key record and conversation rows are the DM state's own records.
using models::DmConversationEntry;
using models::DmKey;

// One sealed DM payload as the DM engine makes it (hex texts).
struct Sealed {
  std::string sender_key;
  std::string recipient_key;
  std::string nonce;
  std::string ciphertext;
};

// The token refresh: a new sign-in, or no longer authorised (401).
struct NoLongerAuthorised {};
using RefreshOutcome = std::variant<models::AuthResponse, NoLongerAuthorised>;

// A vault upload: stored with the new version, or a conflict with the
// version the server holds.
struct VaultStored {
  std::int64_t version = 0;
  bool operator==(const VaultStored&) const = default;
};
struct VaultConflict {
  std::int64_t version = 0;
  bool operator==(const VaultConflict&) const = default;
};
using VaultPut = std::variant<VaultStored, VaultConflict>;

// The error of key_login: the sentence, and the HTTP status (0 when no usable answer came).
struct KeyLoginError {
  std::string message;
  std::uint16_t status = 0;
  bool operator==(const KeyLoginError&) const = default;
};

// The error of sending, editing or reacting to a DM.
struct DmSendError {
  enum class Kind { KeyChanged, Other };
  Kind kind = Kind::Other;
  std::string text;  // for Other
  // "an encryption key changed — try again" for KeyChanged, else the text.
  [[nodiscard]] std::string message() const;
  bool operator==(const DmSendError&) const = default;
};

}  // namespace kestrune::api
