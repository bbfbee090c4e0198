/*
 * Draws the whole page from the state it is handed and keeps almost nothing of its own: the
 * channel column's drag and the tint of the own avatar are its two local signals. Each render
 * first runs the hooks in a fixed order, then reads the signals that shape the page, picks one
 * main area from them, and returns the element tree. The get() calls are what tie the page to the
 * state, so a change of one of those signals draws it again. Event handlers run later, outside a
 * render, and so hold their own copies of the state or of single signals. The first resize of the
 * page also asks for the hardware report, which opens the gate that start_hardware_probe waits on.
 */
#include "app/app.hpp"

#include "app/root_page.hpp"
#include "base/assets.hpp"
#include "components/channels/channel_panel.hpp"
#include "components/common/icons.hpp"
#include "components/common/reconnect_indicator.hpp"
#include "components/dm/dm_hub.hpp"
#include "components/markup/avatar_tint_lookup.hpp"
#include "components/rail/resize_handles.hpp"
#include "components/rail/server_rail.hpp"
#include "components/rail/title_bar.hpp"
#include "components/rail/user_card.hpp"
#include "components/rail/user_popover.hpp"
#include "components/screenshare/viewer_dock.hpp"
#include "components/signin/device_link_modals.hpp"
#include "components/transfers/transfers.hpp"
#include "components/voice/listen_card.hpp"
#include "components/voice/push_to_talk_key.hpp"
#include "components/voice/stream_hover_card.hpp"
#include "components/voice/voice_status_card.hpp"
#include "components/voice/volume_popover.hpp"
#include "rt/clock.hpp"
#include "session/server_connection.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/page_listeners.hpp"
#include "ui/tasks.hpp"

