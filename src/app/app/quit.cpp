#include "app/quit.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/failed_saves.hpp"
#include "app/servers_file.hpp"
#include "base/config_dir.hpp"
#include "base/log.hpp"
#include "base/save_report.hpp"
#include "engine_control/transfer_engine.hpp"
#include "rt/owned_thread.hpp"
#include "rt/runtime.hpp"
#include "settings/prefs_file.hpp"
#include "state/app_state.hpp"
#include "state/voice_resume.hpp"
#include "webview/window.hpp"

// Last: Xlib's macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace kestrune::app {

namespace {

using Clock = std::chrono::steady_clock;

const base::log::Logger quit_logger("app");

// When the quit came: the deadline counts from there.
std::optional<Clock::time_point> quit_started;

// Every session thread is in the thread registry, so stopping all threads
// has stopped them too; what is left is for their owner to join them, which
// is immediate now. The transfers' disk writers get until the deadline to
// write out what their stopped sessions handed them, so that the rows kept
// for resuming count it.
void join_engine_threads(const QuitFiles& files, Clock::time_point deadline) {
  if (files.join_engines) files.join_engines(deadline);
}

enum class VoiceResume : std::uint8_t { clear, keep };

void write_files(const QuitFiles& files, VoiceResume voice_resume = VoiceResume::clear) {
  settings::flush_prefs();
  if (files.servers) {
    if (files.state) files.servers->save((*files.state)->server.servers.peek());
    if (!files.servers->flush()) quit_logger.error("quit: servers.json not written");
  }
  if (files.state) engine_control::transfers::keep_cut_for_resume((*files.state)->transfers);
  if (files.write_window) files.write_window();
  // A session that ended while it was being stopped may have saved it again.
  if (voice_resume == VoiceResume::clear) state::voice_resume::clear();
  if (!state::voice_resume::flush())
    quit_logger.error("quit: voice_resume.json not {}",
                      voice_resume == VoiceResume::clear ? "removed" : "written");
  // The files written as they change (the DM record, the identity, the pins)
  // whose last save failed: this is their last chance.
  if (files.state && files.servers) retry_failed_saves(*files.state, *files.servers);
  for (const std::string& file : base::saves::failing_files())
    quit_logger.error("quit: {} not written", file);
}

// What the display's loss writes; empty outside a QuitOnDisplayLoss.
std::function<QuitFiles()>* files_at_display_loss = nullptr;

int on_display_lost(Display*) {
  if (!rt::is_ui_thread()) {
    // Another thread's connection to the same server (the native video
    // windows'): the window's goes with it and the UI thread takes the quit,
    // which ends the process; this thread must not return into Xlib.
    for (;;) ::pause();
  }
  quit_logger.warn("quit: the display is gone");
  if (files_at_display_loss) {
    const QuitFiles files = (*files_at_display_loss)();
    quit();
    shut_down(files);
  }
  std::fflush(nullptr);
  ::_exit(0);
}

gboolean on_signal(gpointer name) {
  quit_logger.info("quit: {} received", static_cast<const char*>(name));
  quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void quit() {
  rt::assert_ui_thread();
  if (quit_started) return;
  quit_started = Clock::now();
  settings::flush_prefs();
  state::voice_resume::clear();
  (void)state::voice_resume::flush();
  webview::quit_main_loop();
}

void quit_on_signals() {
  static const char* const kTerm = "SIGTERM";
  static const char* const kInt = "SIGINT";
  static const char* const kHup = "SIGHUP";
  g_unix_signal_add(SIGTERM, on_signal, const_cast<char*>(kTerm));
  g_unix_signal_add(SIGINT, on_signal, const_cast<char*>(kInt));
  g_unix_signal_add(SIGHUP, on_signal, const_cast<char*>(kHup));
}

// Every thread asked to stop and waited for until the deadline, then the
// engines' session threads joined; those still running are named (`after`
// says since when) and returned.
std::vector<std::string> stop_threads(const QuitFiles& files, Clock::time_point deadline,
                                      std::string_view after) {
  std::vector<std::string> late = rt::stop_all_threads(deadline);
  if (late.empty())
    join_engine_threads(files, deadline);
  else
    quit_logger.warn("quit: {} still running {} ms after the {}; exiting without them", fmt::join(late, ", "),
                     kQuitDeadline.count(), after);
  return late;
}

void shut_down(const QuitFiles& files) {
  rt::assert_ui_thread();
  const Clock::time_point deadline = quit_started.value_or(Clock::now()) + kQuitDeadline;
  if (stop_threads(files, deadline, "quit").empty()) {
    write_files(files);
    quit_started.reset();  // a later program in this process (the tests) quits again
    return;
  }
  // What still runs may hold the runtime's sockets or the state: nothing it
  // can reach is destroyed; the files are written and the process ends here.
  write_files(files);
  std::fflush(nullptr);
  ::_exit(0);
}

void exit_for_restart(const QuitFiles& files) {
  rt::assert_ui_thread();
  quit_logger.info("quit: restarting into the update");
  settings::flush_prefs();
  (void)stop_threads(files, Clock::now() + kQuitDeadline, "restart");
  write_files(files, VoiceResume::keep);
  std::fflush(nullptr);
  ::_exit(0);
}

QuitOnDisplayLoss::QuitOnDisplayLoss(std::function<QuitFiles()> files) {
  rt::assert_ui_thread();
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  files_at_display_loss = new std::function<QuitFiles()>(std::move(files));
  // Replaces the toolkit's handler, which ends the process with status 1.
  XSetIOErrorHandler(on_display_lost);
}

QuitOnDisplayLoss::~QuitOnDisplayLoss() { delete std::exchange(files_at_display_loss, nullptr); }

}  // namespace kestrune::app
