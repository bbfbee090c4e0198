/*
 * Draws the root of the component tree and ties it to the window. App first runs its hooks in a
 * fixed order: the tray and page scripts, the restored state put into context, then the services,
 * timers and effects that work on that state. Only after them does it read the signals the page
 * depends on and build the elements. App reaches the window through the callbacks of a Shell,
 * which window_shell fills in, and tests the optional ones before calling them.
 */
#include "app/app.hpp"

#include <gtk/gtk.h>

#include "account/vault_sync.hpp"
#include "app/background.hpp"
#include "app/effects.hpp"
#include "app/failed_saves.hpp"
#include "app/launch_link.hpp"
#include "app/page.hpp"
#include "app/quit.hpp"
#include "app/restore.hpp"
#include "app/services.hpp"
#include "app/single_instance.hpp"
#include "app/window_config.hpp"
#include "base/assets.hpp"
#include "components/channels/channel_panel.hpp"
#include "components/common/icons.hpp"
#include "components/common/reconnect_indicator.hpp"
#include "components/dm/dm_hub.hpp"
#include "components/markup/avatar_tint.hpp"
#include "components/rail/resize_handles.hpp"
#include "components/rail/server_rail.hpp"
#include "components/rail/title_bar.hpp"
#include "components/rail/user_card.hpp"
#include "components/rail/user_popover.hpp"
#include "components/screenshare/viewer_dock.hpp"
#include "components/signin/device_link.hpp"
#include "components/transfers/transfers.hpp"
#include "components/voice/listen_card.hpp"
#include "components/voice/stream_hover_card.hpp"
#include "components/voice/voice_status_card.hpp"
#include "components/voice/volume_popover.hpp"
#include "control/audio.hpp"
#include "control/desktop_links.hpp"
#include "desktop/hotkeys.hpp"
#include "desktop/notify.hpp"
#include "desktop/streamdeck.hpp"
#include "desktop/tray.hpp"
#include "desktop/updater.hpp"
#include "dm/link.hpp"
#include "rt/runtime.hpp"
#include "session/connection.hpp"
#include "session/wake.hpp"
#include "settings/fonts.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/page_listeners.hpp"
#include "ui/tasks.hpp"
#include "ui/window.hpp"
#include "video/dockable_parent.hpp"