namespace kestrune::app {

namespace {

using namespace ui::html;
using state::ConnStatus;

// Run again on every page load, so a page reloaded after a crash of its web process has them too.
// None of them shapes the first screen (each takes in the elements already
// there when it starts), so they wait until it is drawn.
void use_page_script_asset(const char* name) {
  // A name with no asset still reaches the hook, with an empty text. Returning early instead would
  // leave out one hook and shift the place of each one after it.
  auto script = base::assets::find(name);
  ui::use_page_script(script ? script->text() : std::string_view(), ui::PageScriptStart::after_first_frame);
}

// Takes the URL by value, because the coroutine lives on after the effect that spawned it has
// returned. With no URL, or when look_for finds nothing, it stores an empty tint, so the colour of
// an earlier avatar does not stay on the card.
rt::Task<void> look_up_tint(std::optional<std::string> url, ui::Signal<std::optional<std::string>> tint) {
  std::optional<std::string> look;
  if (url) {
    if (auto found = co_await components::markup::look_for(*url)) look = found->tint;
  }
  tint.set(std::move(look));
}

ui::Element connecting_screen() {
  // Live regions, here and below: a screen reader reads out each change of
  // the connection and each notice, as a sighted user sees it.
  return div({cls("welcome")}, div({cls("welcome-inner"), role("status")}, div({cls("connecting-spinner")}),
                                   p({style("color: var(--text-muted);")}, "Connecting…")));
}

// Shown when a server is open but its status is none of connected, reconnecting or connecting. The
// button's handler holds a copy of the state, since the click comes long after this function has
// returned.
ui::Element connection_error(const state::AppState& s) {
  return div({cls("welcome")},
             div({cls("welcome-inner")},
                 p({style("color: var(--red);"), role("alert")}, "Could not connect to server."),
                 p({style("color: var(--text-muted); font-size: 0.85rem;")},
                   "Check that the server is running and try again."),
                 button({cls("primary-btn"), on_click([s](ui::Event&) {
                           // Read at the click, not at the render, so Retry acts on the server
                           // that is open at that moment. peek() is enough here: a handler has
                           // nothing to subscribe.
                           const auto open = s->server.active_server.peek();
                           if (!open) return;
                           // The old connection goes first, so that sync_connections works on a
                           // state that no longer holds it.
                           session::drop_connection(s, *open);
                           session::sync_connections(s);
                         })},
                        "Retry")));
}

}  // namespace

// Must call the same hooks in the same order at each render, so new hooks belong above the page
// part, outside any branch. Below them the function only reads signals and builds elements; work
// that changes state sits in the effect and the event handlers.
ui::Element App(const AppProps& props) {
  const std::shared_ptr<const Shell> shell = props.shell;
  // The hooks below keep their order at every render (a hook is found by its
  // place), so none sits behind a condition. The page scripts:
  use_page_script_asset(kPageScripts[0]);
  use_page_script_asset(kPageScripts[1]);
  use_page_script_asset(kPageScripts[2]);
  use_page_script_asset(kPageScripts[3]);

  // The state, for the whole tree.
  const state::AppState s = props.state;
  // Given out before any child is built. TitleBar, ResizeHandles and ReconnectIndicator are
  // created below without props, so context is the way App can hand them something.
  ui::provide_context(s);
  ui::provide_context(shell->controls);
  // The push-to-talk key held anywhere in the window.
  components::voice::use_push_to_talk_key(s);

  // The channel column's drag and the own avatar's tint.
  auto drag = ui::use_signal([] { return std::optional<float>{}; });
  // The memo stands between the sign-in and the effect below: a sign-in that changes but yields
  // the same avatar URL does not start another tint lookup. Signed out, it gives no URL, which
  // clears the tint.
  auto avatar_url = ui::use_memo([s]() -> std::optional<std::string> {
    auto auth = s->server.current_auth();
    return auth ? s->user_avatar_url(auth->user_id) : std::nullopt;
  });
  auto tint = ui::use_signal([] { return std::optional<std::string>{}; });
  // Reading the memo inside the effect subscribes the effect to it, so a lookup starts at the
  // first run and again at each new URL. The lookup has to be spawned, as an effect cannot
  // co_await.
  ui::use_effect([avatar_url, tint] { ui::spawn(look_up_tint(avatar_url.get(), tint)); });

  // ---- the page ----
  const bool hub = s->dm.hub_open.get();
  const ConnStatus status = s->server.conn_status();
  // Reconnecting counts as live: a short loss of the connection keeps the channels and the voice
  // cards in place and only adds the indicator, instead of replacing the page with the connecting
  // screen.
  const bool live = status == ConnStatus::Connected || status == ConnStatus::Reconnecting;
  const auto notice = s->desktop.notice.get();
  const auto failed_saves = s->desktop.failed_saves.get();
  const auto theme = s->prefs.theme.get();
  const auto attrs = page::theme_attrs(theme, s->prefs.custom_theme.get(), s->prefs.custom_fancy_theme.get(),
                                       s->prefs.saved_themes.get());
  const auto update = s->desktop.update_state.get();
  const bool dismissed = s->desktop.update_dismissed.get();
  // A drag in progress wins over the saved width. With 240 saved and no drag the column is 240 px
  // wide; while the drag signal holds 300 it is 300, and the preference need not be written at
  // each mouse move.
  const float width = drag.get().value_or(s->prefs.channel_width.get());
  const auto card_tint = tint.get();

  ui::Element main_area;
  // The order of the cases matters. The hub covers the main area whatever the connection does, so
  // direct messages stay open while a server is down. The error needs an open server; with none
  // open, the welcome page is drawn instead.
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

  // Stamps the time of the last mouse move or key press, which check_away falls back on when no
  // idle time can be measured. App never reads this signal itself, so the many writes do not
  // redraw the page.
  const auto mark_active = [last = s->presence.last_activity](ui::Event&) { last.set(rt::clock()->now()); };
  return fragment(
      ui::component(page::FontStyles, s),
      div({cls("app"), attr("data-theme", theme), attrs.glass ? attr("data-glass", "true") : ui::html::Prop{},
           attrs.style ? style(*attrs.style) : ui::html::Prop{},
           on_contextmenu([](ui::Event& e) { e.prevent_default(); }),
           on_dragstart([](ui::Event& e) { e.prevent_default(); }), passive(on_mousemove(mark_active)),
           passive(on_keydown(mark_active)),
           // Its first size comes with the window's first frame: what waited
           // for the start to be on screen may go then.
           on_resize([s](ui::Event&) { s->streams.want_hw_report(); })},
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
                             // The voice cards and the user card stay under the hub's sidebar too,
                             // as long as the server is live.
                             return fragment(ui::component(components::voice::ListenCard, s),
                                             ui::component(components::voice::VoiceStatusCard, s),
                                             ui::component(components::rail::UserCard, s),
                                             ui::when(!hub, [&] {
                                               // The one card that depends on the hub: it is left
                                               // out while the hub is open.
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
                         // The dereference relies on the condition above: the lambda is to run
                         // only when update holds a value.
                         return ui::component(page::UpdateBanner, page::UpdateBannerProps{*update, s});
                       }),
              ui::when(notice.has_value() || !failed_saves.empty(), [&] {
                // One line each: the notice, then every file whose saves fail.
                std::vector<ui::Element> lines;
                if (notice) lines.push_back(div(span(*notice)));
                // The saves come after the notice and do not need one: a notice with two failing
                // files makes three lines, and two failing files alone make two.
                for (const auto& failed : failed_saves)
                  lines.push_back(div({cls("toast-failed-save")}, span(failed.sentence)));
                // It hangs beside the channel column, whose width it is told.
                return div(
                    {cls("toast-error"), style(fmt::format("--channel-width: {}px;", page::shortest(width)))},
                    div({role("alert")}, std::move(lines)),
                    button({on_click([n = s->desktop.notice, f = s->desktop.failed_saves](ui::Event&) {
                             // One click empties both sources of the toast, so its condition turns
                             // false and the next render leaves it out. The handler captures just
                             // the two signals, not the whole state.
                             n.set(std::nullopt);
                             f.set({});
                           })},
                           components::common::line_icon("x", 16)));
              }))));
}

}  // namespace kestrune::app
