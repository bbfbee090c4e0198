// The server's collections as their managers change them: custom emoji,
// sticker packs and their stickers (with a pack's export and import as a zip
// archive), and soundboard clips with their plays. Uploads are kept in
// memory and served where the seeded pictures are.

#include "support/test_server/impl.hpp"

#include <algorithm>
#include <array>

#include "support/test_server/zip.hpp"

namespace kestrune::testing::test_server {
namespace {

using Impl = TestServer::Impl;

// The refusal text in upload_emoji spells this limit out as 32, so the two have to change
// together.
constexpr std::size_t kMaxEmojiName = 32;
// In bytes: 2 shifted left by 20 is 2,097,152, which is 2 MiB. upload_clip refuses only what is
// larger, so a clip of exactly this size is kept.
constexpr std::size_t kMaxClip = 2u << 20;
// How long a played clip is announced to last when its length is unknown.
constexpr std::uint64_t kClipMs = 2000;

// "go_team2" passes, "a" is too short and "go-team" fails on the dash. The cast matters: isalnum
// is undefined for negative values, and where char is signed a byte of non-ASCII text is negative.
bool emoji_name(const std::string& name) {
  return name.size() >= 2 && name.size() <= kMaxEmojiName && std::ranges::all_of(name, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
         });
}

// Either sign is enough, so a part sent as application/octet-stream with the filename "wave.gif"
// still counts as animated. The picture's bytes are not looked at.
bool animated(const MultipartPart& part) {
  return part.content_type == "image/gif" || (part.filename && part.filename->ends_with(".gif"));
}

// Moves the body out of the part, so whatever reads the body, such as the size checks in the
// upload handlers, has to run first. The part's own content type wins; the fallback stands in when
// the part gives none.
File kept(MultipartPart& part, std::string fallback_type) {
  return File{part.content_type.empty() ? std::move(fallback_type) : part.content_type,
              std::make_shared<const std::string>(std::move(part.body))};
}

// ---- emoji ----

Reply upload_emoji(Impl& impl, const Request& r, const models::UserEntry& me) {
  const std::string name = form_text(r, "name").value_or("");
  if (!emoji_name(name)) return Reply::text("Emoji names are 2 to 32 letters, digits or underscores.", 400);
  // Names are compared exactly, so "Wave" and "wave" can exist side by side. The check comes
  // before anything is stored, and a refused upload leaves no trace.
  if (std::ranges::any_of(impl.world.emojis, [&](const auto& e) { return e.name == name; }))
    return Reply::text("An emoji of that name exists.", 409);
  auto part = upload_part(r);
  if (!part) return Reply::text("the body must carry a picture", 400);
  if (part->body.size() > kMaxPicture) return Reply::status_only(413);
  models::CustomEmoji emoji{impl.dice.uuid(), name, animated(*part), me.id, now_text()};
  // The key is the path of the picture's URL. delete_emoji builds the same string again, so a
  // change here must be made there too, or deleted emoji would leave their pictures behind.
  impl.uploads["/api/v1/emojis/" + emoji.id + "/image"] = kept(*part, "image/png");
  impl.world.emojis.push_back(emoji);
  impl.broadcast(models::EmojiCreated{emoji});
  return json_reply(emoji);
}

Reply delete_emoji(Impl& impl, const Request& r, const models::UserEntry&) {
  // The parts of the path count from 0: in /api/v1/emojis/ID, "api" is 0, "v1" is 1, "emojis" is 2
  // and the id is 3. The other handlers that take an id read the same place, which their route
  // patterns have to keep.
  const std::string id = segments(r).at(3);
  // erase_if returns how many it removed, so 0 means the id is unknown: the reply is 404 and
  // nobody is told of a deletion.
  if (!std::erase_if(impl.world.emojis, [&](const auto& e) { return e.id == id; }))
    return Reply::status_only(404);
  impl.uploads.erase("/api/v1/emojis/" + id + "/image");
  impl.broadcast(models::EmojiDeleted{{id}});
  return Reply::status_only(204);
}

// ---- sticker packs and stickers ----

models::StickerPack* find_pack(Impl& impl, std::string_view id) {
  // The pointer leads into the vector itself, so edits through it change the world. It must not be
  // used after sticker_packs grows, shrinks or is reordered.
  auto found = std::ranges::find(impl.world.sticker_packs, id, &models::StickerPack::id);
  return found == impl.world.sticker_packs.end() ? nullptr : &*found;
}

// The sticker and the pack that holds it.
std::pair<models::StickerPack*, std::vector<models::Sticker>::iterator> find_sticker(Impl& impl,
                                                                                     std::string_view id) {
  // Stickers live inside their packs and have no index of their own, so the packs are searched in
  // turn. The iterator belongs to the returned pack's vector and is good until that vector
  // changes.
  for (auto& pack : impl.world.sticker_packs)
    if (auto found = std::ranges::find(pack.stickers, id, &models::Sticker::id); found != pack.stickers.end())
      return {&pack, found};
  // The iterator here points nowhere; callers have to test the pack pointer before they touch it.
  return {nullptr, {}};
}

// Storing, exporting and deleting a picture all go through this key. It holds the sticker's id but
// not the pack's, which is why a sticker can move to another pack without its picture being
// touched.
std::string sticker_path(std::string_view id) { return "/api/v1/stickers/" + std::string(id) + "/image"; }

// Sends the complete list of packs rather than the difference, so one event covers a new name, a
// new order or a moved sticker. Call it after the change is made, or the old state goes out.
void packs_changed(Impl& impl) { impl.broadcast(models::StickersUpdated{impl.world.sticker_packs}); }

// The order `ids` names, which must be exactly the ids of `items`.
template <class T>
bool reorder(std::vector<T>& items, const nlohmann::json& ids) {
  // Equal counts are demanded first, so a list that leaves an item out is refused before anything
  // is looked up. For items a, b, c the ids ["c", "a"] fail here, while ["c", "a", "b"] gives c,
  // a, b.
  if (!ids.is_array() || ids.size() != items.size()) return false;
  std::vector<T> sorted;
  for (const auto& id : ids) {
    if (!id.is_string()) return false;
    auto found = std::ranges::find(items, id.get<std::string>(), &T::id);
    if (found == items.end()) return false;
    // Copied, not moved: later lookups still search `items`, and a refusal further on must leave
    // it whole.
    sorted.push_back(*found);
  }
  // The one write to `items`, reached when every id was found, so a refused request changes
  // nothing.
  items = std::move(sorted);
  return true;
}

Reply create_pack(Impl& impl, const Request& r, const models::UserEntry&) {
  const auto body = object_body(r);
  // A body that is no object and a body without a name both end as an empty name, and the check
  // below refuses them alike.
  const std::string name = body ? text_of(*body, "name").value_or("") : "";
  if (name.empty() || name.size() > 100) return Reply::text("The name must be 1 to 100 characters.", 400);
  models::StickerPack pack{impl.dice.uuid(), name, {}};
  impl.world.sticker_packs.push_back(pack);
  packs_changed(impl);
  return json_reply(pack);
}

Reply rename_pack(Impl& impl, const Request& r, const models::UserEntry&) {
  models::StickerPack* pack = find_pack(impl, segments(r).at(3));
  if (!pack) return Reply::status_only(404);
  const auto body = object_body(r);
  const std::string name = body ? text_of(*body, "name").value_or("") : "";
  if (name.empty() || name.size() > 100) return Reply::text("The name must be 1 to 100 characters.", 400);
  pack->name = name;
  packs_changed(impl);
  return Reply::status_only(204);
}

Reply delete_pack(Impl& impl, const Request& r, const models::UserEntry&) {
  models::StickerPack* pack = find_pack(impl, segments(r).at(3));
  if (!pack) return Reply::status_only(404);
  // The pictures go first, because their keys come from the sticker ids and those vanish with the
  // pack. A seeded sticker may have no entry here; erasing a missing key does nothing.
  for (const auto& sticker : pack->stickers) impl.uploads.erase(sticker_path(sticker.id));
  // Copied because erase_if shifts elements while it runs, so `pack` could point at another pack's
  // data before the last comparison is made.
  const std::string id = pack->id;
  std::erase_if(impl.world.sticker_packs, [&](const auto& p) { return p.id == id; });
  packs_changed(impl);
  return Reply::status_only(204);
}

Reply reorder_packs(Impl& impl, const Request& r, const models::UserEntry&) {
  const auto body = object_body(r);
  if (!body || !reorder(impl.world.sticker_packs, (*body)["ids"]))
    return Reply::text("ids must name every pack once", 400);
  packs_changed(impl);
  return Reply::status_only(204);
}

Reply reorder_stickers(Impl& impl, const Request& r, const models::UserEntry&) {
  models::StickerPack* pack = find_pack(impl, segments(r).at(3));
  if (!pack) return Reply::status_only(404);
  const auto body = object_body(r);
  if (!body || !reorder(pack->stickers, (*body)["ids"]))
    return Reply::text("ids must name every sticker of the pack once", 400);
  packs_changed(impl);
  return Reply::status_only(204);
}

models::Sticker add_sticker(Impl& impl, models::StickerPack& pack, std::string name, File picture,
                            bool is_animated) {
  // Stores the picture and the sticker but tells no one. The caller broadcasts, which lets
  // import_pack add many stickers and announce them once.
  models::Sticker sticker{impl.dice.uuid(), pack.id, std::move(name), is_animated};
  impl.uploads[sticker_path(sticker.id)] = std::move(picture);
  pack.stickers.push_back(sticker);
  return sticker;
}

Reply upload_sticker(Impl& impl, const Request& r, const models::UserEntry&) {
  models::StickerPack* pack = find_pack(impl, segments(r).at(3));
  if (!pack) return Reply::status_only(404);
  const std::string name = form_text(r, "name").value_or("");
  if (name.empty() || name.size() > 100) return Reply::text("The name must be 1 to 100 characters.", 400);
  auto part = upload_part(r);
  if (!part) return Reply::text("the body must carry a picture", 400);
  if (part->body.size() > kMaxPicture) return Reply::status_only(413);
  const bool moving = animated(*part);
  models::Sticker sticker = add_sticker(impl, *pack, name, kept(*part, "image/png"), moving);
  packs_changed(impl);
  return json_reply(sticker);
}

Reply update_sticker(Impl& impl, const Request& r, const models::UserEntry&) {
  auto [pack, sticker] = find_sticker(impl, segments(r).at(3));
  if (!pack) return Reply::status_only(404);
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  // The edits are made on a copy, so a request that names an unknown target pack gets its 404 with
  // the new name not applied either.
  models::Sticker changed = *sticker;
  if (auto name = text_of(*body, "name")) changed.name = *name;
  models::StickerPack* target = pack;
  // Naming the pack the sticker is already in counts as no move, so the sticker keeps its place in
  // the order.
  if (auto to = text_of(*body, "pack_id"); to && *to != pack->id) {
    target = find_pack(impl, *to);
    if (!target) return Reply::status_only(404);
  }
  if (target == pack) {
    *sticker = changed;
  } else {
    // Erasing invalidates `sticker`, but `changed` already holds its data. The packs vector itself
    // is not resized, so `pack` and `target` stay good. A moved sticker lands at the end of its
    // new pack.
    pack->stickers.erase(sticker);
    changed.pack_id = target->id;
    target->stickers.push_back(changed);
  }
  packs_changed(impl);
  return Reply::status_only(204);
}

Reply delete_sticker(Impl& impl, const Request& r, const models::UserEntry&) {
  auto [pack, sticker] = find_sticker(impl, segments(r).at(3));
  if (!pack) return Reply::status_only(404);
  // The key has to be built before the erase below, after which the iterator no longer names this
  // sticker.
  impl.uploads.erase(sticker_path(sticker->id));
  pack->stickers.erase(sticker);
  packs_changed(impl);
  return Reply::status_only(204);
}

// The pack's pictures, one file each, named after the stickers.
Reply export_pack(Impl& impl, const Request& r, const models::UserEntry&) {
  models::StickerPack* pack = find_pack(impl, segments(r).at(3));
  if (!pack) return Reply::status_only(404);
  std::vector<zip::Entry> entries;
  for (const auto& sticker : pack->stickers) {
    const auto path = sticker_path(sticker.id);
    auto uploaded = impl.uploads.find(path);
    // Uploaded pictures are found by their key; a sticker without an entry is a seeded one, whose
    // picture is produced by seeded_sticker and treated as PNG.
    std::string bytes =
        uploaded != impl.uploads.end() ? *uploaded->second.bytes : seeded_sticker(impl, sticker.id);
    const std::string type = uploaded != impl.uploads.end() ? uploaded->second.content_type : "image/png";
    entries.push_back({sticker.name + (type == "image/gif"    ? ".gif"
                                       : type == "image/webp" ? ".webp"
                                                              : ".png"),
                       std::move(bytes)});
  }
  Reply reply = bytes_reply("application/zip", zip::stored(entries));
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + pack->name + ".zip\"");
  return reply;
}