namespace kestrune::app {

namespace {

using namespace ui::html;
using state::ConnStatus;

// Run again on every page load, so a page reloaded after a crash of its web process has them too.
void use_page_script_asset(const char* name) {
  // A script that is not found still reaches the hook, as empty text, so the number and order of
  // hooks stay the same at every render.
  auto script = base::assets::find(name);
  ui::use_page_script(script ? script->text() : std::string_view());
}

rt::Task<void> scan_fonts(ui::Signal<std::vector<settings::fonts::FontFile>> installed) {
  std::vector<settings::fonts::FontFile> list;
  try {
    // The scan runs on a blocking thread, so a slow disk does not hold up the interface while this
    // task waits.
    list = co_await rt::spawn_blocking([] { return settings::fonts::scan(); });
  } catch (const std::exception&) {
    co_return;  // the scan did not complete: the list stays as it is
  }
  // The signal is set once, with the finished list, so its readers see the old list or the whole
  // new one and nothing in between.
  installed.set(std::move(list));
}

// Sets the tint in every case that completes: with no URL, or no result for it, look stays empty
// and the previous avatar's tint is cleared.
rt::Task<void> look_up_tint(std::optional<std::string> url, ui::Signal<std::optional<std::string>> tint) {
  std::optional<std::string> look;
  if (url) {
    if (auto found = co_await components::markup::look_for(*url)) look = found->tint;
  }
  tint.set(std::move(look));
}

void start_hotkeys(const state::AppState& s) {
  // The channel joins the two halves: setup gets the sending end, and the task spawned below owns
  // the receiving end. Being unbounded, it never makes the sender wait for the reader.
  auto [tx, rx] = rt::unbounded<desktop::hotkeys::HotkeyEvent>();
  // A later root's own sender is dropped by setup: its task ends at once.
  (void)desktop::hotkeys::setup(control::audio(s).ptt, std::move(tx));
  ui::spawn(background::serve_hotkeys(std::move(rx), s));
}

ui::Element connecting_screen() {
  // Live regions, here and below: a screen reader reads out each change of
  // the connection and each notice, as a sighted user sees it.
  return div({cls("welcome")}, div({cls("welcome-inner"), role("status")}, div({cls("connecting-spinner")}),
                                   p({style("color: var(--text-muted);")}, "Connecting…")));
}

ui::Element connection_error(const state::AppState& s) {
  return div({cls("welcome")},
             div({cls("welcome-inner")},
                 p({style("color: var(--red);"), role("alert")}, "Could not connect to server."),
                 p({style("color: var(--text-muted); font-size: 0.85rem;")},
                   "Check that the server is running and try again."),
                 button({cls("primary-btn"), on_click([s](ui::Event&) {
                           // The open server is read when the button is clicked, not when the
                           // screen was drawn, so Retry acts on the server open at that moment and
                           // does nothing when there is none.
                           const auto open = s->server.active_server.peek();
                           if (!open) return;
                           // The drop has to come before the sync, so that the sync works from a
                           // state without the failed connection.
                           session::drop_connection(s, *open);
                           session::sync_connections(s);
                         })},
                        "Retry")));
}

}  // namespace

ui::Element App(const AppProps& props) {
  // An owning copy, because the closures below capture it and run long after this render and its
  // props are gone.
  const std::shared_ptr<const Shell> shell = props.shell;
  // Can be called even when the shell has no present function, so the click and wake tasks that
  // receive it need no test of their own.
  const background::Present present = [shell] {
    if (shell->present) shell->present();
  };

  // The hooks below keep their order at every render (a hook is found by its
  // place), so none sits behind a condition. The tray and the page scripts:
  ui::use_hook([&] {
    if (shell->setup_tray) shell->setup_tray();
    // The hook has to keep some value; this true, like those in the later hooks, is read by
    // nobody.
    return true;
  });
  use_page_script_asset(kPageScripts[0]);
  use_page_script_asset(kPageScripts[1]);
  use_page_script_asset(kPageScripts[2]);

  // The state, restored, for the whole tree.
  const bool dock = shell->has_dock_parent && shell->has_dock_parent();
  // Runs on the first render only, and later renders get the same Restored back. The dock value
  // above is worked out each time but counts only that once. on_state gets the state here, before
  // any service or child component uses it.
  const Restored& restored = ui::use_hook([&] {
    Restored made = create_state(dock);
    if (shell->on_state) shell->on_state(made.state);
    return made;
  });
  // A handle, not the state itself: the copies captured by the effects and tasks below all point
  // to one shared state.
  const state::AppState s = restored.state;
  ui::provide_context(s);
  ui::provide_context(shell->controls);

  // Services and timers started once.
  ui::use_hook([&] {
    control::streamdeck::setup(s, shell->control_port);
    return true;
  });
  ui::use_hook([&] {
    background::start_hardware_probe(s, shell->probe_hardware);
    return true;
  });
  ui::use_future([&] { return background::refresh_voice_resume(s); });
  ui::use_future([&] { return background::run_auto_away(s, shell->idle); });

  // What follows the preferences, the zoom and the servers as they change.
  ui::use_effect([s, unknown = restored.unknown_prefs] { effects::mirror_prefs(s, unknown); });
  ui::use_future([&] { return scan_fonts(s->prefs.installed_fonts); });
  ui::use_effect([s, shell] {
    // Read inside the effect, and before the test of set_zoom, so the effect follows the zoom
    // whether or not the shell can apply it.
    const double zoom = s->prefs.ui_zoom.get();
    if (shell->set_zoom) shell->set_zoom(zoom);
  });
  ui::use_effect([s, shell] {
    // All four theme signals are read here, so editing a custom or saved theme recolours the
    // toolkit just as switching to another theme does.
    const auto palette = theme_palette(s->prefs.theme.get(), s->prefs.custom_theme.get(),
                                       s->prefs.custom_fancy_theme.get(), s->prefs.saved_themes.get());
    if (shell->set_toolkit_colours) shell->set_toolkit_colours(toolkit_colours(palette));
  });
  ui::use_effect([s] { effects::probe_servers(s); });
  ui::use_effect([s] { effects::send_badge(s); });
  ui::use_effect([s] { dm::sync_dm_links(s); });

  // The saved list, the identity, the connections and the open server.
  auto loaded_server = ui::use_signal([] { return std::optional<std::string>{}; });
  ui::use_effect([s] { effects::write_servers(s); });
  ui::use_hook([&] {
    ui::spawn_root(account::start_background_sync(s));
    return true;
  });
  ui::use_effect([s] { session::sync_connections(s); });
  ui::use_effect([s, loaded_server] { effects::switch_open_server(s, loaded_server); });
  auto sign_in = ui::use_memo([s] { return effects::open_sign_in(s); });
  // The memo itself is passed, not its value, so the effect can read it and follow it without App
  // depending on it.
  ui::use_effect([s, sign_in] { effects::load_open_channel(s, sign_in); });

  // Focus, notifications, launches, transfers, updater, hotkeys, read marks.
  ui::use_effect(
      [s, shell] {
        if (shell->on_focus_changed)
          shell->on_focus_changed([focused = s->desktop.window_focused](bool on) { focused.set(on); });
      },
      true);
  ui::use_hook([&] {
    // init is called inside the hook, so once, and what it returns goes straight to the task that
    // serves the clicks.
    ui::spawn_root(background::serve_clicks(desktop::notify::init(), present, s));
    return true;
  });
  ui::use_hook([&] {
    // Set during the first render and before the page is built, so the components below already
    // find the link waiting.
    if (auto link = launch_link()) s->account.pending_join_link.set(*link);
    // The receiver is moved out of the global into the one task that serves it; when there is none
    // to take, no task is started.
    if (auto wakes = single_instance::WAKE_RX.take())
      ui::spawn_root(background::serve_wakes(std::move(*wakes), present, s));
    return true;
  });
  ui::use_future([&] { return services::drain_transfer_updates(s); });
  ui::use_future([&] { return show_failed_saves(s); });
  ui::use_hook([&] {
    control::updater::start(s, session::wake::wakes().subscribe(), shell->updates);
    return true;
  });
  ui::use_hook([&] {
    start_hotkeys(s);
    return true;
  });
  ui::use_effect([s] { effects::mark_visible_read(s); });

  // The channel column's drag and the own avatar's tint.
  auto drag = ui::use_signal([] { return std::optional<float>{}; });
  // None while signed out. As a memo it passes on only a changed URL, so other changes to the
  // sign-in do not start another tint lookup.
  auto avatar_url = ui::use_memo([s]() -> std::optional<std::string> {
    auto auth = s->server.current_auth();
    return auth ? s->user_avatar_url(auth->user_id) : std::nullopt;
  });
  auto tint = ui::use_signal([] { return std::optional<std::string>{}; });
  // The URL is read here and not inside the task, so it is the effect that depends on it and runs
  // again for a new avatar.
  ui::use_effect([avatar_url, tint] { ui::spawn(look_up_tint(avatar_url.get(), tint)); });

  // ---- the page ----
  const bool hub = s->dm.hub_open.get();
  const ConnStatus status = s->server.conn_status();
  // Reconnecting counts as live, so a short loss of connection keeps the channel panel and the
  // cards in place and only adds the indicator.
  const bool live = status == ConnStatus::Connected || status == ConnStatus::Reconnecting;
  const auto notice = s->desktop.notice.get();
  const auto failed_saves = s->desktop.failed_saves.get();
  const auto theme = s->prefs.theme.get();
  const auto attrs = page::theme_attrs(theme, s->prefs.custom_theme.get(), s->prefs.custom_fancy_theme.get(),
                                       s->prefs.saved_themes.get());
  const auto update = s->desktop.update_state.get();
  const bool dismissed = s->desktop.update_dismissed.get();
  // With a saved width of 240 and a drag at 300 this gives 300; once the drag signal is empty
  // again it gives whatever is saved.
  const float width = drag.get().value_or(s->prefs.channel_width.get());
  const auto card_tint = tint.get();

  ui::Element main_area;
  // The order of the tests decides. The hub wins over any connection status, so an open hub shows
  // DmMain even while the server is still connecting. A status that is neither live nor Connecting
  // is shown as an error only if a server is open; without one the welcome page appears.
  if (hub)
    main_area = ui::component(components::dm::DmMain, s);
  else if (live)
    main_area = fragment(ui::component(components::rail::ChannelWidthHandle,
                                       components::rail::ChannelWidthHandleProps{drag, s}),
                         ui::component(components::screenshare::ViewerDock, s),
                         ui::component(components::rail::UserProfilePopover, s),
                         ui::component(components::voice::VolumePopover, s),
                         ui::when(status == ConnStatus::Reconnecting,
                                  [] { return ui::component(components::common::ReconnectIndicator); }));
  else if (status == ConnStatus::Connecting)
    main_area = connecting_screen();
  else if (s->server.active_server.get())
    main_area = connection_error(s);
  else
    main_area = div({cls("welcome")}, div({cls("welcome-inner")}, h2("Welcome to Kestrune"),
                                          ui::component(page::WelcomeStart, s)));

  // Shared by the mouse and key handlers below. It only writes the time, and App does not read
  // last_activity itself, so moving the mouse does not by itself redraw the whole page.
  const auto mark_active = [last = s->presence.last_activity](ui::Event&) { last.set(rt::clock()->now()); };
  // The context menu and drag handlers sit on the outermost element, so they stop the web view's
  // own behaviour for events that bubble up from anywhere in the page.
  return fragment(
      ui::component(page::FontStyles, s),
      div({cls("app"), attr("data-theme", theme), attrs.glass ? attr("data-glass", "true") : ui::html::Prop{},
           attrs.style ? style(*attrs.style) : ui::html::Prop{},
           on_contextmenu([](ui::Event& e) { e.prevent_default(); }),
           on_dragstart([](ui::Event& e) { e.prevent_default(); }), passive(on_mousemove(mark_active)),
           passive(on_keydown(mark_active))},
          ui::component(components::rail::TitleBar), ui::component(components::rail::ResizeHandles),
          div({cls("app-body")},
              div({cls("sidebar"),
                   style(fmt::format("--channel-width: {}px; {}", page::shortest(width),
                                     card_tint ? fmt::format("--card-tint: {};", *card_tint) : ""))},
                  ui::component(components::rail::ServerRail, s),
                  hub    ? ui::component(components::dm::DmSidebar, s)
                  : live ? ui::component(components::channels::ChannelPanel, s)
                         : ui::none(),
                  ui::when(live,
                           [&] {
                             // These depend on live and not on the hub, so with the hub open over
                             // a live connection the listen, voice and user cards stay in the
                             // sidebar and only StreamHoverCard goes.
                             return fragment(ui::component(components::voice::ListenCard, s),
                                             ui::component(components::voice::VoiceStatusCard, s),
                                             ui::component(components::rail::UserCard, s),
                                             ui::when(!hub, [&] {
                                               return ui::component(components::voice::StreamHoverCard, s);
                                             }));
                           })),
              div({cls("main-area")}, std::move(main_area)),
              ui::component(components::transfers::TransferPopover, s),
              ui::component(components::transfers::TransfersPanel, s),
              ui::component(components::transfers::SendDialog, s),
              ui::component(components::signin::SignInRequests, s),
              ui::when(update.has_value() && !dismissed,
                       [&] {
                         // update is dereferenced only inside this callback, which belongs to the
                         // case where it has a value.
                         return ui::component(page::UpdateBanner, page::UpdateBannerProps{*update, s});
                       }),
              ui::when(notice.has_value() || !failed_saves.empty(), [&] {
                // One line each: the notice, then every file whose saves fail.
                std::vector<ui::Element> lines;
                // A notice and two failing files give three lines; with no notice the list starts
                // at the first failing file.
                if (notice) lines.push_back(div(span(*notice)));
                for (const auto& failed : failed_saves)
                  lines.push_back(div({cls("toast-failed-save")}, span(failed.sentence)));
                // It hangs beside the channel column, whose width it is told.
                return div(
                    {cls("toast-error"), style(fmt::format("--channel-width: {}px;", page::shortest(width)))},
                    div({role("alert")}, std::move(lines)),
                    button({on_click([n = s->desktop.notice, f = s->desktop.failed_saves](ui::Event&) {
                             // Both sources are cleared by the one click, because the toast stays
                             // up as long as either of them holds something.
                             n.set(std::nullopt);
                             f.set({});
                           })},
                           components::common::line_icon("x", 16)));
              }))));
}

// Fills a Shell whose callbacks forward to the given window. Nothing here calls App; the callbacks
// are only stored, and run when App or a component holding the controls uses them.
std::shared_ptr<const Shell> window_shell(ui::Window& window) {
  using components::common::Edge;
  auto shell = std::make_shared<Shell>();
  // The callbacks hold this raw pointer and do not keep the window alive, so the window must
  // outlive the shell and every copy of its controls.
  ui::Window* w = &window;
  shell->setup_tray = [w] {
    desktop::tray::setup({.present = [w] { w->present(); },
                          .close_quits =
                              [w] {
                                // From here on a close request ends the program. This is installed
                                // only if the tray setup calls close_quits.
                                w->on_close_request([] { quit(); });
                                // Closed while we still hoped for a tray: with none coming, the
                                // hidden window could only come back through a second launch.
                                if (!w->is_visible()) w->present();
                              }});
  };
  shell->present = [w] { w->present(); };
  shell->set_zoom = [w](double z) { w->set_zoom(z); };
  shell->set_toolkit_colours = [w](const ui::ToolkitColours& c) { w->set_toolkit_colours(c); };
  shell->on_focus_changed = [w](std::function<void(bool)> fn) { w->on_focus_changed(std::move(fn)); };
  shell->has_dock_parent = [w] {
    // The same question docking_parent answers below, reduced to yes or no. App asks it before the
    // state is created.
    return video::native_window::dockable_parent(GTK_WIDGET(w->gtk_window())).has_value();
  };
  shell->controls.begin_move = [w] { w->begin_move(); };
  shell->controls.minimise = [w] { w->minimise(); };
  shell->controls.toggle_maximised = [w] { w->toggle_maximised(); };
  shell->controls.close = [w] {
    // Looked up at each click, not when the shell is made, since the tray may appear or go later.
    // Hiding is chosen only while a tray icon can bring the window back; otherwise the button
    // quits.
    if (desktop::tray::TRAY_SHOWING)
      w->hide();
    else
      quit();
  };
  // The cast converts by number and checks nothing, so Edge and ui::ResizeEdge must give each edge
  // the same value; a change to one needs the same change in the other.
  shell->controls.begin_resize = [w](Edge e) { w->begin_resize(static_cast<ui::ResizeEdge>(e)); };
  shell->controls.is_maximised = [w] { return w->is_maximised(); };
  shell->controls.is_fullscreen = [w] { return w->is_fullscreen(); };
  shell->controls.on_resized = [w](std::function<void()> fn) {
    // The window reports its new width and height, but the controls' callback takes no arguments,
    // so this wrapper drops them. A listener that needs the size has to ask for it.
    w->on_resized([fn = std::move(fn)](int, int) { fn(); });
  };
  shell->controls.docking_parent = [w] {
    return video::native_window::dockable_parent(GTK_WIDGET(w->gtk_window()));
  };
  shell->controls.metrics = [w] { return w->metrics(); };
  shell->controls.add_event_handler = [w](ui::WindowEventHandler fn) {
    // The id returned here is what remove_event_handler takes, so a component has to keep it to be
    // able to detach its handler.
    return w->add_event_handler(std::move(fn));
  };
  shell->controls.remove_event_handler = [w](std::uint64_t id) { w->remove_event_handler(id); };
  // This and identity are plain values fixed when the shell is made, unlike the callbacks around
  // them, which ask the window each time.
  shell->controls.window_id = w->id();
  shell->controls.identity = w;
  // App hands this source to run_auto_away, which needs it to be set before App first renders.
  shell->idle = idle::x11_source();
  // Returned as a pointer to const, so the callbacks cannot be swapped once App has captured them.
  // on_state, control_port, probe_hardware and updates are not set here and keep the defaults of
  // Shell.
  return shell;
}

}  // namespace kestrune::app
