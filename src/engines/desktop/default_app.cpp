/*
 * Runs xdg-open as a child process and learns from its exit status whether the target was opened.
 * open() reports a failed start at once, or hands a heap-allocated Watch to a GLib child watch.
 * on_exit() later takes that Watch back and reports an unsuccessful end. Both routes take their
 * wording from failure_sentence().
 */
#include "desktop/default_app.hpp"

#include <glib.h>

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/log.hpp"

namespace kestrune::desktop::default_app {

namespace {

const base::log::Logger logger("desktop");

struct Watch {
  std::string what;
  Failed failed;
};

void on_exit(GPid pid, gint status, gpointer data) {
  // Takes ownership back from the child watch, so the early return frees the Watch too.
  std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
  g_spawn_close_pid(pid);
  GError* error = nullptr;
  if (g_spawn_check_wait_status(status, &error)) return;
  // xdg-open tells why by its exit status (1 to 4); a signal counts as "failed".
  const int code = error && error->domain == G_SPAWN_EXIT_ERROR ? error->code : 4;
  logger.warn("xdg-open could not open {}: {}", watch->what, error ? error->message : "");
  g_clear_error(&error);
  if (watch->failed) watch->failed(failure_sentence(watch->what, code));
}

}  // namespace

std::string failure_sentence(std::string_view what, std::optional<int> exit_code) {
  if (!exit_code) return fmt::format("Couldn't open {}: this desktop has no xdg-open to open it with.", what);
  switch (*exit_code) {
    case 2:
      return fmt::format("Couldn't open {}: it isn't there any more.", what);
    case 3:
      return fmt::format("Couldn't open {}: no application for it is set up on this desktop.", what);
    default:
      return fmt::format("Couldn't open {}: the application for it didn't start.", what);
  }
}

void open(const std::string& target, std::string what, Failed failed) {
  // The target is passed as one argument with no shell in between, so blanks and quotes in it need
  // no escaping.
  const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
  base::env::ChildEnvironment env;
  GPid pid = 0;
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib would reap the child itself and on_exit() could not get its
  // status.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), env.data(), flags, nullptr, nullptr, &pid, &error)) {
    logger.warn("cannot start xdg-open for {}: {}", what, error ? error->message : "");
    g_clear_error(&error);
    if (failed) failed(failure_sentence(what, std::nullopt));
    return;
  }
  g_child_watch_add(pid, on_exit, new Watch{std::move(what), std::move(failed)});
}

}  // namespace kestrune::desktop::default_app