Reply import_pack(Impl& impl, const Request& r, const models::UserEntry&) {
  const std::string name = form_text(r, "name").value_or("");
  if (name.empty() || name.size() > 100) return Reply::text("The name must be 1 to 100 characters.", 400);
  auto part = upload_part(r);
  if (!part) return Reply::text("the body must carry a zip archive", 400);
  // Read before any pack is made, so an unreadable archive leaves the list of packs as it was.
  auto entries = zip::read(part->body);
  if (!entries) return Reply::text("That is not a zip archive this server reads.", 422);
  models::StickerImport answer;
  answer.pack = models::StickerPack{impl.dice.uuid(), name, {}};
  impl.world.sticker_packs.push_back(answer.pack);
  // This is the copy in the world, not the one in `answer`. The reference holds through the loop
  // because add_sticker grows the pack's stickers and not the list of packs.
  models::StickerPack& pack = impl.world.sticker_packs.back();
  for (auto& entry : *entries) {
    const auto dot = entry.name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : entry.name.substr(dot + 1);
    const std::string type = extension == "png"                          ? "image/png"
                             : extension == "gif"                        ? "image/gif"
                             : extension == "webp"                       ? "image/webp"
                             : extension == "jpg" || extension == "jpeg" ? "image/jpeg"
                                                                         : "";
    // One bad entry does not fail the import: its name is reported back and the loop goes on. An
    // entry without a dot, such as a folder "set/", has no type and ends here. If all are skipped,
    // the pack still exists, empty.
    if (type.empty() || !entry.readable || entry.bytes.size() > kMaxPicture) {
      answer.skipped.push_back(entry.name);
      continue;
    }
    // Drops folders and the extension: in "set/cat.png" the slash is at 3 and the dot at 7, so 3
    // characters from 4 give "cat". Without a slash rfind gives npos, and the unsigned arithmetic
    // wraps so that the start is 0 and the length is the dot's position.
    const std::string sticker_name =
        entry.name.substr(entry.name.rfind('/') + 1, dot - entry.name.rfind('/') - 1);
    add_sticker(impl, pack, sticker_name,
                File{type, std::make_shared<const std::string>(std::move(entry.bytes))}, type == "image/gif");
  }
  // Copied again now that the stickers are in; the copy made before the loop was empty.
  answer.pack = pack;
  packs_changed(impl);
  return json_reply(answer);
}

