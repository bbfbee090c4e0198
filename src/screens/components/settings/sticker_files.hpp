#pragma once
// What the Emojis and Stickers tabs do with the user's files: the dialogs they
// open, the names and media types made from file names, and reading a picked
// file whole.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/client.hpp"
#include "base/error.hpp"
#include "desktop/file_chooser.hpp"
#include "rt/task.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

// The file dialogs of both tabs: the desktop portal unless a test provides
// others (ui::provide_context / provide_root_context).
struct EmojiStickerDialogs {
  std::shared_ptr<desktop::file_chooser::Dialogs> dialogs;
  bool operator==(const EmojiStickerDialogs&) const = default;
};

// The dialogs in use where a tab renders (a hook: call it once per render).
[[nodiscard]] std::shared_ptr<desktop::file_chooser::Dialogs> use_file_dialogs();

// The tabs' status line: (success, text); one line shared by a tab and
// everything inside it, the last write winning.
using StatusNote = std::optional<std::pair<bool, std::string>>;

// A sticker pack's archive is refused before it is read when larger than the
// server accepts; images are read up to the same bound.
inline constexpr std::size_t kMaxArchiveBytes = 64u << 20;
inline constexpr const char* kZipTooLarge = "That zip is too large (64 MB max).";

// The default sticker or pack name of a file name: the text before its last
// ".", "-" and "_" as spaces, trimmed, at most 32 characters; "sticker" when
// nothing is left.
[[nodiscard]] std::string sticker_name_from_file(std::string_view file_name);

// The registered type of an image file's extension, ignoring case ("image/png",
// "image/apng", "image/jpeg", "image/gif", "image/webp"); otherwise, or without
// an extension (".png", ".."), "application/octet-stream".
[[nodiscard]] std::string image_media_type(std::string_view file_name);

// The last component of `path` as text, bytes that are not UTF-8 as U+FFFD.
[[nodiscard]] std::string file_name_text(const std::filesystem::path& path);

// The file name proposed when a pack is exported: the server's pack name by
// the outside-name file rule, then ".zip"; "sticker-pack.zip" for a blank name.
[[nodiscard]] std::string pack_export_file_name(std::string_view pack_name);

// The whole file, read on the blocking pool; the error is of kind system with
// the errno and its text (a file over `max_bytes` is EFBIG, with the text
// `too_large` when set).
[[nodiscard]] rt::Task<Result<std::string>> read_picked_file(std::filesystem::path path,
                                                             std::size_t max_bytes = kMaxArchiveBytes,
                                                             std::optional<std::string> too_large = {});

// Awaits a request whose success the server's push shows; a failure goes to
// `status` (after `prefix`) and the log.
[[nodiscard]] rt::Task<void> report_failure(api::Call<void> request, ui::Signal<StatusNote> status,
                                            std::string prefix);

}  // namespace kestrune::components::settings
