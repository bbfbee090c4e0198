/*
 * Renders the channel column: the server name, the add button, the virtual list of channels and
 * categories, and the menus and forms over it. Each render gathers the app state and the user's
 * rights into one PanelView, which the row and form builders draw from. Their handlers talk to
 * each other through the PanelValues signals. A drag runs from a noted press, through the list's
 * move handler, to the release on a row, a header or the list, and the column and the window clear
 * whatever is left.
 */
#include "components/channels/channel_panel.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/common/skeletons.hpp"
#include "components/settings/server_settings.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "components/channels/list_rows.hpp"
#include "components/channels/panel_parts.hpp"
#include "components/channels/panel_values.hpp"
#include "components/channels/reorder.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/page_listeners.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::channels {

using namespace ui::html;

// The entries are matched to the fields of PanelValues by place alone. Several neighbours have the
// same type, such as the two string signals in a row after the text kind and its flag, so a
// swapped pair would still compile and mix up two values. A new field needs its entry at the same
// place, and none of these calls may become conditional.
PanelValues use_panel_values() {
  // Braced initialisation runs in order, so every render looks the values up
  // in the order the first one created them.
  return PanelValues{
      ui::use_signal(false),
      ui::use_signal(std::set<std::string>{}),
      ui::use_signal(std::optional<AddPanel>{}),
      ui::use_signal(std::string{}),
      ui::use_signal(std::string("text")),
      ui::use_signal(false),
      ui::use_signal(std::string{}),
      ui::use_signal(std::string{}),
      ui::use_signal(std::optional<ContextMenu>{}),
      ui::use_signal(std::optional<Anchored>{}),
      common::use_draft_field<std::string>(),
      common::use_draft_field<std::optional<std::string>>(),
      common::use_draft_field<bool>(),
      common::use_draft_field<std::string>(),
      ui::use_signal(std::optional<models::ChannelAccess>{}),
      ui::use_signal(std::string{}),
      ui::use_signal(std::optional<Anchored>{}),
      common::use_draft_field<std::string>(),
      ui::use_signal(std::optional<Anchored>{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::optional<DropTarget>{}),
      ui::use_signal(std::optional<Anchored>{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::optional<CategoryDropTarget>{}),
      ui::use_signal(std::optional<MemberPress>{}),
      ui::use_signal(std::optional<MemberDrag>{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(false),
      ui::use_signal(false),
      ui::use_signal(std::uint64_t{0}),
  };
}

// Places a popover at a pointer position in pixels: 12.5 and 48.5 give "left: 12.5px; top:
// 48.5px;".
std::string anchor_style(double x, double y) { return fmt::format("left: {}px; top: {}px;", x, y); }

namespace {

// The estimate of a row's height for the rows not rendered: a channel's line
// with the list's gap (a header stands a little taller, a voice member lower).
constexpr double kRowHeight = 32;

// Ends every press and drag: a release anywhere, or the pointer leaving the
// window, must never leave a drag armed for a later click.
void end_drags(const PanelValues& v) {
  // Applies no move, so a drag still set when this runs is simply cancelled. A new press, drag or
  // drop signal belongs in this list as well.
  ui::clear_signals(v.channel_press, v.dragging_channel, v.channel_drop, v.category_press,
                    v.dragging_category, v.category_drop, v.member_press, v.member_drag, v.member_drop);
}

}  // namespace

// Hooks are called here at the top level, outside the conditional parts, so that each render meets
// them in the same order. The row builder and the key function refer to locals of this render, the
// view and the rows, which therefore have to describe the same lists.
ui::Element ChannelPanel(const state::AppState& state) {
  const auto& s = *state;
  // The members in voice, kept by the members' records: a change of a
  // member who is not in voice renders no panel.
  const auto voice_members = s.members.voice_members();
  PanelView view{.state = state,
                 .v = use_panel_values(),
                 .channels = s.chat.channels.read(),
                 .categories = s.chat.categories.read(),
                 .unread_channels = s.chat.unread_channels.read(),
                 .channel_mentions = s.chat.channel_mentions.read(),
                 .voice_active_since = s.voice.voice_active_since.read(),
                 .active_channel = s.chat.active_channel.get(),
                 .voice_channel = s.voice.voice_channel.get(),
                 .speaking_users = s.voice.speaking_users.get(),
                 .video_producers = s.streams.video_producers.get(),
                 .voice_members = *voice_members};
  const std::string server_name = s.server.server_name.get();
  const auto active_server = s.server.active_server.get();
  const auto auth = s.server.current_auth();
  // Without a signed-in user the id stays empty and is_admin below is false, so the rights are
  // then asked of the members state.
  view.own_user_id = auth ? auth->user_id : std::string{};
  // True only once a drag has begun; a press that has not moved far enough does not count. The
  // category headers pass it on with their release handlers.
  view.dragging = view.v.dragging_channel.get() || view.v.dragging_category.get() || view.v.member_drag.get();
  const bool is_admin = auth && auth->role == "admin";
  bool can_open_server_settings = is_admin;
  // An admin gets every right used here without a lookup. Anyone else is asked for each one, and
  // any one of four permissions opens the settings: a member who holds only ManageEmojis gets the
  // settings button but no add button.
  if (!is_admin) {
    using models::Permission;
    const auto& members = s.members;
    view.can_manage_channels = members.holds(Permission::ManageChannels);
    view.can_move_members = members.holds(Permission::MoveMembers);
    can_open_server_settings =
        members.holds(Permission::ManageRoles) || members.holds(Permission::ManageMembers) ||
        members.holds(Permission::ManageEmojis) || members.holds(Permission::ManageStickers);
  } else {
    view.can_manage_channels = true;
    view.can_move_members = true;
  }
  // Falls back step by step: an empty name with active server "home" shows "home", and with no
  // active server it shows "No Server".
  const std::string display_name = !server_name.empty() ? server_name
                                   : active_server      ? *active_server
                                                        : "No Server";
  const PanelValues& v = view.v;
  // These four are the same ones that close_overlays clears. An overlay counted here but not
  // cleared there would keep the backdrop up after a click on it.
  const bool any_overlay_open =
      v.add_panel.get() || v.context_menu.get() || v.editing_channel.get() || v.editing_category.get();

  // Without the right to any settings the name is plain text, with no caret and nothing to click.
  ui::Element title_el =
      can_open_server_settings
          ? button({cls("server-name-btn panel-header-name"), title("Server Settings"), opens_modal(),
                    on_click([open = v.show_server_settings](ui::Event&) { open.set(true); })},
                   span({common::isolated_name()}, display_name),
                   span({cls("server-name-caret")}, common::line_icon("chevron-down", 14)))
          : span({cls("server-name panel-header-name"), common::isolated_name()}, display_name);

  ui::Element add_btn = ui::when(view.can_manage_channels, [&] {
    return button(
        {cls("add-channel-btn"), title("Add channel or category"), on_click([v](ui::Event& e) {
           // Emptied before the popover opens, so that text, a kind or an error left from the last
           // time does not show up again.
           v.add_name.set("");
           v.add_kind.set("text");
           v.add_private.set(false);
           v.add_description.set("");
           v.add_error.set("");
           // Opens on the menu with no category chosen, whereas a category's own add button goes
           // straight to the channel form with its id.
           v.add_panel.set(AddPanel{AddPanel::Kind::Menu, std::nullopt, e.client_x(), e.client_y()});
         })},
        common::line_icon("plus", 18));
  });

  // Made on every render, also when no backdrop is shown, because a hook inside the condition
  // below would change the order of the hooks.
  auto close_overlays = ui::use_callback([v] {
    v.add_panel.set(std::nullopt);
    v.context_menu.set(std::nullopt);
    v.editing_channel.set(std::nullopt);
    v.editing_category.set(std::nullopt);
  });
  ui::Element backdrop = ui::when(any_overlay_open, [&] {
    return ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{state, close_overlays, true});
  });
  // Only the window's own close (button, Escape, backdrop) clears the flag.
  auto close_settings = ui::use_callback([open = v.show_server_settings] { open.set(false); });
  // Kept apart from the overlays above: its flag is not part of any_overlay_open, so opening the
  // settings does not bring up this backdrop.
  ui::Element server_settings = ui::when(v.show_server_settings.get(), [&] {
    return ui::component(settings::ServerSettings, settings::ServerSettingsProps{state, close_settings});
  });

  std::vector<ui::Element> empty_state;
  // Needs both lists empty, since a server with categories but no channels still has headers to
  // show.
  if (view.channels.empty() && view.categories.empty()) {
    // Tells a server that has no channels from one whose data has not arrived, which gets the
    // skeleton.
    if (s.server.server_data_loaded.get()) {
      empty_state.push_back(div({cls("empty-hint")}, "No channels"));
    } else {
      empty_state.push_back(ui::component(common::ListSkeleton, common::ListSkeletonProps{6, false}));
    }
  }

  // Only the rows in and near the view are built: a server may hold
  // thousands of channels.
  const auto rows = list_rows(view.channels, view.categories, v.collapsed_categories.get());
  // Keys come from the row's channel or category, not from its number, so that folding a category
  // above does not give the rows below new keys.
  const auto list =
      ui::use_virtual_list({.count = rows.size(), .row_height = kRowHeight},
                           [&](std::size_t i) { return row_key(rows[i], view.channels, view.categories); });
  auto row = [&](std::size_t i) {
    // A row holds only a kind and an index into the view's channels or categories, so it is of use
    // only with the lists it was made from.
    const ListRow& r = rows[i];
    return r.kind == ListRow::Kind::Channel ? channel_row(view, view.channels[r.index])
                                            : category_group(view, view.categories[r.index], i == 0);
  };

  // A release outside the column ends a drag too.
  ui::use_window_listener(passive(on_mouseup([v](ui::Event&) { end_drags(v); })));
  // Taken out as a plain bool so that the menu handler copies it and does not hold on to the view,
  // which ends with this render.
  const bool manage = view.can_manage_channels;
  // A release or leave anywhere in the column ends a drag (the rows and
  // headers act on their own releases first, as the event bubbles here).
  return div(
      {cls("left-panel channel-panel"), passive(on_mouseup([v](ui::Event&) { end_drags(v); })),
       on_mouseleave([v](ui::Event&) { end_drags(v); })},
      div({cls("panel-body channel-panel-body")},
          div({cls("channel-panel-header")}, std::move(title_el), std::move(add_btn)),
          std::move(server_settings), std::move(backdrop),
          list.view(
              {cls("channel-list"), on_contextmenu([v, manage](ui::Event& e) {
                 // Without the right to manage channels the event is left alone, and the browser's
                 // own menu can open. A category header that opens its menu stops the event, so it
                 // does not arrive here as well.
                 if (!manage) return;
                 e.prevent_default();
                 v.context_menu.set(
                     ContextMenu{CtxTarget{CtxTarget::Kind::Panel, {}}, e.client_x(), e.client_y()});
               }),
               on_mousemove([v](ui::Event& e) {
                 const double x = e.client_x(), y = e.client_y();
                 // A press becomes a drag only after the pointer has moved past the threshold from
                 // where it went down, which keeps a click with a slight shake a click. Once the
                 // drag is set, this check skips it on later moves.
                 if (!v.dragging_channel.peek()) {
                   if (auto p = v.channel_press.peek(); p && moved_past_threshold(x, y, p->x, p->y))
                     v.dragging_channel.set(p->id);
                 }
                 // Works for headers because their move handler lets the event through as long as
                 // no category is being dragged.
                 if (!v.dragging_category.peek()) {
                   if (auto p = v.category_press.peek(); p && moved_past_threshold(x, y, p->x, p->y))
                     v.dragging_category.set(p->id);
                 }
                 if (!v.member_drag.peek()) {
                   // The drag also carries the channel the member was pressed in, so the source is
                   // known when the member is dropped.
                   if (auto p = v.member_press.peek(); p && moved_past_threshold(x, y, p->x, p->y))
                     v.member_drag.set(MemberDrag{p->user_id, p->source_channel});
                 }
               }),
               // A release on the list itself: a channel goes last among the
               // uncategorised, a category after all others, a member nowhere.
               passive(on_mouseup([state, v](ui::Event&) {
                 // Cleared even when no drag came of it: a press left behind would turn into a
                 // drag on the next move with no button held.
                 v.channel_press.set(std::nullopt);
                 v.channel_drop.set(std::nullopt);
                 // A header that has taken the channel clears this signal and stops the event, so
                 // one drop is not applied twice. The value is copied before clearing because the
                 // reorder still needs it.
                 if (const auto dragged = v.dragging_channel.peek()) {
                   v.dragging_channel.set(std::nullopt);
                   apply_reorder(state, *dragged, DropTarget{DropTarget::Kind::IntoCategory, std::nullopt});
                 }
                 v.category_press.set(std::nullopt);
                 // The target noted over a header is thrown away: a release on the list itself
                 // always uses the default target below.
                 v.category_drop.set(std::nullopt);
                 if (const auto dragged = v.dragging_category.peek()) {
                   v.dragging_category.set(std::nullopt);
                   apply_category_reorder(state, *dragged, CategoryDropTarget{});
                 }
                 // Writes the three signals only if a member was pressed or dragged, so other
                 // releases leave them alone.
                 if (v.member_press.peek() || v.member_drag.peek()) {
                   v.member_press.set(std::nullopt);
                   v.member_drag.set(std::nullopt);
                   v.member_drop.set(std::nullopt);
                 }
               }))},
              row, std::move(empty_state)),
          add_popover(view), context_menu(view), edit_channel_form(view), edit_category_form(view)));
}

}  // namespace kestrune::components::channels