// ---- soundboard ----

models::SoundboardClip* find_clip(Impl& impl, std::string_view id) {
  auto found = std::ranges::find(impl.world.clips, id, &models::SoundboardClip::id);
  return found == impl.world.clips.end() ? nullptr : &*found;
}

Reply upload_clip(Impl& impl, const Request& r, const models::UserEntry& me) {
  const std::string name = form_text(r, "name").value_or("");
  if (name.empty() || name.size() > 32) return Reply::text("Clip names are 1 to 32 characters.", 400);
  auto part = upload_part(r);
  if (!part) return Reply::text("the body must carry a sound", 400);
  if (part->body.size() > kMaxClip) return Reply::status_only(413);
  models::SoundboardClip clip;
  clip.id = impl.dice.uuid();
  clip.name = name;
  clip.emoji = form_text(r, "emoji").value_or("");
  const std::string filename = part->filename.value_or("");
  const std::size_t dot = filename.rfind('.');
  // The extension is taken from the last dot on, dot included: "horn.mp3" gives
  // "soundboard/ID.mp3", and a filename without a dot gives no extension.
  clip.file_path =
      "soundboard/" + clip.id + (dot == std::string::npos ? std::string() : filename.substr(dot));
  clip.uploaded_by = me.username;
  clip.created_at = now_text();
  // The stored path has no leading slash but the key does. delete_clip adds the same slash to find
  // the entry.
  impl.uploads["/" + clip.file_path] = kept(*part, "application/octet-stream");
  impl.world.clips.push_back(clip);
  impl.broadcast(models::SoundboardCreated{clip});
  return json_reply(clip);
}

