/*
 * Walks the picked files strictly one after another: read, upload, then count a success or note
 * the reason it failed, so one bad file doesn't hold up the rest. The results leave through the
 * progress callback and the status signal; nothing here touches a sticker list.
 */
#include "components/settings/sticker_upload.hpp"

#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"

namespace kestrune::components::settings {

namespace {
const base::log::Logger upload_logger("server_settings");
}  // namespace

std::string sticker_count_text(std::size_t count) {
  return fmt::format("{} {}{}", count, "sticker", count == 1 ? "" : "s");
}

rt::Task<void> add_stickers(api::Api api, std::string pack_id, ProgressReport progress,
                            ui::Signal<StatusNote> status,
                            std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  auto picked =
      co_await dialogs->open_files({{"Images", {"*.png", "*.apng", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}});
  // With nothing picked, the earlier status note stays and `progress` is never called.
  if (!picked) co_return;
  status.set(std::nullopt);
  std::size_t added = 0;
  std::vector<std::string> failures;
  const std::size_t total = picked->size();
  for (std::size_t i = 0; i < total; ++i) {
    const std::filesystem::path& path = (*picked)[i];
    progress(std::pair{i + 1, total});
    const std::string file_name = file_name_text(path);
    auto content = co_await read_picked_file(path);
    if (!content) {
      failures.push_back(fmt::format("{}: couldn't read it ({})", file_name, content.error().message()));
      continue;
    }
    // With three files of which the second can't be read, `progress` gets (1, 3), (2, 3), (3, 3),
    // then none, and the note starts "Added 2 stickers."
    auto sticker = co_await api.upload_sticker(pack_id, sticker_name_from_file(file_name),
                                               std::move(*content), image_media_type(file_name));
    if (sticker) {
      ++added;
    } else {
      failures.push_back(fmt::format("{}: {}", file_name, sticker.error().message()));
    }
  }
  // The loop has no early return, so this is reached however many files failed.
  progress(std::nullopt);
  const std::string summary = sticker_count_text(added);
  if (failures.empty()) {
    status.set(std::pair{true, fmt::format("Added {}.", summary)});
    co_return;
  }
  upload_logger.warn("stickers: some files were not added: {}", fmt::join(failures, "; "));
  // The flag is false as soon as one file failed, even when others were added.
  status.set(std::pair{false, fmt::format("Added {}. {}", summary, fmt::join(failures, "; "))});
}

}  // namespace kestrune::components::settings
