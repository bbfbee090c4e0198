#pragma once
// The attachment card: name, size and a download button that saves the file
// where the user chooses, with progress.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "chat_content/links.hpp"
#include "desktop/file_chooser.hpp"
#include "rt/task.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::markup {

using kestrune::chat_content::links::is_inline_image;

struct FileCardProps {
  std::string url;                   // a media URL of the attachment
  std::string name;                  // shown and suggested when saving
  std::optional<std::int64_t> size;  // as the server reports it
  bool operator==(const FileCardProps&) const = default;
};

struct DownloadState {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Downloading {
    std::uint64_t done = 0;  // bytes written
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

// The portal's save dialog offering save_name(suggested), with a "{EXT} file"
// filter and "All files" when that name has an extension; none when the user
// cancels. A picked path without an extension gets the name's. `fallback`
// asks where no portal answers.
[[nodiscard]] rt::Task<std::optional<std::filesystem::path>> save_dialog(
    std::string suggested, desktop::file_chooser::Chooser fallback = desktop::file_chooser::gtk_choose);

// The name a save dialog may propose for a file named by someone else: the
// outside-name file rule (base/outside_name.hpp) over its last path
// component, "download" when nothing but dots is left. A sender's
// "/etc/cron.d/x" proposes "x", "invoice<U+202E>fdp.exe" proposes
// "invoice[U+202E]fdp.exe".
[[nodiscard]] std::string save_name(std::string_view name);

// "512 B", "1.5 KB", "3.0 MB" (1024-based).
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// The extension a save dialog filters for: the ASCII-lower-cased text after
// the last "." of save_name(name) (none when empty or holding white space).
[[nodiscard]] std::optional<std::string> save_extension(std::string_view name);

// The path a dialog picked, given the suggested name's save_extension when
// the picked one has none.
[[nodiscard]] std::filesystem::path with_extension(std::filesystem::path picked, std::string_view suggested);

// How the cards and the lightbox ask for a target file: the portal's save
// dialog unless a test provides another (ui::provide_context).
struct SaveDialogService {
  using Ask = std::function<rt::Task<std::optional<std::filesystem::path>>(std::string)>;
  std::shared_ptr<const Ask> ask;
  bool operator==(const SaveDialogService&) const = default;
};

// The card's task: dialog, download with progress into `state`.
[[nodiscard]] rt::Task<void> download_task(std::string url, std::string name, ui::Signal<DownloadState> state,
                                           std::optional<SaveDialogService> dialog = std::nullopt);

}  // namespace kestrune::components::markup