Reply update_clip(Impl& impl, const Request& r, const models::UserEntry&) {
  models::SoundboardClip* clip = find_clip(impl, segments(r).at(3));
  if (!clip) return Reply::status_only(404);
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  if (auto name = text_of(*body, "name")) {
    // Checked before the clip is touched, since `clip` points into the world and a refusal must
    // leave both name and emoji alone.
    if (name->empty() || name->size() > 32) return Reply::text("Clip names are 1 to 32 characters.", 400);
    clip->name = *name;
  }
  if (auto emoji = text_of(*body, "emoji")) clip->emoji = *emoji;
  impl.broadcast(models::SoundboardUpdated{*clip});
  return json_reply(*clip);
}

Reply delete_clip(Impl& impl, const Request& r, const models::UserEntry&) {
  models::SoundboardClip* clip = find_clip(impl, segments(r).at(3));
  if (!clip) return Reply::status_only(404);
  // As in delete_pack, the id is copied because `clip` points into the vector that is about to be
  // compacted. The event below needs it as well.
  const std::string id = clip->id;
  impl.uploads.erase("/" + clip->file_path);
  std::erase_if(impl.world.clips, [&](const auto& c) { return c.id == id; });
  impl.broadcast(models::SoundboardDeleted{{id}});
  return Reply::status_only(204);
}

