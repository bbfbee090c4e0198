// The quit path on the UI thread (and the restart into an update, which takes
// its steps but keeps the call to rejoin): a settings change made just before is
// written at once (the server list by the shutdown), the voice-resume record goes and the main loop ends; the
// shutdown after it stops every thread, writes the files and returns. A
// thread that will not stop is named in the log, the files are written all
// the same and the process exits with status 0 without waiting for it.
#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/quit.hpp"
#include "app/servers_file.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "rt/owned_thread.hpp"
#include "rt/runtime.hpp"
#include "settings/prefs_file.hpp"
#include "support/temp_dir.hpp"
#include "webview/window.hpp"

using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;
using namespace std::chrono_literals;
namespace app = kestrune::app;

namespace {

class QuitPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    std::ofstream(dir_ / "voice_resume.json") << "{}";
    kestrune::models::Prefs prefs;
    prefs.debug_mode = true;
    kestrune::settings::save_prefs(prefs);  // the writer would wait 400 ms for more
    servers_.save({kestrune::models::ServerEntry{.address = "saved-last"}});
  }

  // Quits from the main loop, as the window's close does.
  static void quit_from_the_loop() {
    g_idle_add(
        [](gpointer) -> gboolean {
          app::quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    kestrune::webview::run_main_loop();  // returns once the quit path has ended it
  }

  void expect_files_written() {
    auto written = kestrune::base::files::read(dir_ / "prefs.json");
    ASSERT_TRUE(written) << "prefs.json was not written at once";
    EXPECT_NE(written->find("\"debug_mode\": true"), std::string::npos) << *written;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "voice_resume.json"));
  }

  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  kestrune::rt::Runtime runtime_;
  app::servers_file::Writer servers_{dir_.path()};
};

TEST_F(QuitPath, StopsTheThreadsAndWritesTheFilesInOrder) {
  std::atomic<bool> stopped{false};
  ASSERT_TRUE(kestrune::rt::spawn_owned(
      "quit-worker",
      [&stopped] {
        while (!stopped) std::this_thread::sleep_for(1ms);
      },
      [&stopped] { stopped = true; }));

  quit_from_the_loop();
  expect_files_written();

  bool window_written = false;
  app::shut_down({.servers = &servers_, .write_window = [&] {
                    // The files come after the threads.
                    EXPECT_TRUE(kestrune::rt::running_thread_names().empty());
                    window_written = true;
                  }});
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(window_written);
  auto servers = kestrune::base::files::read(dir_ / "servers.json");
  ASSERT_TRUE(servers) << "the list saved just before the quit was not written";
  EXPECT_NE(servers->find("saved-last"), std::string::npos) << *servers;
}

TEST_F(QuitPath, AThreadThatWillNotStopIsNamedAndTheProcessStillEndsWell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the runtime's threads do not survive a fork
  EXPECT_EXIT(
      {
        kestrune::base::log::install(*kestrune::base::log::Filter::parse("warn"),
                                     std::make_shared<spdlog::sinks::stderr_sink_mt>());
        (void)kestrune::rt::spawn_owned("stubborn", [] {
          for (;;) std::this_thread::sleep_for(1s);
        });
        quit_from_the_loop();
        app::shut_down({.servers = &servers_, .write_window = [&] {
                          expect_files_written();
                          std::fprintf(stderr, "the window's file is written%s\n",
                                       HasFailure() ? " but not the others" : "");
                        }});
        std::fprintf(stderr, "shut_down returned\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0),
      "quit: stubborn still running 2000 ms after the quit; exiting without them.*the window's file is "
      "written\n");
}

// A restart into an update writes what the quit writes, and keeps the call
// to rejoin: the new process is already waiting for this one to end. The
// child that restarts runs this test again from its start: the folder it
// writes into is handed down to it by name.
TEST(RestartExit, WritesWhatTheQuitWritesAndKeepsTheCallToRejoin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the runtime's threads do not survive a fork
  std::optional<TempDir> own;
  const char* handed = std::getenv("KESTRUNE_TEST_RESTART_DIR");
  const std::filesystem::path dir = handed ? std::filesystem::path(handed) : own.emplace().path();
  ScopedEnv hand_down{"KESTRUNE_TEST_RESTART_DIR", dir.string()};
  ScopedEnv config{"KESTRUNE_CONFIG_DIR", dir.string()};
  std::ofstream(dir / "voice_resume.json") << "{}";
  EXPECT_EXIT(
      {
        kestrune::rt::Runtime runtime;
        app::servers_file::Writer servers(dir);
        kestrune::models::Prefs prefs;
        prefs.debug_mode = true;
        kestrune::settings::save_prefs(prefs);  // the writer would wait 400 ms for more
        servers.save({kestrune::models::ServerEntry{.address = "saved-before-restart"}});
        std::atomic<bool> stopped{false};
        (void)kestrune::rt::spawn_owned(
            "restart-worker",
            [&stopped] {
              while (!stopped) std::this_thread::sleep_for(1ms);
            },
            [&stopped] { stopped = true; });
        app::exit_for_restart({.servers = &servers, .write_window = [&] {
                                 std::fprintf(stderr, "window written, worker %s\n",
                                              stopped ? "stopped" : "running");
                               }});
      },
      ::testing::ExitedWithCode(0), "window written, worker stopped\n");
  auto prefs = kestrune::base::files::read(dir / "prefs.json");
  ASSERT_TRUE(prefs) << "prefs.json was not written";
  EXPECT_NE(prefs->find("\"debug_mode\": true"), std::string::npos) << *prefs;
  auto servers = kestrune::base::files::read(dir / "servers.json");
  ASSERT_TRUE(servers) << "the list saved just before the restart was not written";
  EXPECT_NE(servers->find("saved-before-restart"), std::string::npos) << *servers;
  EXPECT_TRUE(std::filesystem::exists(dir / "voice_resume.json")) << "the call to rejoin went";
}

}  // namespace
