/*
 * Holds value types for a server's emoji, stickers and soundboard clips, each paired with a
 * describe overload that ties its JSON keys to members. The descriptions nest: reading a sticker
 * import reads its pack, which in turn reads the stickers in it. Keys given as required must be
 * present; the others may be absent.
 */
#pragma once
// A server's custom emoji, sticker packs and soundboard clips. Read only.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace kestrune::models {

struct CustomEmoji {
  std::string id;
  std::string name;
  bool animated = false;
  // May be none, so code that names the creator must handle that case; a clip's uploaded_by is
  // required and has no such case.
  std::optional<std::string> created_by;
  std::string created_at;

  bool operator==(const CustomEmoji&) const = default;
};

struct Sticker {
  std::string id;
  // Required even for a sticker nested in a pack's own list, so a sticker can be matched to its
  // pack when held alone.
  std::string pack_id;
  std::string name;
  bool animated = false;

  bool operator==(const Sticker&) const = default;
};

struct StickerPack {
  std::string id;
  std::string name;
  // An absent key reads as an empty list, so an empty pack and a missing key look the same here.
  std::vector<Sticker> stickers;

  bool operator==(const StickerPack&) const = default;
};

struct SoundboardClip {
  std::string id;
  std::string name;
  std::string emoji;
  std::string file_path;
  std::string uploaded_by;
  std::string created_at;

  bool operator==(const SoundboardClip&) const = default;
};

// Kept outside describe as a named list, so another record over the same members can take it
// whole. The order of the entries is the order of the keys.
inline constexpr auto custom_emoji_fields =
    std::tuple(json::required("id", &CustomEmoji::id), json::required("name", &CustomEmoji::name),
               json::with_default("animated", &CustomEmoji::animated),
               json::with_default("created_by", &CustomEmoji::created_by),
               json::required("created_at", &CustomEmoji::created_at));

inline constexpr auto soundboard_clip_fields = std::tuple(
    json::required("id", &SoundboardClip::id), json::required("name", &SoundboardClip::name),
    json::required("emoji", &SoundboardClip::emoji), json::required("file_path", &SoundboardClip::file_path),
    json::required("uploaded_by", &SoundboardClip::uploaded_by),
    json::required("created_at", &SoundboardClip::created_at));

constexpr auto describe(json::Type<CustomEmoji>) {
  return json::record_from<CustomEmoji>("CustomEmoji", custom_emoji_fields);
}

constexpr auto describe(json::Type<Sticker>) {
  return json::record<Sticker>(
      "Sticker", json::required("id", &Sticker::id), json::required("pack_id", &Sticker::pack_id),
      json::required("name", &Sticker::name), json::with_default("animated", &Sticker::animated));
}

constexpr auto describe(json::Type<StickerPack>) {
  return json::record<StickerPack>("StickerPack", json::required("id", &StickerPack::id),
                                   json::required("name", &StickerPack::name),
                                   json::with_default("stickers", &StickerPack::stickers));
}

constexpr auto describe(json::Type<SoundboardClip>) {
  return json::record_from<SoundboardClip>("SoundboardClip", soundboard_clip_fields);
}

// The answer of a sticker pack import: the pack as created and what the
// server left out.
struct StickerImport {
  StickerPack pack;
  // Empty when the key is absent; the pack itself is required, so an answer without one is no
  // import.
  std::vector<std::string> skipped;
};
constexpr auto describe(json::Type<StickerImport>) {
  return json::record<StickerImport>("StickerImport", json::required("pack", &StickerImport::pack),
                                     json::with_default("skipped", &StickerImport::skipped));
}

}  // namespace kestrune::models