// A play is heard in the player's voice channel: its members are told.
Reply play_clip(Impl& impl, const Request& r, const models::UserEntry& me) {
  models::SoundboardClip* clip = find_clip(impl, segments(r).at(3));
  if (!clip) return Reply::status_only(404);
  // Besides guarding the dereference below, this keeps the loop honest: two empty optionals
  // compare equal, so without it the play would match everyone who is in no voice channel.
  if (!me.voice_channel_id) return Reply::text("Join a voice channel to play a clip.", 400);
  const models::SoundboardPlayed played{*clip, *me.voice_channel_id, me.username, me.id, kClipMs};
  // The player is not left out, so the sender hears of the play the same way as the others in the
  // channel.
  for (const auto& user : impl.world.users)
    if (user.voice_channel_id == me.voice_channel_id) impl.send_to(user.id, played);
  return Reply::status_only(200);
}

}  // namespace

void add_collection_routes(Impl& impl) {
  // Ties a handler to the permission it needs. The handlers share one signature, taking the Impl
  // first, so they can be passed here as plain functions.
  const auto with = [&impl](std::string_view permission, const char* method, const char* pattern,
                            auto handler) { impl.permitted_route(permission, method, pattern, handler); };
  with("manage_emojis", "POST", "/api/v1/emojis", upload_emoji);
  with("manage_emojis", "DELETE", "/api/v1/emojis/*", delete_emoji);

  // The latest matching route wins: each "reorder" after the pattern it would match.
  with("manage_stickers", "POST", "/api/v1/sticker-packs", create_pack);
  with("manage_stickers", "PATCH", "/api/v1/sticker-packs/*", rename_pack);
  with("manage_stickers", "PATCH", "/api/v1/sticker-packs/reorder", reorder_packs);
  with("manage_stickers", "DELETE", "/api/v1/sticker-packs/*", delete_pack);
  with("manage_stickers", "PATCH", "/api/v1/sticker-packs/*/reorder", reorder_stickers);
  with("manage_stickers", "POST", "/api/v1/sticker-packs/*/stickers", upload_sticker);
  with("manage_stickers", "GET", "/api/v1/sticker-packs/*/export", export_pack);
  with("manage_stickers", "POST", "/api/v1/sticker-packs/import", import_pack);
  with("manage_stickers", "PATCH", "/api/v1/stickers/*", update_sticker);
  with("manage_stickers", "DELETE", "/api/v1/stickers/*", delete_sticker);

  with("manage_soundboard", "POST", "/api/v1/soundboard", upload_clip);
  with("manage_soundboard", "PATCH", "/api/v1/soundboard/*", update_clip);
  with("manage_soundboard", "DELETE", "/api/v1/soundboard/*", delete_clip);
  // Playing asks for no manager's permission, so it goes through member_route. That handler is
  // given no Impl, hence the lambda, which keeps a reference: the Impl has to outlive its routes.
  impl.member_route(
      "POST", "/api/v1/soundboard/*/play",
      [&impl](const Request& r, const models::UserEntry& me) { return play_clip(impl, r, me); });
}

}  // namespace kestrune::testing::test_server
