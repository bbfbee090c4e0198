/*
 * Draws the server rail and owns the signals that its buttons, menu, popover and dialogs share.
 * ServerRail reads the state's maps once into a RailView, and server_group turns each saved server
 * into a button with its status dot and badges. The buttons' handlers only write signals or call
 * into the state; the components at the end of the rail watch those signals and draw themselves.
 * Hovering therefore redraws the tooltip or the voice card, not the whole rail. An effect also
 * passes pending join links on to the sign-in flow.
 */
#include "components/rail/server_rail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "base/assets.hpp"
#include "base/base64.hpp"
#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/rail/rail_overlays.hpp"
#include "components/rail/voice_activity_card.hpp"
#include "desktop/app_id.hpp"
#include "session/server_connection.hpp"
#include "state/app_state.hpp"
#include "tls/trust.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page_listeners.hpp"

namespace kestrune::components::rail {

using namespace ui::html;
using state::ConnStatus;

namespace {

// The window icon made small enough for the rail, as a data URL; empty when
// it cannot be decoded or encoded.
std::string make_dm_logo() {
  const auto icon = base::assets::find(desktop::kIconAsset);
  if (!icon) return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Closing is part of loading: the loader takes the end of the data only then, and a truncated
  // image can still fail there.
  const bool loaded = gdk_pixbuf_loader_write(loader, icon->bytes.data(), icon->bytes.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
  // The pixbuf belongs to the loader. It is not released here, and the loader must stay alive
  // until the scaling is done.
  GdkPixbuf* decoded = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // After a failed write the loader has not been closed yet, and gdk-pixbuf wants that before the
  // last reference goes.
  if (!loaded) gdk_pixbuf_loader_close(loader, nullptr);
  std::string out;
  if (decoded) {
    const int w = gdk_pixbuf_get_width(decoded);
    const int h = gdk_pixbuf_get_height(decoded);
    // Fits the icon into 96 by 96 with its proportions kept, and never enlarges it: 256 by 128
    // gives a scale of 0.375 and so 96 by 48.
    const double scale = std::min({96.0 / w, 96.0 / h, 1.0});
    // A very flat or narrow icon could round to 0, which is no valid size for the scaler.
    const int sw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int sh = std::max(1, static_cast<int>(std::lround(h * scale)));
    if (GdkPixbuf* small = gdk_pixbuf_scale_simple(decoded, sw, sh, GDK_INTERP_BILINEAR)) {
      gchar* buffer = nullptr;
      gsize size = 0;
      if (gdk_pixbuf_save_to_buffer(small, &buffer, &size, "png", nullptr, nullptr))
        out = "data:image/png;base64," +
              base::base64::encode(std::string_view(reinterpret_cast<const char*>(buffer), size));
      // The buffer is GLib's and must be freed with g_free, which also accepts the null left by a
      // failed save.
      g_free(buffer);
      g_object_unref(small);
    }
  }
  g_object_unref(loader);
  return out;
}

// Made at the first call and kept for the life of the process, an empty result included, so that
// redrawing the rail does not decode the icon again.
const std::string& dm_logo() {
  static const std::string logo = make_dm_logo();
  return logo;
}

// The server connection's own status wins; the link status only fills in when there is none, with
// Disconnected shown as Failed. No value means that neither map tells a state.
std::optional<ConnStatus> status_of(const std::map<std::string, ConnStatus>& statuses,
                                    const std::map<std::string, state::LinkStatus>& links,
                                    const std::string& address) {
  if (auto it = statuses.find(address); it != statuses.end()) return it->second;
  if (auto it = links.find(address); it != links.end()) {
    switch (it->second) {
      case state::LinkStatus::Connecting:
        return ConnStatus::Connecting;
      case state::LinkStatus::Connected:
        return ConnStatus::Connected;
      case state::LinkStatus::Disconnected:
        return ConnStatus::Failed;
      default:
        break;
    }
  }
  return std::nullopt;
}

bool has_voice_activity(const std::map<std::string, state::server_activity::ServerActivity>& all,
                        const std::string& address) {
  const auto it = all.find(address);
  if (it == all.end()) return false;
  // Somebody counts only if the channel they are in is among the record's voice channels; an entry
  // that points to another channel is passed over.
  return std::ranges::any_of(it->second.in_voice, [&](const auto& member) {
    return it->second.voice_channels.contains(member.second);
  });
}

// The states counted in the number on the transfers button, waiting ones included. A transfer in
// another state no longer adds to it.
bool transfer_running(const transfer::Transfer& t) {
  using transfer::State;
  const State s = t.status.state;
  return s == State::Offered || s == State::Waiting || s == State::Connecting || s == State::Active;
}

// The hovered rail button: a fixed button by its label, or a server by its
// address (its text is worked out at each drawing, so a new ping shows).
struct RailTip {
  std::string key;
  // Tells how to read the key: as the text itself, or as an address that RailTooltip looks up.
  bool server = false;
  double top = 0;  // client y of the button's middle
  bool operator==(const RailTip&) const = default;
};

// A server's dot class and the state its tooltip tells.
struct ServerLook {
  // Always the base class; look_of appends one modifier to it, or none when there is no status.
  std::string dot = "server-status-dot";
  std::string status_text;
};

ServerLook look_of(const state::AppState& s, const std::optional<ConnStatus>& status, bool sleeping,
                   const std::string& a) {
  ServerLook look;
  // Also guards the dereference in the switch. A server that is neither connected nor asleep keeps
  // an empty text, and its tooltip is then the address alone.
  if (!status || *status == ConnStatus::NoStatus) {
    if (sleeping) look.status_text = "Sleeping";
    return look;
  }
  switch (*status) {
    case ConnStatus::Connecting:
      look.dot += " connecting";
      look.status_text = "Connecting…";
      break;
    case ConnStatus::Connected:
      look.dot += " connected";
      // Until a ping has been measured, the text leaves out the number but still carries the
      // encryption note.
      if (const auto ping = s->server.ping_ms(a))
        look.status_text = fmt::format("Connected · {} ms ping{}", *ping, encryption_note(a));
      else
        look.status_text = "Connected" + encryption_note(a);
      break;
    case ConnStatus::Failed:
      look.dot += " failed";
      look.status_text = "Offline";
      break;
    case ConnStatus::Reconnecting:
      look.dot += " reconnecting";
      look.status_text = "Reconnecting…";
      break;
    // Handled above; listed so that the switch names this value too.
    case ConnStatus::NoStatus:
      break;
  }
  return look;
}

// The line break matters: TipBox shows the first line as the title and the rest below it. The same
// text serves as the button's aria-label.
std::string label_of(const std::string& address, const ServerLook& look) {
  return look.status_text.empty() ? address : address + "\n" + look.status_text;
}

// Where a hovered button's tooltip stands: beside the middle of the
// 48-pixel button whose wrap (or itself) the pointer entered.
double tip_top(const ui::Event& e) { return e.client_y() - e.element_y() + 24; }

ui::html::Prop tip_on_enter(const ui::Signal<std::optional<RailTip>>& tip, std::string key, bool server) {
  // The key is copied at each entry and not moved out, because the handler runs again whenever the
  // pointer returns.
  return on_mouseenter([tip, key = std::move(key), server](ui::Event& e) {
    tip.set(RailTip{key, server, tip_top(e)});
  });
}

// What one rail render read, handed by reference to every server button:
// the state's own maps, none of them copied for a button.
struct RailView {
  // References into the state, good only while the rail is being drawn. Event handlers run later,
  // so they must capture copies of what they need and never the view.
  const std::map<std::string, ConnStatus>& statuses;
  const std::map<std::string, state::LinkStatus>& links;
  const std::map<std::string, state::ServerUnread>& unread;
  const std::set<std::string>& in_voice;  // the servers with somebody in voice
  const std::map<std::string, bool>& has_avatar;
  const std::map<std::string, std::uint64_t>& avatar_versions;
  const std::set<std::string>& broken_pictures;
  const std::optional<std::string>& active;
  bool hub_open = false;
};

// One server's button with its dot and badges.
ui::Element server_group(const state::AppState& s, const RailLocals& local,
                         const ui::Signal<std::optional<RailTip>>& tip, const models::ServerEntry& entry,
                         const RailView& view) {
  const std::string& a = entry.address;
  const auto& statuses = view.statuses;
  const auto& unread = view.unread;
  const bool hub_open = view.hub_open;
  const auto status = status_of(statuses, view.links, a);
  // The asleep setting alone is not enough: once the server has an entry among the connection
  // statuses, it is drawn like any other.
  const bool sleeping = entry.asleep && !statuses.contains(a);
  const bool voice = view.in_voice.contains(a);
  // With no active server the optional is empty and equals no address.
  const bool is_open = view.active == a;
  const ServerLook look = look_of(s, status, sleeping, a);

  // While the hub is open its own button is the active one, so the open server loses the mark.
  const std::string button_class = is_open && !hub_open ? "server-btn active"
                                   : sleeping           ? "server-btn asleep"
                                                        : "server-btn";

  ui::Element badge = ui::none();
  bool badged = false;
  // The open server gets no badge. For the others mentions go before plain unread channels: 3
  // mentions and 5 unread channels show "3", while unread channels alone show a badge without a
  // number.
  if (!is_open) {
    const auto u = unread.find(a);
    const std::uint32_t mentions = u == unread.end() ? 0 : u->second.mentions;
    const bool channels = u != unread.end() && !u->second.channels.empty();
    if (mentions > 0) {
      badge = div({cls("rail-mention-badge")}, std::to_string(mentions));
      badged = true;
    } else if (channels) {
      badge = div({cls("rail-unread-badge")});
      badged = true;
    }
  }

  ui::Element picture = ui::none();
  if (auto it = view.has_avatar.find(a); it != view.has_avatar.end() && it->second) {
    const auto& versions = view.avatar_versions;
    // The version is part of the URL, so a changed picture has a new URL that is neither cached
    // nor marked as broken. A server without a known version uses 0.
    const auto v = versions.find(a);
    const std::string url = api::media_proxy::media_url(
        a, "/api/v1/settings/avatar?v=" + std::to_string(v == versions.end() ? 0 : v->second));
    // A picture that cannot be loaded (the server is gone) shows the initial
    // rather than an empty circle; a new version is tried again.
    if (!view.broken_pictures.contains(url))
      picture = img(
          {cls("server-btn-avatar"), src(url), on_error([broken = local.broken_pictures, url](ui::Event&) {
             // Inserting the URL changes a signal the rail has read, so the rail draws again and
             // this button falls back to the initial.
             broken.update([&](auto& urls) { urls.insert(url); });
           })});
  }
  // Covers both a server without a picture and one whose picture failed.
  if (picture.kind == ui::Element::Kind::empty) picture = ui::text(server_initial(a));

  // Over a server with voice activity the hover card takes the tooltip's place.
  return div({cls("server-btn-wrap"), on_mouseenter([hover = local.voice_hover, tip, a, voice](ui::Event& e) {
                if (voice)
                  hover.set(std::pair{a, e.client_y()});
                else
                  tip.set(RailTip{a, true, tip_top(e)});
              }),
              on_mouseleave([hover = local.voice_hover, tip](ui::Event&) {
                // Both are cleared, since voice activity may have begun or ended since the pointer
                // entered, and the handler cannot tell which one was set.
                hover.set(std::nullopt);
                tip.set(std::nullopt);
              })},
             button({cls(button_class), attr("aria-label", label_of(a, look)),
                     on_click([s, a, tip, signed_in = entry.auth.has_value(),
                               signin = local.signin_address](ui::Event&) {
                       // The pointer is still over the button after a click, so no leave event
                       // would take the tooltip away.
                       tip.set(std::nullopt);
                       if (signed_in) {
                         s->dm.close_hub();
                         session::select_server(s, a);
                       } else {
                         // Only the address is set, for a plain sign-in: the code and the name
                         // were emptied when the last dialog closed.
                         signin.set(a);
                       }
                     }),
                     on_contextmenu([menu = local.server_menu, tip, a](ui::Event& e) {
                       // Suppresses the page's own context menu, which would open over this one.
                       e.prevent_default();
                       tip.set(std::nullopt);
                       // The position is the pointer's, in client coordinates, and ServerMenu uses
                       // it as its left and top.
                       menu.set(std::tuple{a, e.client_x(), e.client_y()});
                     })},
                    std::move(picture)),
             div({cls(look.dot)}), std::move(badge),
             voice ? div({cls(badged ? "rail-voice-badge left" : "rail-voice-badge")},
                         common::line_icon("speaker", 10))
                   : ui::none())
      .with_key(a);
}

struct RailTipProps {
  state::AppState state;
  ui::Signal<std::optional<RailTip>> tip;
  bool operator==(const RailTipProps&) const = default;
};

struct TipBoxProps {
  // Lines separated by line breaks, the first being the title.
  std::string text;
  double top = 0;
  ui::Signal<std::optional<RailTip>> tip;
  bool operator==(const TipBoxProps&) const = default;
};

// Drawn in the page rather than left to the toolkit, whose tooltip windows
// cover the next button, show up empty before the text arrives and can
// outlive the page's layout (a maximised window).
ui::Element TipBox(const TipBoxProps& p) {
  // The window changing under a still pointer sends no leave: the button moved.
  const auto hide = [tip = p.tip](ui::Event&) { tip.set(std::nullopt); };
  ui::use_window_listener(passive(on_resize(hide)));
  // The pointer may be elsewhere by the time the window gets the focus back.
  ui::use_window_listener(passive(on_blur(hide)));
  std::vector<ui::Element> lines;
  std::string_view rest = p.text;
  // The test of first gives even an empty text its title line. "a\nb" becomes the title "a" and
  // the line "b", and a line break at the very end adds no empty line.
  for (bool first = true; !rest.empty() || first; first = false) {
    const auto cut = rest.find('\n');
    const std::string line(rest.substr(0, cut));
    lines.push_back(div({cls(first ? "rail-tooltip-title" : "rail-tooltip-line")}, line));
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  }
  return div({cls("rail-tooltip"), role("tooltip"), style(fmt::format("top: {}px;", p.top))},
             std::move(lines));
}

ui::Element RailTooltip(const RailTipProps& p) {
  const auto tip = p.tip.get();
  // Hovering a fixed button needs no lookup: its key is already the text.
  if (!tip) return ui::none();
  std::string text = tip->key;
  if (tip->server) {
    const auto& s = p.state;
    const auto& servers = s->server.servers.read();
    const auto entry = std::ranges::find(servers, tip->key, &models::ServerEntry::address);
    // The server may have been removed while the pointer rested on it. Voice activity may also
    // have begun since the tip was set, and then the tooltip gives way.
    if (entry == servers.end() || has_voice_activity(s->server.server_activity.read(), entry->address))
      return ui::none();
    const auto& statuses = s->server.conn_statuses.read();
    const bool sleeping = entry->asleep && !statuses.contains(entry->address);
    // Built by the same helpers as the button, so that the tooltip and the aria-label agree, but
    // from the state as it is now.
    text = label_of(entry->address, look_of(s, status_of(statuses, s->dm.link_status.read(), entry->address),
                                            sleeping, entry->address));
  }
  return ui::component(TipBox, TipBoxProps{std::move(text), tip->top, p.tip});
}

// The hover card; its own component so that hovering redraws only the card.
ui::Element VoiceCardHost(const RailOverlaysProps& p) {
  const auto hover = p.local.voice_hover.get();
  // The signal holds the server's address and the client y at which the pointer entered.
  if (!hover) return ui::none();
  return ui::component(VoiceActivityCard, VoiceActivityCardProps{hover->first, p.state, hover->second});
}

}  // namespace

// Takes the last dot-separated part of the host, without the port: "chat.example.org:8443" gives
// "org" and so "O". Where that yields no initial, "S" stands in.
std::string server_initial(std::string_view address) {
  const std::string_view host = address.substr(0, address.find(':'));
  const auto dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  const std::string initial = common::upper_initial(last);
  return initial.empty() ? "S" : initial;
}

// The two notes join the status text differently: the warning continues its line, while the
// fingerprint starts with a line break and becomes a tooltip line of its own. Plain HTTP is tested
// first, so a pin is not shown for such a server.
std::string encryption_note(const std::string& address) {
  if (tls::is_plain_http(address)) return " · ⚠ not encrypted (the server needs updating)";
  if (const auto pin = tls::pinned_fingerprint(address)) return "\nCertificate: " + *pin;
  return {};
}

ui::Element ServerRail(const state::AppState& s) {
  // Filled by position, in the order of RailLocals' fields, so a new field needs its signal at the
  // same place here. Braced initialisers run from left to right, which keeps the order of the
  // hooks fixed.
  const RailLocals local{
      ui::use_signal(std::optional<double>{}),
      ui::use_signal(std::string{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::optional<std::tuple<std::string, double, double>>{}),
      ui::use_signal(std::optional<std::pair<std::string, double>>{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::set<std::string>{}),
  };
  // Only handed on here and never read, or each hover would redraw every button.
  auto tip = ui::use_signal(std::optional<RailTip>{});
  // Join links typed here or arriving from outside (command line, second launch).
  ui::use_effect([s, local] { take_join_link(s, local); });

  // Presence pushes rewrite the activity records many times a second; of
  // them the rail shows only which servers have somebody in voice, so it
  // renders again when that changes, not at every push.
  const auto in_voice = ui::use_memo([s] {
    std::set<std::string> out;
    const auto& all = s->server.server_activity.read();
    for (const auto& [address, record] : all)
      if (has_voice_activity(all, address)) out.insert(address);
    return out;
  });

  // One reading of each map for every button of this drawing.
  const auto& servers = s->server.servers.read();
  const bool hub_open = s->dm.hub_open.get();
  const RailView view{.statuses = s->server.conn_statuses.read(),
                      .links = s->dm.link_status.read(),
                      .unread = s->server.server_unread.read(),
                      .in_voice = in_voice.read(),
                      .has_avatar = s->server.server_has_avatar.read(),
                      .avatar_versions = s->server.server_avatar_versions.read(),
                      .broken_pictures = local.broken_pictures.read(),
                      .active = s->server.active_server.read(),
                      .hub_open = hub_open};
  // Unlike a server's badge, this one does not depend on what is open.
  const bool dm_unread = !s->dm.unread.read().empty();
  const bool transfers_open = s->transfers.panel_open.get();
  const auto running = std::ranges::count_if(s->transfers.rows.read(), transfer_running);

  std::vector<ui::Element> groups;
  groups.reserve(servers.size());
  for (const auto& entry : servers) groups.push_back(server_group(s, local, tip, entry, view));

  // Shared by the three fixed buttons; server buttons have their own, which also closes the voice
  // card.
  const auto leave = on_mouseleave([tip](ui::Event&) { tip.set(std::nullopt); });
  // Scrolling moves the buttons under a still pointer, so it hides the tooltip. The overlays come
  // after the scroll area and not inside it, so they are no part of the scrolled content.
  return div(
      {cls("server-rail")},
      div({cls("rail-scroll"), passive(on_scroll([tip](ui::Event&) { tip.set(std::nullopt); }))},
          div({cls("server-btn-wrap")},
              button({cls(hub_open ? "server-btn dm-hub-btn active" : "server-btn dm-hub-btn"),
                      attr("aria-label", "Direct Messages"), tip_on_enter(tip, "Direct Messages", false),
                      leave, on_click([s, tip](ui::Event&) {
                        tip.set(std::nullopt);
                        s->dm.open_hub();
                      })},
                     img({cls("server-btn-avatar"), src(dm_logo())})),
              dm_unread ? div({cls("rail-unread-badge")}) : ui::none()),
          div({cls("server-btn-wrap")},
              button({cls(transfers_open ? "server-btn transfers-btn active" : "server-btn transfers-btn"),
                      attr("aria-label", "File transfers"), tip_on_enter(tip, "File transfers", false), leave,
                      on_click([s, tip](ui::Event&) {
                        tip.set(std::nullopt);
                        s->transfers.show_panel(true);
                      })},
                     common::line_icon("folder-down", 20)),
              running > 0 ? div({cls("rail-mention-badge transfers-badge")}, std::to_string(running))
                          : ui::none()),
          div({cls("rail-separator")}), std::move(groups),
          button({cls("server-btn add-btn"), attr("aria-label", "Add server"),
                  tip_on_enter(tip, "Add server", false), leave,
                  on_click([y = local.add_popover_y, tip](ui::Event& e) {
                    tip.set(std::nullopt);
                    // This value alone opens the popover, which places itself relative to it.
                    y.set(e.client_y());
                  })},
                 common::line_icon("plus", 20))),
      ui::component(RailTooltip, RailTipProps{s, tip}),
      ui::component(VoiceCardHost, RailOverlaysProps{s, local}),
      ui::component(AddServerPopover, RailOverlaysProps{s, local}),
      ui::component(SignInDialogs, RailOverlaysProps{s, local}),
      ui::component(ServerMenu, RailOverlaysProps{s, local}));
}

}  // namespace kestrune::components::rail
