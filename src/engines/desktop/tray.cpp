/*
 * Connects the tray icon's handlers to the window through two queues and GLib's main context.
 * setup() fills the sender slots and the UI thread's window link, then spawns run(), which starts
 * the icon service on a blocking thread and serves show requests and badge changes until a queue
 * closes. Handlers may fire on another thread, so a show request is either carried out on the UI
 * thread or queued for run(), and a quit is handed to the main context.
 */
#include "desktop/tray.hpp"

#include <glib.h>

#include <memory>
#include <string>

#include "base/log.hpp"
#include "desktop/app_id.hpp"
#include "desktop/sni.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"

namespace kestrune::desktop::tray {

namespace {

const base::log::Logger tray_logger("tray");
const base::log::Logger sni_logger("tray::sni");

// The window, on the UI thread only.
thread_local std::optional<WindowLink> GUI_WINDOW;

// A null context means the default one. GLib calls fn directly when the calling thread already
// owns that context, so fn may run before this returns. No destroy notify is given: whoever passes
// data keeps it alive.
void on_main_context(GSourceFunc fn, gpointer data, gint priority) {
  g_main_context_invoke_full(nullptr, priority, fn, data, nullptr);
}

// The quit path, from the tray thread: the teardown it starts belongs to
// the main thread, where the window and every UI value live.
void quit_on_main_context(const std::function<void()>& quit) {
  if (!quit) return;
  // The call may run after the caller's reference is gone, so it gets a heap copy of the function.
  // The destroy notify deletes that copy once the source is removed.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(quit),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void menu_event(std::string_view id, const std::function<void()>& quit) {
  tray_logger.debug("tray: menu event id=\"{}\"", id);
  if (id == "show") {
    // Off the UI thread show_now() returns false, and the request goes through the queue to run()
    // instead.
    if (!show_now()) TRAY_ACTION_TX.send(TrayAction{});
  } else if (id == "quit") {
    quit_on_main_context(quit);
  }
}

}  // namespace

void setup(WindowLink window) {
  auto [actions_tx, actions] = rt::unbounded<TrayAction>();
  auto [badges_tx, badges] = rt::unbounded<bool>();
  TRAY_ACTION_TX.replace(std::move(actions_tx));
  TRAY_BADGE_TX.replace(std::move(badges_tx));
  // This slot is thread-local, so setup() must run on the UI thread or show_now() finds no window
  // there. The copy is taken before the next statement moves the window into the task.
  GUI_WINDOW = window;
  rt::spawn(rt::Runtime::current().ui(), run(std::move(window), std::move(actions), std::move(badges)))
      .detach();
}

bool show_now() {
  // The thread test matters as well as the slot: present() touches the window, which only the UI
  // thread may do.
  if (!rt::is_ui_thread() || !GUI_WINDOW) return false;
  GUI_WINDOW->present();
  return true;
}

void show_from_any_thread() {
  on_main_context(
      [](gpointer) -> gboolean {
        if (!show_now()) TRAY_ACTION_TX.send(TrayAction{});
        return G_SOURCE_REMOVE;
      },
      nullptr, G_PRIORITY_DEFAULT_IDLE);
}

namespace {
// The service with the program's icon and the handlers above; blocking.
Result<std::unique_ptr<sni::Handle>> start_service(std::function<void()> quit) {
  sni::Item item{std::string(kAppId), "Kestrune", sni::pixmap(false), sni::pixmap(true)};
  return sni::start(std::move(item),
                    sni::Handlers{show_from_any_thread,
                                  [quit = std::move(quit)](std::string_view id) { menu_event(id, quit); }});
}
}  // namespace

rt::Task<void> run(WindowLink window, rt::Receiver<TrayAction> actions, rt::Receiver<bool> badges) {
  // A named function, not a capturing temporary: g++ 12 mishandles
  // temporaries that own memory inside a co_await expression.
  const auto start = [quit = window.quit] { return start_service(quit); };
  // Starting the service blocks, so it happens off the UI thread; the task resumes here with the
  // handle or the error.
  auto started = co_await rt::spawn_blocking(start);
  std::unique_ptr<sni::Handle> handle;
  if (started) {
    handle = std::move(*started);
  } else {
    sni_logger.warn("tray: no system tray available ({}); closing the window will quit",
                    started.error().message());
    // With no icon to bring it back, a hidden window would be lost, so closing it must quit from
    // now on. The loop below still runs without a handle: show requests are served and badge
    // values are taken and dropped.
    TRAY_SHOWING = false;
    if (window.close_quits) window.close_quits();
  }
  for (;;) {
    auto next = co_await rt::select(actions.recv(), badges.recv());
    if (next.index() == 0) {
      // An empty result means the queue is closed. Either queue closing ends the task, and the
      // handle it owns goes with it.
      if (!std::get<0>(next)) break;
      tray_logger.debug("tray: showing window");
      if (window.present) window.present();
    } else {
      auto badge = std::get<1>(next);
      if (!badge) break;
      if (handle) handle->set_unread(*badge);
    }
  }
}

}  // namespace kestrune::desktop::tray
