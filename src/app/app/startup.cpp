#include "app/startup.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <cstdio>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/launch_link.hpp"
#include "app/program.hpp"
#include "app/quit.hpp"
#include "app/single_instance.hpp"
#include "app/window_config.hpp"
#include "app/window_surface.hpp"
#include "base/config_dir.hpp"
#include "base/env.hpp"
#include "base/log.hpp"
#include "crypto/init.hpp"
#include "desktop/app_id.hpp"
#include "desktop/desktop_entry.hpp"
#include "desktop/streamdeck.hpp"
#include "desktop/updater.hpp"
#include "models/invite_link.hpp"
#include "rt/owned_thread.hpp"
#include "rt/runtime.hpp"
#include "screenshare/gst_prewarm.hpp"
#include "settings/prefs_file.hpp"
#include "webview/web_rendering.hpp"
#include "webview/window.hpp"

namespace kestrune::app {

namespace {

const base::log::Logger startup_logger("app");
// The C library heap settings of the web processes (see limit_web_heap).
constexpr const char* kWebHeapTunables = "glibc.malloc.trim_threshold=65536";

// The later launch whose hand-over failed: the person learns where to look,
// or that the running instance did not take the request.
void show_already_running(std::string_view text) {
  const std::string message(text);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                             "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Kestrune");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Asked for by either GStreamer switch; start-up does not wait for it. False
// when the thread could not be started.
bool start_gst_prewarm() {
  if (!screenshare::gst_encode_linux::prewarm_wanted()) return true;
  // Bounded work that cannot be cut short: quit waits for it. The kernel
  // keeps 15 bytes of the name: "screenshare-gs".
  if (!rt::spawn_owned("screenshare-gst-prewarm", [] { screenshare::gst_encode_linux::prewarm(); })) {
    startup_logger.error("failed to spawn screenshare-gst-prewarm thread");
    return false;
  }
  return true;
}

// The page's scripts are a thin layer that applies the native side's edits:
// JavaScriptCore's compilers buy them little. Typed into the composer, the
// baseline compiler (with or without the regular-expression one) and all of
// the tiers brought a key to the screen no sooner than the interpreter, by
// more than one run differs from the next, and saved the web process under a
// millisecond of CPU per key; they cost 4 to 10 MB of private memory (the
// regular-expression compiler alone about 7 MB) and the start slowed. Every
// script the program sends (an edit batch, a page call) is new text run once,
// so the engine's cache of compiled scripts by their text only holds memory
// (about 1 MB). The web process inherits the environment when it is started;
// this is set before any thread runs. A value the user set wins; programs we
// open links and files with do not inherit ours.
void limit_script_tiers() {
  for (const char* name : {"JSC_useDFGJIT", "JSC_useJIT", "JSC_useCodeCache"})
    base::env::set_for_own_processes(name, "0");
}

// Fonts, glyph caches and decoding in the web process allocate and free blocks
// of tens of kilobytes through the C library's heap while a screen is built;
// a freed top of the heap goes back to the system sooner. A lower mmap
// threshold would return the holes between live blocks too (2 to 3 MB once a
// channel is open), but with it the web process crashes in its GPU worker
// (Mesa's software rasteriser) within minutes: it stays at the default.
void limit_web_heap() { base::env::set_for_own_processes("GLIBC_TUNABLES", kWebHeapTunables); }

// WebKit's own allocator guards its heaps with locks that spin and yield
// rather than sleep. On two busy cores a thread holding one is preempted and
// the others (the window's thread among them) spin in its place: the window
// froze for about a second at a time under presence churn whenever another
// process shared the cores. Its documented switch hands WebKit's allocations
// to the C library's heap, whose locks sleep; memory stays about the same.
// WebKit reads it as its libraries load, before this runs: this process had
// its answer from the executable's own getenv (main.cpp); the web processes
// inherit the variable.
void use_the_c_heap_for_webkit() { base::env::set_for_own_processes(kWebKitHeapVariable, "1"); }

// What the environment sets in place of the built-in settings: another
// update server, the control API's port. A value that does not read is
// named in the log and the built-in setting kept.
void apply_environment(Outside& outside) {
  if (auto url = base::env::get(desktop::updater::kBaseUrlVariable)) {
    const bool web = url->starts_with("https://") || url->starts_with("http://");
    if (web && url->ends_with('/'))
      outside.updates.base_url = std::move(*url);
    else
      startup_logger.warn("{} is not an http(s) URL ending in \"/\": {}; updates come from {}",
                          desktop::updater::kBaseUrlVariable, *url, outside.updates.base_url);
  }
  if (auto text = base::env::get(desktop::streamdeck::kPortVariable)) {
    if (auto port = desktop::streamdeck::read_port(*text))
      outside.control_port = *port;
    else
      startup_logger.warn("{} is not a port (0 to 65535): {}; the control API listens on {}",
                          desktop::streamdeck::kPortVariable, *text, outside.control_port);
  }
}

int launch_ui(std::string background, Outside outside) {
  if (!gtk_init_check(nullptr, nullptr)) {
    startup_logger.error("window: no display to open the window on");
    return 1;
  }
  // Not before the display is open: GDK registers GValue conversions while it
  // opens it, and so does GStreamer's init, into one table that GObject does
  // not lock (the two at once have freed its memory twice).
  if (!start_gst_prewarm()) return 1;
  {
    outside.surface = [&background] { return make_window_surface({.background = std::move(background)}); };
    Program program(std::move(outside));
    quit_on_signals();
    webview::run_main_loop();
    program.stop();
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv, Outside outside) {
  // The runtime's two dozen threads would each get a malloc arena of their
  // own, holding its freed memory apart; they allocate little and rarely at
  // once, so they share one besides the main thread's (about 2 MB less).
  use_the_c_heap_for_webkit();
  ::mallopt(M_ARENA_MAX, 2);
  limit_script_tiers();
  limit_web_heap();
  const auto launch_arg =
      find_launch_argument(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));

  auto guard = single_instance::acquire(base::config_dir(), launch_arg);
  if (guard.outcome == single_instance::Outcome::handed_over) {
    if (guard.line_not_taken) {
      show_already_running(single_instance::kNotTaken);
      return 1;
    }
    if (guard.hand_over_failed) show_already_running(single_instance::kAlreadyRunning);
    return 0;
  }

  if (launch_arg) {
    outside.launch_link = models::invite_link::parse(*launch_arg);
  }

  const models::Prefs prefs = settings::load_prefs();
  base::log::install(base::log::Filter::from_env(prefs.debug_mode));
  for (const auto& warning : guard.warnings) startup_logger.warn("{}", warning);
  outside.launches = std::move(guard.launches);
  apply_environment(outside);
  // Before GTK opens the display, which it does without its GL where the views
  // draw on the CPU anyway; the answer is there by the time the window is made.
  webview::start_web_rendering_probe();
  crypto::init();

  g_set_prgname(std::string(desktop::kAppId).c_str());
  desktop::desktop_entry::install();

  return launch_ui(theme_background(prefs), std::move(outside));
}

}  // namespace kestrune::app
