// GTK's own file chooser, for desktops where no portal answers.

#include <gtk/gtk.h>

#include <memory>

#include "base/log.hpp"
#include "desktop/file_chooser.hpp"
#include "rt/channel.hpp"

namespace kestrune::desktop::file_chooser {

namespace fs = std::filesystem;

namespace {

const base::log::Logger gtk_logger("file_chooser");

// The window the chooser sits on: the focused one, else any visible one.
GtkWindow* gtk_parent_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* chosen = nullptr;
  for (GList* at = windows; at; at = at->next) {
    auto* window = GTK_WINDOW(at->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
        !gtk_widget_get_visible(GTK_WIDGET(window)))
      continue;
    if (gtk_window_is_active(window)) {
      chosen = window;
      break;
    }
    if (!chosen) chosen = window;
  }
  g_list_free(windows);
  return chosen;
}

GtkFileChooserAction gtk_action_of(Choice::Mode mode) {
  switch (mode) {
    case Choice::Mode::folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case Choice::Mode::save:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case Choice::Mode::open_one:
    case Choice::Mode::open_many:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

const char* gtk_default_title(Choice::Mode mode) {
  switch (mode) {
    case Choice::Mode::folder:
      return "Choose a folder";
    case Choice::Mode::save:
      return "Save file";
    case Choice::Mode::open_many:
      return "Choose files";
    case Choice::Mode::open_one:
      break;
  }
  return "Choose a file";
}

// Where the chooser opens. GTK's own start is the working directory, which
// for a program started from a launcher means nothing to the user: a save
// starts in the download folder (the home folder where there is none), the
// rest in the home folder.
fs::path gtk_start_folder(Choice::Mode mode) {
  std::error_code ec;
  if (mode == Choice::Mode::save)
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        downloads && fs::is_directory(downloads, ec))
      return downloads;
  return g_get_home_dir();
}

// The dialog and the task waiting on it; whichever goes first, the dialog
// is destroyed with this.
struct GtkPending {
  GtkFileChooserNative* dialog = nullptr;
  gulong handler = 0;
  std::optional<rt::OneshotSender<Chosen>> done;

  GtkPending() = default;
  GtkPending(const GtkPending&) = delete;
  GtkPending& operator=(const GtkPending&) = delete;
  ~GtkPending() {
    g_signal_handler_disconnect(dialog, handler);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  }

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<GtkPending*>(data);
    Chosen chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<fs::path> files;
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* at = names; at; at = at->next) files.emplace_back(static_cast<const char*>(at->data));
      g_slist_free_full(names, g_free);
      if (!files.empty()) chosen = std::move(files);
    }
    if (self->done) self->done->send(std::move(chosen));
  }
};

}  // namespace

rt::Task<Chosen> gtk_choose(Choice choice) {
  if (!gdk_display_get_default()) {
    gtk_logger.warn("file_chooser: neither the portal nor GTK can show a file chooser (no display)");
    co_return std::nullopt;
  }
  const char* title = choice.title.empty() ? gtk_default_title(choice.mode) : choice.title.c_str();
  auto pending = std::make_unique<GtkPending>();
  pending->dialog =
      gtk_file_chooser_native_new(title, gtk_parent_window(), gtk_action_of(choice.mode), nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(pending->dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
  gtk_file_chooser_set_current_folder(chooser, gtk_start_folder(choice.mode).c_str());
  if (choice.mode == Choice::Mode::open_many) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (choice.mode == Choice::Mode::save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!choice.current_name.empty()) gtk_file_chooser_set_current_name(chooser, choice.current_name.c_str());
  }
  for (const auto& filter : choice.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& glob : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, glob.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  auto channel = rt::oneshot<Chosen>();
  auto rx = std::move(channel.second);
  pending->done.emplace(std::move(channel.first));
  pending->handler =
      g_signal_connect(pending->dialog, "response", G_CALLBACK(GtkPending::on_response), pending.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  auto chosen = co_await rx.recv();
  co_return chosen ? std::move(*chosen) : std::nullopt;
}

}  // namespace kestrune::desktop::file_chooser
