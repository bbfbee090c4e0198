// GTK's own chooser opens where the user keeps files, never in the program's
// working directory: a save in the download folder, the rest at home.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>

#include "desktop/file_chooser.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::desktop::file_chooser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Mode = Choice::Mode;

// The chooser's dialog once it shows (GTK's in-process one: no portal here).
GtkFileChooser* shown_chooser() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at; at = at->next)
    if (GTK_IS_FILE_CHOOSER(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data)))
      found = GTK_FILE_CHOOSER(at->data);
  g_list_free(windows);
  return found;
}

struct GtkChooserTest : ::testing::Test {
  // Set before GTK reads them: GLib keeps the home and the user folders it first finds.
  kestrune::testing::TempDir home;
  kestrune::testing::ScopedEnv home_env{"HOME", home.path().string()};
  kestrune::testing::ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
  kestrune::testing::ScopedEnv portal_env{"GTK_USE_PORTAL", std::nullopt};
  kestrune::testing::TempDir elsewhere;  // the working directory, which must not be the start
  fs::path previous = fs::current_path();
  fs::path downloads = home.path() / "Fetched";

  void SetUp() override {
    fs::create_directories(home.path() / ".config");
    fs::create_directories(downloads);
    std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    fs::current_path(elsewhere.path());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  void TearDown() override { fs::current_path(previous); }

  rt::Runtime runtime{rt::RuntimeOptions{1, 1}};
};

TEST_F(GtkChooserTest, ASaveStartsInTheDownloadFolderTheRestAtHome) {
  struct Case {
    Mode mode;
    fs::path folder;
  };
  const Case cases[] = {
      {Mode::save, downloads},
      {Mode::open_one, home.path()},
      {Mode::open_many, home.path()},
      {Mode::folder, home.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto handle = rt::spawn(rt::Runtime::current().ui(),
                            gtk_choose(Choice{.mode = c.mode, .current_name = "notes.pdf"}));
    GtkFileChooser* chooser = nullptr;
    std::string folder;
    ASSERT_TRUE(rt::run_ui_until(
        [&] {
          chooser = shown_chooser();
          if (!chooser) return false;
          gchar* at = gtk_file_chooser_get_current_folder(chooser);
          folder = at ? at : "";
          g_free(at);
          return !folder.empty();
        },
        20s))
        << "no chooser with a folder";
    EXPECT_EQ(fs::path(folder), c.folder);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(rt::run_ui_until([&] { return handle.ended(); }, 10s));
    EXPECT_FALSE(handle.take().has_value()) << "closed: nothing chosen";
  }
}

}  // namespace
}  // namespace kestrune::desktop::file_chooser
