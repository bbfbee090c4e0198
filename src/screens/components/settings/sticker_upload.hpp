#pragma once
// Adding stickers to a pack: the user picks several images in one dialog and
// each becomes a sticker, sent one after the other while the pack card shows
// which file is on its way; one note in the tab's status line sums it up.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/client.hpp"
#include "components/settings/sticker_files.hpp"
#include "rt/task.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

// (number of the file being sent from 1, number of files)
using UploadProgress = std::optional<std::pair<std::size_t, std::size_t>>;

// Told the file on its way as each one starts, and none at the end.
using ProgressReport = std::function<void(UploadProgress)>;

// The task of a card's Add button; it belongs to the tab (spawn it there).
[[nodiscard]] rt::Task<void> add_stickers(api::Api api, std::string pack_id, ProgressReport progress,
                                          ui::Signal<StatusNote> status,
                                          std::shared_ptr<desktop::file_chooser::Dialogs> dialogs);

// "1 sticker", "0 stickers", "12 stickers".
[[nodiscard]] std::string sticker_count_text(std::size_t count);

}  // namespace kestrune::components::settings
