// The window as the user left it: "window.json" read back as written, a file
// that does not read or names no size ignored, a size below the minimum
// raised, and a real window given its saved size and followed when resized.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>

#include "app/window_config.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"
#include "webview/window.hpp"

namespace kestrune::testing {
namespace {

using app::WindowState;

TEST(WindowStateFile, ReadsBackWhatWasWrittenAndIgnoresWhatDoesNotRead) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    std::optional<WindowState> read;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"maximised", R"({"width":1400,"height":900,"maximized":true})", WindowState{1400, 900, true}},
      {"without the flag", R"({"width":1000,"height":700})", WindowState{1000, 700, false}},
      {"below the minimum", R"({"width":400,"height":300,"maximized":false})", WindowState{900, 650, false}},
      {"no size", R"({"width":0,"height":700})", std::nullopt},
      {"not a record", R"([1400,"tall"])", std::nullopt},
      {"not JSON", "width=1400", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.text) std::ofstream(app::window_state_path(dir.path())) << *c.text;
    EXPECT_EQ(app::read_window_state(dir.path()), c.read);
  }

  TempDir dir;
  ASSERT_TRUE(app::write_window_state(dir.path(), WindowState{1280, 860, true}));
  EXPECT_EQ(app::read_window_state(dir.path()), (WindowState{1280, 860, true}));
}

class WindowStateKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  // Runs the main context until `done`, at most 5 s.
  static bool pump_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      g_main_context_iteration(nullptr, FALSE);
    }
    return true;
  }
  static std::pair<int, int> size_of(webview::Window& window) {
    int w = 0;
    int h = 0;
    gtk_window_get_size(window.gtk_window(), &w, &h);
    return {w, h};
  }

  rt::Runtime runtime_;
};

TEST_F(WindowStateKeeperTest, TheWindowOpensAtItsSavedSizeAndTheKeeperFollowsItsResizes) {
  webview::Window window(app::window_options());
  app::WindowStateKeeper keeper(window, WindowState{1200, 800, false});
  window.show();
  ASSERT_TRUE(pump_until([&] {
    return size_of(window) == std::pair{1200, 800};
  })) << size_of(window).first
      << " x " << size_of(window).second;

  gtk_window_resize(window.gtk_window(), 1000, 720);
  ASSERT_TRUE(pump_until([&] {
    return keeper.current() == WindowState{1000, 720, false};
  })) << keeper.current().width
      << " x " << keeper.current().height;
}

}  // namespace
}  // namespace kestrune::testing
