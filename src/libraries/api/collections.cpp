// Custom emoji, sticker packs and the soundboard.
#include "api/call.hpp"
#include "api/client.hpp"
#include "api/download.hpp"
#include "models/emoji.hpp"

namespace kestrune::api {
using namespace call;
using nlohmann::json;

namespace {
// The id is encoded before callers append "/export", "/reorder" or "/stickers", so a "/" inside it
// can't be mistaken for one of those suffixes.
std::string pack_path(const std::string& pack_id) { return "/api/v1/sticker-packs/" + seg(pack_id); }
std::string clip_path(const std::string& clip_id) { return "/api/v1/soundboard/" + seg(clip_id); }
}  // namespace

// A status() failure puts the HTTP status in place of the "{}" and leaves the answer's body
// unread. The larger list limit applies because the whole list arrives in one answer.
Call<std::vector<models::CustomEmoji>> Api::list_emojis() const {
  return run<std::vector<models::CustomEmoji>>(*this, get("/api/v1/emojis"),
                                               status("loading emojis failed: {}"), kMaxListBody);
}

// The call:: prefix on checked is needed: inside a member function the plain name finds the static
// Api::checked, which takes an answer and returns a task. With this form a failure shows the
// server's own body text, or "upload failed" with the status when that is empty.
Call<models::CustomEmoji> Api::upload_emoji(std::string name, std::string bytes,
                                            std::string content_type) const {
  return run<models::CustomEmoji>(
      *this,
      post("/api/v1/emojis")
          .multipart({text_part("name", name), file_part("emoji", content_type, std::move(bytes))}),
      call::checked("upload failed"));
}

Call<void> Api::delete_emoji(std::string emoji_id) const {
  return run<void>(*this, del("/api/v1/emojis/" + seg(emoji_id)), call::checked("delete failed"));
}

Call<std::vector<models::StickerPack>> Api::list_stickers() const {
  return run<std::vector<models::StickerPack>>(*this, get("/api/v1/stickers"),
                                               call::checked("loading stickers failed"), kMaxListBody);
}

Call<models::StickerPack> Api::create_sticker_pack(std::string name) const {
  return run<models::StickerPack>(*this, post("/api/v1/sticker-packs").object({{"name", name}}),
                                  call::checked("creating the pack failed"));
}

Call<void> Api::rename_sticker_pack(std::string pack_id, std::string name) const {
  return run<void>(*this, patch(pack_path(pack_id)).object({{"name", name}}),
                   call::checked("renaming failed"));
}

Call<void> Api::delete_sticker_pack(std::string pack_id) const {
  return run<void>(*this, del(pack_path(pack_id)), call::checked("delete failed"));
}

// The order of the vector is the new order, sent as one JSON array under "ids"; no separate
// position numbers go out.
Call<void> Api::reorder_sticker_packs(std::vector<std::string> pack_ids) const {
  return run<void>(*this, patch("/api/v1/sticker-packs/reorder").object({{"ids", pack_ids}}),
                   call::checked("reordering failed"));
}

// Same body as reorder_sticker_packs, but the ids are stickers and the path names the pack they
// are ordered in.
Call<void> Api::reorder_stickers(std::string pack_id, std::vector<std::string> sticker_ids) const {
  return run<void>(*this, patch(pack_path(pack_id) + "/reorder").object({{"ids", sticker_ids}}),
                   call::checked("reordering failed"));
}

// The pack is chosen by the path alone; the form carries just the name and the image bytes, which
// are moved into it.
Call<models::Sticker> Api::upload_sticker(std::string pack_id, std::string name, std::string bytes,
                                          std::string content_type) const {
  return run<models::Sticker>(
      *this,
      post(pack_path(pack_id) + "/stickers")
          .multipart({text_part("name", name), file_part("sticker", content_type, std::move(bytes))}),
      call::checked("upload failed"));
}

// Wrapping both branches in json gives the conditional one common type. A name "Cat" without a
// pack gives {"name":"Cat","pack_id":null}; an empty string is sent as "" and is not the same as
// null.
Call<void> Api::update_sticker(std::string sticker_id, std::optional<std::string> name,
                               std::optional<std::string> pack_id) const {
  return run<void>(*this,
                   patch("/api/v1/stickers/" + seg(sticker_id))
                       .object({{"name", name ? json(*name) : json(nullptr)},
                                {"pack_id", pack_id ? json(*pack_id) : json(nullptr)}}),
                   call::checked("saving failed"));
}

Call<void> Api::delete_sticker(std::string sticker_id) const {
  return run<void>(*this, del("/api/v1/stickers/" + seg(sticker_id)), call::checked("delete failed"));
}

// Holds the whole archive in memory, up to kMaxPackArchive; export_sticker_pack_to fetches the
// same path without doing so.
Call<std::string> Api::export_sticker_pack(std::string pack_id) const {
  return run_bytes(*this, get(pack_path(pack_id) + "/export"), call::checked("export failed"),
                   call::kMaxPackArchive);
}

Call<std::uint64_t> Api::export_sticker_pack_to(std::string pack_id,
                                                std::filesystem::path destination) const {
  // This method is itself a coroutine, unlike its neighbours, which just return the task run gives
  // them. The copy lives in the coroutine frame, so later steps don't reach through `this`.
  const Api api = *this;
  KESTRUNE_CO_TRY(auto answer, co_await send(api, get(pack_path(pack_id) + "/export")));
  // Must come before the download: a failing status ends the call here, before the destination is
  // touched, and its error text can't end up in the file. On success the body is still unread for
  // body_to_file.
  KESTRUNE_CO_TRY_VOID(co_await call::judge(call::checked("export failed"), answer));
  co_return co_await download::body_to_file(answer, std::move(destination), call::kMaxPackArchive, nullptr);
}

// Status 413 gets its own sentence, which judge looks up before the general form, so the server's
// text for it is not read. Any other failure shows the body text or "import failed" with the
// status.
Call<StickerImport> Api::import_sticker_pack(std::string name, std::string zip) const {
  return run<StickerImport>(
      *this,
      post("/api/v1/sticker-packs/import")
          .multipart({text_part("name", name), file_part("pack.zip", "application/zip", std::move(zip))}),
      call::checked("import failed", {{413, "That zip is too large (64 MB max)."}}));
}

// Passes no failure sentence of its own, unlike list_emojis and list_stickers.
Call<std::vector<models::SoundboardClip>> Api::list_soundboard() const {
  return run<std::vector<models::SoundboardClip>>(*this, get("/api/v1/soundboard"), unchecked(),
                                                  kMaxListBody);
}

// The emoji travels as a plain text part beside the name; only the clip itself is a file part with
// a content type.
Call<models::SoundboardClip> Api::upload_soundboard_clip(std::string name, std::string emoji,
                                                         std::string bytes, std::string content_type) const {
  return run<models::SoundboardClip>(*this,
                                     post("/api/v1/soundboard")
                                         .multipart({text_part("name", name), text_part("emoji", emoji),
                                                     file_part("clip", content_type, std::move(bytes))}),
                                     status("upload soundboard clip failed: {}"));
}

// Both fields are always sent as strings. There is no null to mean "leave as it is", as
// update_sticker has, so a caller changing one must pass the current value of the other.
Call<models::SoundboardClip> Api::update_soundboard_clip(std::string clip_id, std::string name,
                                                         std::string emoji) const {
  return run<models::SoundboardClip>(*this,
                                     patch(clip_path(clip_id)).object({{"name", name}, {"emoji", emoji}}),
                                     status("update soundboard clip failed: {}"));
}

Call<void> Api::delete_soundboard_clip(std::string clip_id) const {
  return run<void>(*this, del(clip_path(clip_id)), status("delete soundboard clip failed: {}"));
}

// The clip id in the path is all the request carries; no JSON or form is attached.
Call<void> Api::play_soundboard_clip(std::string clip_id) const {
  return run<void>(*this, post(clip_path(clip_id) + "/play"), status("play soundboard clip failed: {}"));
}

}  // namespace kestrune::api
