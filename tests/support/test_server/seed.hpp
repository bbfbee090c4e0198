#pragma once
// The seeded world of the test server: one chat server's categories, text
// and voice channels, roles, members with presence, voice states and
// avatars, a shared screen, invite codes, custom emoji, sticker packs, soundboard clips and message
// histories, one of them long (10,000 messages by default) with replies,
// reactions, attachments, link previews, pins and edits. Everything comes
// from one seed through Dice, so a seed gives the same world on every run.
//
//   World world = make_world({.seed = 1});
//   const auto& page = world.messages.at(world.long_channel_id);   // oldest first

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/channel.hpp"
#include "models/emoji.hpp"
#include "models/message.hpp"
#include "models/server_info.hpp"
#include "models/stream.hpp"
#include "models/user.hpp"
#include "support/test_server/dice.hpp"

namespace kestrune::testing::test_server {

struct SeedOptions {
  std::uint64_t seed = 1;
  std::size_t history = 10'000;  // messages of the long channel
  std::string name = "Kestrune Test Server";
  // Items added after the seeded ones, for measuring screens at size; they
  // come from a dice of their own, so the seeded world stays as it is.
  // Text channels (most in extra categories of 100), members (a quarter
  // online, most with an avatar), custom emoji, soundboard clips and roles.
  std::size_t extra_channels = 0;
  std::size_t extra_members = 0;
  std::size_t extra_emojis = 0;
  std::size_t extra_clips = 0;
  std::size_t extra_roles = 0;
  // How many of the extra members are online, the first ones (none: a
  // quarter of them, as the dice fall).
  std::optional<std::size_t> extra_online;
  // Empty categories after the seeded ones and the extra channels' own.
  std::size_t extra_categories = 0;
  // The extra channels' names are drawn out to this many characters (0: as numbered).
  std::size_t channel_name_length = 0;
  // Invite codes, sticker packs of kExtraPackStickers each, and banned
  // members (offline, as member-… after the extra members).
  std::size_t extra_invites = 0;
  std::size_t extra_sticker_packs = 0;
  std::size_t extra_banned = 0;
};

// The stickers of each extra sticker pack.
inline constexpr std::size_t kExtraPackStickers = 20;

// The test account (an administrator). Every seeded member signs in with the
// same password, so several people can talk to each other.
inline constexpr std::string_view kTestUsername = "tester";
inline constexpr std::string_view kPassword = "kestrune-test";
// The seeded member who answers direct messages.
inline constexpr std::string_view kAnswerer = "ada";

// A file kept by the server: a seeded attachment or an upload.
struct File {
  std::string content_type;
  std::shared_ptr<const std::string> bytes;  // shared by the attachments of one seeded picture
  bool operator==(const File& other) const {
    return content_type == other.content_type && *bytes == *other.bytes;
  }
};

struct World {
  models::ServerInfo info;
  std::vector<models::Role> roles;
  std::vector<models::Category> categories;
  std::vector<models::Channel> channels;
  std::vector<models::UserEntry> users;
  std::vector<models::CustomEmoji> emojis;
  std::vector<models::StickerPack> sticker_packs;
  std::vector<models::SoundboardClip> clips;
  std::vector<models::Invite> invites;  // the administrators' invite codes, oldest first
  std::map<std::string, std::vector<models::Message>> messages;  // text channel id -> history, oldest first
  std::map<std::string, std::size_t> read;  // the test account's read marks: messages read, oldest first
  std::map<std::string, models::ChannelAccess> access;    // who may enter each private channel
  std::map<std::string, File> files;                      // attachments by server path
  std::map<std::string, std::uint64_t> voice_elapsed_ms;  // voice channels in use at start, for how long
  std::vector<models::LiveStream> streams;                // screens shared in voice channels
  std::string test_user_id;
  std::string long_channel_id;

  bool operator==(const World&) const = default;

  [[nodiscard]] const models::UserEntry* user(std::string_view id) const;
  [[nodiscard]] const models::UserEntry* user_named(std::string_view username) const;
  [[nodiscard]] const models::Channel* channel(std::string_view id) const;
  // The member's permission names: those of their roles, without repeats, in role order.
  [[nodiscard]] std::vector<std::string> permissions_of(const models::UserEntry& user) const;
};

[[nodiscard]] World make_world(const SeedOptions& options);

// One line of chat as the seeded members write it (pushed messages use it).
[[nodiscard]] std::string chatter(Dice& dice, const World& world);

// A time as the server writes it: UTC, "%Y-%m-%d %H:%M:%S".
[[nodiscard]] std::string timestamp(std::chrono::sys_seconds time);

}  // namespace kestrune::testing::test_server
