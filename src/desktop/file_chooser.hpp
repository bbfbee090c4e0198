#pragma once
// The desktop's file choosers (the portal's org.freedesktop.portal.FileChooser
// over D-Bus) and the opener of received files (xdg-open). UI thread only.
//
//   auto path = co_await desktop::file_chooser::portal_save_file("", "notes.pdf", {{"PDF", {"*.pdf"}}});

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rt/task.hpp"

namespace kestrune::desktop::file_chooser {

// The choosers and the opener a file transfer uses; tests replace them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A folder that receives a batch; none when the user closed the dialog.
  [[nodiscard]] virtual rt::Task<std::optional<std::filesystem::path>> choose_folder(std::string title) = 0;
  // Where a single file is saved.
  [[nodiscard]] virtual rt::Task<std::optional<std::filesystem::path>> save_file(
      std::string suggested_name) = 0;
  virtual void open(const std::filesystem::path& path) = 0;
};

// The desktop portal's FileChooser over D-Bus and xdg-open.
[[nodiscard]] std::shared_ptr<Dialogs> desktop_dialogs();

// A save dialog's filter: its name and glob patterns ("*.pdf").
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};
// The portal's save dialog proposing `suggested_name` and offering `filters`
// in order (an empty `title` leaves the portal's own); none when the user
// cancels. Dialogs::save_file of desktop_dialogs() is this without filters.
[[nodiscard]] rt::Task<std::optional<std::filesystem::path>> portal_save_file(
    std::string title, std::string suggested_name, std::vector<FileFilter> filters = {});

}  // namespace kestrune::desktop::file_chooser
