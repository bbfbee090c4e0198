#pragma once
// The attachment card: name, size and a download button that saves the file
// where the user chooses, with progress.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "markup/links.hpp"
#include "rt/task.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::markup {

using kestrune::markup::links::is_inline_image;

struct FileCardProps {
  std::string url;   // a media URL of the attachment
  std::string name;  // shown and suggested when saving
  std::optional<std::uint64_t> size;
  bool operator==(const FileCardProps&) const = default;
};

struct DownloadState {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Downloading {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    bool operator==(const Downloading&) const = default;
  };
  struct Saved {
    std::string path;
    bool operator==(const Saved&) const = default;
  };
  struct Failed {
    std::string text;  // "Download failed: {}"
    bool operator==(const Failed&) const = default;
  };
  std::variant<Idle, Downloading, Saved, Failed> value;
  bool operator==(const DownloadState&) const = default;
};

[[nodiscard]] ui::Element FileCard(const FileCardProps& props);

// The portal's save dialog offering `suggested`; none when the user cancels.
// A picked path without an extension gets the suggested name's.
[[nodiscard]] rt::Task<Result<std::optional<std::filesystem::path>>> save_dialog(std::string suggested);

// Streams `url` (through the media fetch) into a new file at `path`, calling
// `progress(written, total)` after each chunk; the file is removed on failure.
[[nodiscard]] rt::Task<Result<void>> download_to_file(
    std::string url, std::filesystem::path path,
    std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress);

// The card's task: dialog, download with progress into `state`.
[[nodiscard]] rt::Task<void> download_task(std::string url, std::string name, ui::Signal<DownloadState> state);

}  // namespace kestrune::components::markup
