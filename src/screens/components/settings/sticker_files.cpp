/*
 * Supplies the file side of the sticker settings: which dialogs to open, names and media types
 * derived from file names, and picked files read into memory. The name helpers are plain functions
 * of their input, while the two coroutines own their arguments, so the caller may go away while
 * they wait. Failures of server requests end up in one status signal, where the newest note
 * replaces the one before.
 */
#include "components/settings/sticker_files.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/ascii.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"
#include "rt/runtime.hpp"
#include "ui/hooks.hpp"

namespace kestrune::components::settings {

namespace {

// Sorted by extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kImageTypes = {{
    {"apng", "image/apng"},
    {"gif", "image/gif"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
}};

const base::log::Logger files_logger("server_settings");

constexpr std::string_view kUnknownType = "application/octet-stream";

// The name before its last ".", or all of it without one.
std::string_view stem(std::string_view name) {
  // "cat.wave.png" gives "cat.wave", and ".png" gives an empty stem.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace

std::shared_ptr<desktop::file_chooser::Dialogs> use_file_dialogs() {
  const auto provided = ui::try_use_context<EmojiStickerDialogs>();
  if (provided && provided->dialogs) return provided->dialogs;
  // Created by the first call that finds no provided dialogs, then shared by later ones.
  static const auto portal = desktop::file_chooser::desktop_dialogs();
  return portal;
}

std::string sticker_name_from_file(std::string_view file_name) {
  std::string name(stem(file_name));
  std::ranges::replace(name, '-', ' ');
  std::ranges::replace(name, '_', ' ');
  // Repaired before the cut, which counts code points. `cut` is a view into `valid`, so `valid`
  // has to live until the return copies it. "my_cat-wave.png" gives "my cat wave"; "___.png" trims
  // to nothing and gives "sticker".
  const std::string valid = base::unicode::replace_invalid(name);
  const std::string_view cut = base::unicode::first_code_points(base::unicode::trim(valid), 32);
  return cut.empty() ? "sticker" : std::string(cut);
}

std::string image_media_type(std::string_view file_name) {
  if (file_name == "..") return std::string(kUnknownType);
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(kUnknownType);
  const std::string ext = base::ascii::lower(file_name.substr(dot + 1));
  // The binary search needs the table's order: an entry out of place could be missed. It yields
  // the first extension not less than `ext`, so "bmp" lands on "gif" and the equality test below
  // rejects it.
  const auto found = std::ranges::lower_bound(kImageTypes, std::string_view(ext), {},
                                              &std::pair<std::string_view, std::string_view>::first);
  if (found == kImageTypes.end() || found->first != ext) return std::string(kUnknownType);
  return std::string(found->second);
}

std::string file_name_text(const std::filesystem::path& path) {
  return base::unicode::replace_invalid(path.filename().native());
}

std::string pack_export_file_name(std::string_view pack_name) {
  return base::outside_name::file_name(pack_name, "sticker-pack.zip", ".zip");
}

rt::Task<Result<std::string>> read_picked_file(std::filesystem::path path, std::size_t max_bytes,
                                               std::optional<std::string> too_large) {
  // The job owns its path and limit, so it refers to nothing in the coroutine's frame while it
  // runs on another thread.
  auto read = [path = std::move(path), max_bytes] { return base::files::read(path, max_bytes); };
  auto content = co_await rt::spawn_blocking(std::move(read));
  if (content) co_return std::move(*content);
  const int code = content.error().value();
  // Both branches keep the errno; only the text differs.
  if (too_large && content.error() == std::errc::file_too_large)
    co_return fail(Error(ErrorKind::system, *too_large, code));
  co_return fail(Error::system(code));
}

rt::Task<void> report_failure(api::Call<void> request, ui::Signal<StatusNote> status, std::string prefix) {
  auto done = co_await std::move(request);
  // Success writes nothing, so an earlier note stays on the status line.
  if (done) co_return;
  files_logger.warn("stickers: {}{}", prefix, done.error().message());
  status.set(std::pair{false, prefix + done.error().message()});
}

}  // namespace kestrune::components::settings
