// The quit path on the UI thread: a settings change made just before is
// written at once, the voice-resume record goes, and the main loop ends.
#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>

#include "app/quit.hpp"
#include "base/file_write.hpp"
#include "rt/runtime.hpp"
#include "settings/prefs.hpp"
#include "support/temp_dir.hpp"
#include "ui/window.hpp"

using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;

TEST(QuitPath, FlushesPreferencesAndForgetsTheVoiceCall) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  kestrune::rt::Runtime runtime;
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  std::ofstream(dir / "voice_resume.json") << "{}";

  kestrune::models::Prefs prefs;
  prefs.debug_mode = true;
  kestrune::settings::save_prefs(prefs);  // the writer would wait 400 ms for more
  g_idle_add(
      [](gpointer) -> gboolean {
        kestrune::app::quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  kestrune::ui::run_main_loop();  // returns once the quit path has ended it

  auto written = kestrune::base::files::read(dir / "prefs.json");
  ASSERT_TRUE(written) << "prefs.json was not written at once";
  EXPECT_NE(written->find("\"debug_mode\": true"), std::string::npos) << *written;
  EXPECT_FALSE(std::filesystem::exists(dir / "voice_resume.json"));
}
