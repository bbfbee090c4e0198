#pragma once
// The one way the program ends, whatever starts it: the title bar's close,
// the window's close while no tray icon shows, the tray menu's quit, SIGTERM,
// SIGINT and SIGHUP (the desktop session ending). Nothing is sent to the
// servers on the way out: calls, shares, viewers and transfers are dropped
// where they stand, and the voice-resume record goes, so the next start does
// not rejoin the call. The updater's restart takes the same steps but keeps
// that record (exit_for_restart).
//
// quit() ends the main loop; its owner (start-up) then calls shut_down(),
// which ends the rest in an order where nothing still running can reach what
// is already gone:
//   1. every engine's threads are asked to stop (voice, screen-share send and
//      view, listen-along, transfers, microphone test, and every other owned
//      worker: the window manager, the files' writers, ...), and all
//      of them are waited for within one deadline (kQuitDeadline in all);
//   2. the files being written are written now: preferences, servers,
//      transfers (a cut transfer keeps the offset it reached), the window,
//      and every other file whose last save failed (failed_saves.hpp);
//   3. the caller then drops the runtime and the window.
// A thread that misses the deadline is named in the log; the process then
// ends at once with status 0 after the files are written, without running
// destructors that would race it.
//
//   webview::run_main_loop();
//   app::shut_down({.state = state, .servers = &writer, .write_window = [&] { ... }});

#include <chrono>
#include <functional>
#include <optional>

#include "app/servers_file.hpp"
#include "state/handle.hpp"

namespace kestrune::app {

// From the quit until every thread has ended.
inline constexpr std::chrono::milliseconds kQuitDeadline{2000};

// On the UI thread: writes the pending preferences now, deletes the
// voice-resume record and ends the main loop. Later calls do nothing.
void quit();

// Makes SIGTERM, SIGINT and SIGHUP take the quit path, on the main loop.
// UI thread, once the runtime runs.
void quit_on_signals();

// What shut_down waits for and writes besides the preferences.
struct QuitFiles {
  std::optional<state::AppState> state;     // its server list and transfer rows
  servers_file::Writer* servers = nullptr;  // the list's writer, with the state
  // Joins the engines' session threads (stopped by then) and waits for the
  // transfers' partial files until the deadline.
  std::function<void(std::chrono::steady_clock::time_point)> join_engines;
  std::function<void()> write_window;  // the window's size and state
};

// On the UI thread, after the main loop has ended: steps 1 and 2 above.
// Returns only when every thread has ended in time.
void shut_down(const QuitFiles& files);

// The updater's restart, once the new process runs (it waits for this one's
// single-instance lock): the shutdown's steps 1 and 2 with `files`, except
// that the voice-resume record stays, so that the new process rejoins the
// call; then the process ends with status 0. UI thread.
[[noreturn]] void exit_for_restart(const QuitFiles& files);

// While it lives, losing the X display (the server ended, the session gone)
// takes the quit path instead of the toolkit's exit with status 1: Xlib
// tells its one handler, which never returns to it, so the handler runs
// quit() and shut_down() with `files` (no X call is made on the way), then
// ends the process with status 0. After it, the handler only ends the
// process with status 0: the files were written by the ordinary quit.
// UI thread, after the window is made; does nothing off X11.
class QuitOnDisplayLoss {
 public:
  explicit QuitOnDisplayLoss(std::function<QuitFiles()> files);
  ~QuitOnDisplayLoss();
  QuitOnDisplayLoss(const QuitOnDisplayLoss&) = delete;
  QuitOnDisplayLoss& operator=(const QuitOnDisplayLoss&) = delete;
};

}  // namespace kestrune::app
