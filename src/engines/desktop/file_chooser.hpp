#pragma once
// The desktop's file choosers (the portal's org.freedesktop.portal.FileChooser
// over D-Bus) and the opener of received files (xdg-open). UI thread only.
// Many window managers and every bare X session run no portal: where none
// answers, or it fails, GTK's own chooser asks instead, so a button that
// picks a file never does nothing.
//
//   auto path = co_await desktop::file_chooser::portal_save_file("", "notes.pdf", {{"PDF", {"*.pdf"}}});
//   auto clip = co_await desktop::file_chooser::portal_open_file("", {{"Audio", {"*.mp3", "*.wav"}}});

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rt/task.hpp"

namespace kestrune::desktop::file_chooser {

// A dialog's filter: its name and glob patterns ("*.pdf").
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
  bool operator==(const FileFilter&) const = default;
};

// What a chooser is asked, whichever chooser answers.
struct Choice {
  enum class Mode : std::uint8_t {
    open_one,   // one existing file
    open_many,  // one or more existing files
    folder,     // one folder
    save,       // where a new file goes, proposing `current_name`
  };
  Mode mode = Mode::open_one;
  std::string title;  // empty: the chooser's own
  std::string current_name;
  std::vector<FileFilter> filters;
  bool operator==(const Choice&) const = default;
};

// Every chosen path in the chooser's order; none when the user closed it.
using Chosen = std::optional<std::vector<std::filesystem::path>>;
using Chooser = std::function<rt::Task<Chosen>(Choice)>;

// GTK's own chooser (GtkFileChooserNative) over the program's active window,
// opening in the download folder for a save and the home folder otherwise.
[[nodiscard]] rt::Task<Chosen> gtk_choose(Choice choice);

// The portal's chooser; where the portal is missing or fails, `fallback`
// asks the same question (tests pass one that records).
[[nodiscard]] rt::Task<Chosen> choose(Choice choice, Chooser fallback = gtk_choose);

// The choosers and the opener a file transfer uses; tests replace them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A folder that receives a batch; none when the user closed the dialog.
  [[nodiscard]] virtual rt::Task<std::optional<std::filesystem::path>> choose_folder(std::string title) = 0;
  // Where a single file is saved.
  [[nodiscard]] virtual rt::Task<std::optional<std::filesystem::path>> save_file(
      std::string suggested_name) = 0;
  // Shows `path` (a file or a folder) in the desktop's default application;
  // `failed` gets the sentence when nothing could open it.
  virtual void open(const std::filesystem::path& path, std::function<void(std::string)> failed) = 0;
  // One existing file to read, offering `filters` in order; none when the
  // user closed the dialog. Choosers that pick no files to read answer none.
  [[nodiscard]] virtual rt::Task<std::optional<std::filesystem::path>> open_file(
      std::vector<FileFilter> filters);
  // Several existing files to read, in the order the chooser gives them
  // (possibly none); none when the user closed the dialog.
  [[nodiscard]] virtual rt::Task<std::optional<std::vector<std::filesystem::path>>> open_files(
      std::vector<FileFilter> filters);
  // Where a single file is saved, proposing `suggested_name` and offering
  // `filters` in order; none when the user closed the dialog.
  [[nodiscard]] virtual rt::Task<std::optional<std::filesystem::path>> save_file_as(
      std::string suggested_name, std::vector<FileFilter> filters);
  // What to send: one or more existing files, or with `folder` one folder,
  // in the order chosen; none when the user closed the dialog. Choosers that
  // pick nothing to send answer none.
  [[nodiscard]] virtual rt::Task<std::optional<std::vector<std::filesystem::path>>> pick_to_send(
      std::string title, bool folder);
};

// The desktop portal's FileChooser over D-Bus (`fallback`, GTK's own, where
// it is missing) and xdg-open.
[[nodiscard]] std::shared_ptr<Dialogs> desktop_dialogs(Chooser fallback = gtk_choose);

// These three fall back to `fallback` as choose() does.
//
// The portal's save dialog proposing `suggested_name` and offering `filters`
// in order (an empty `title` leaves the portal's own); none when the user
// cancels. Dialogs::save_file of desktop_dialogs() is this without filters.
[[nodiscard]] rt::Task<std::optional<std::filesystem::path>> portal_save_file(
    std::string title, std::string suggested_name, std::vector<FileFilter> filters = {},
    Chooser fallback = gtk_choose);
// The portal's open dialog for one existing file, offering `filters` in order
// (an empty `title` leaves the portal's own; no start folder); none when the
// user cancels. Dialogs::open_file of desktop_dialogs().
[[nodiscard]] rt::Task<std::optional<std::filesystem::path>> portal_open_file(
    std::string title, std::vector<FileFilter> filters = {}, Chooser fallback = gtk_choose);
// The same letting the user pick several files; the chosen ones in the
// portal's order. Dialogs::open_files of desktop_dialogs().
[[nodiscard]] rt::Task<std::optional<std::vector<std::filesystem::path>>> portal_open_files(
    std::string title, std::vector<FileFilter> filters = {}, Chooser fallback = gtk_choose);

}  // namespace kestrune::desktop::file_chooser
