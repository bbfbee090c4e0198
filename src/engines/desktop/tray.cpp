#include "desktop/tray.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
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

// Set by install_handlers, read on the UI thread only.
std::function<void()>& quit_handler() {
  static std::function<void()> handler;
  return handler;
}

// The window, on the UI thread only.
thread_local std::optional<WindowLink> GUI_WINDOW;

void on_main_context(GSourceFunc fn, gpointer data, gint priority) {
  g_main_context_invoke_full(nullptr, priority, fn, data, nullptr);
}

void menu_event(std::string_view id) {
  tray_logger.debug("tray: menu event id=\"{}\"", id);
  if (id == "show") {
    if (!show_now()) TRAY_ACTION_TX.send(TrayAction{});
  } else if (id == "quit") {
    quit();
  }
}

}  // namespace

void install_handlers(std::function<void()> quit_path) {
  {
    std::lock_guard lock(TRAY_ACTION_RX.mutex);
    if (!TRAY_ACTION_RX.receiver && !TRAY_ACTION_TX.sender) {
      auto [tx, rx] = rt::unbounded<TrayAction>();
      TRAY_ACTION_RX.receiver.emplace(std::move(rx));
      TRAY_ACTION_TX.set_once(std::move(tx));
    }
  }
  {
    std::lock_guard lock(TRAY_BADGE_RX.mutex);
    if (!TRAY_BADGE_RX.receiver && !TRAY_BADGE_TX.sender) {
      auto [tx, rx] = rt::unbounded<bool>();
      TRAY_BADGE_RX.receiver.emplace(std::move(rx));
      TRAY_BADGE_TX.set_once(std::move(tx));
    }
  }
  quit_handler() = std::move(quit_path);
}

void setup(WindowLink window) {
  auto actions = TRAY_ACTION_RX.take();
  auto badges = TRAY_BADGE_RX.take();
  if (!actions || !badges) {
    std::fputs("tray::install_handlers() must run once in main(), before .launch(App)\n", stderr);
    std::abort();
  }
  GUI_WINDOW = window;
  rt::spawn(rt::Runtime::current().ui(), run(std::move(window), std::move(*actions), std::move(*badges)))
      .detach();
}

bool show_now() {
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

void quit() {
  // The menu's quit arrives on the tray thread; the teardown it starts
  // belongs to the main thread, where the window and every UI value live.
  on_main_context(
      [](gpointer) -> gboolean {
        if (auto& q = quit_handler()) q();
        return G_SOURCE_REMOVE;
      },
      nullptr, G_PRIORITY_DEFAULT);
}

namespace {
// The service with the program's icon and the handlers above; blocking.
Result<std::unique_ptr<sni::Handle>> start_service() {
  sni::Item item{std::string(kAppId), "Kestrune", sni::pixmap(false), sni::pixmap(true)};
  return sni::start(std::move(item), sni::Handlers{show_from_any_thread, menu_event});
}
}  // namespace

rt::Task<void> run(WindowLink window, rt::Receiver<TrayAction> actions, rt::Receiver<bool> badges) {
  // A named function, not a capturing temporary: g++ 12 mishandles
  // temporaries that own memory inside a co_await expression.
  auto started = co_await rt::spawn_blocking(&start_service);
  std::unique_ptr<sni::Handle> handle;
  if (started) {
    handle = std::move(*started);
  } else {
    sni_logger.warn("tray: no system tray available ({}); closing the window will quit",
                    started.error().message());
    TRAY_SHOWING = false;
    if (window.close_quits) window.close_quits();
  }
  for (;;) {
    auto next = co_await rt::select(actions.recv(), badges.recv());
    if (next.index() == 0) {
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
