/*
 * Builds the context menu at the point stored in the context_menu signal, with items chosen by
 * whether a category, the panel or a channel was clicked. While that signal is empty there is no
 * menu, and the items close it by clearing the signal. Creating and editing just set signals in
 * PanelValues, from which the forms are then drawn. Deleting looks up the open server and its
 * token and spawns a request that runs on after the menu has gone.
 */
#include "api/client.hpp"
#include "components/channels/panel_parts.hpp"
#include "components/common/icons.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::channels {

using namespace ui::html;

namespace {

// Deletes answer nothing: the list changes with the server's push event, and
// a refusal simply leaves the entry where it is.
rt::Task<void> send_delete(std::string address, std::string token, std::string id, bool is_channel) {
  // The strings are passed by value because the coroutine can outlive delete_target; references to
  // its locals would dangle.
  const api::Api api{std::move(address), std::move(token)};
  if (is_channel)
    (void)co_await api.delete_channel(std::move(id));
  else
    (void)co_await api.delete_category(std::move(id));
}

// Without an open server or a sign-in for it, nothing is sent. The address and token are copied
// into the task, so a later switch of server does not redirect the delete.
void delete_target(const state::AppState& state, const std::string& id, bool is_channel) {
  const auto& address = state->server.active_server.peek();
  if (!address) return;
  const auto auth = state->server.auth_for(*address);
  if (!auth) return;
  ui::spawn(send_delete(*address, auth->token, id, is_channel));
}

void set_level(const state::AppState& state, const std::string& id, models::ChannelNotifyLevel level) {
  state->chat.set_notify_level(id, level);
}

// The action is stored in the click handler and runs long after the menu was built, so it must own
// what it uses; the callers therefore capture by value.
ui::Element item(std::string_view icon_name, const std::string& text, bool danger,
                 std::function<void()> act) {
  return button(
      {cls(danger ? "context-item danger" : "context-item"), on_click([act](ui::Event&) { act(); })},
      common::line_icon(icon_name, 14), text);
}

// Opens the new-channel form from a menu, with the menu's resets.
void open_new_channel(const PanelValues& v, std::optional<std::string> category, double x, double y) {
  // The draft signals outlive a single opening of the form, so text or an error left from an
  // earlier one is cleared here.
  v.add_name.set("");
  v.add_kind.set("text");
  v.add_description.set("");
  v.add_error.set("");
  v.add_panel.set(AddPanel{AddPanel::Kind::Channel, std::move(category), x, y});
  v.context_menu.set(std::nullopt);
}

}  // namespace

ui::Element context_menu(const PanelView& view) {
  const auto menu = view.v.context_menu.get();
  if (!menu) return ui::none();
  const PanelValues v = view.v;
  const auto state = view.state;
  const double x = menu->x, y = menu->y;
  const std::string id = menu->target.id;
  auto close = [v] { v.context_menu.set(std::nullopt); };
  std::vector<ui::Element> items;

  switch (menu->target.kind) {
    case CtxTarget::Kind::Category: {
      // A copy, since the handlers outlive the view. It stays empty if the category has
      // disappeared from the list, and Edit then merely closes the menu.
      std::optional<models::Category> found;
      for (const auto& c : view.categories)
        if (c.id == id) {
          found = c;
          break;
        }
      items.push_back(item("plus", "New Channel", false, [v, id, x, y] { open_new_channel(v, id, x, y); }));
      items.push_back(item("pen", "Edit Category", false, [v, found, x, y, close] {
        if (found) {
          // With the edit reset, the form shows the category's current name until the user types.
          v.edit_category_name.reset();
          v.editing_category.set(Anchored{found->id, x, y});
        }
        close();
      }));
      items.push_back(item("trash", "Delete Category", true, [state, id, close] {
        close();
        delete_target(state, id, false);
      }));
      break;
    }
    case CtxTarget::Kind::Panel:
      items.push_back(
          item("hash", "New Channel", false, [v, x, y] { open_new_channel(v, std::nullopt, x, y); }));
      items.push_back(item("folder-plus", "New Category", false, [v, x, y] {
        // The category form shares add_name and add_error with the channel form, so both are
        // cleared; it has no kind or description to reset.
        v.add_name.set("");
        v.add_error.set("");
        v.add_panel.set(AddPanel{AddPanel::Kind::Category, std::nullopt, x, y});
        v.context_menu.set(std::nullopt);
      }));
      break;
    case CtxTarget::Kind::Channel: {
      std::optional<models::Channel> found;
      for (const auto& c : view.channels)
        if (c.id == id) {
          found = c;
          break;
        }
      // Notification levels are offered for text channels that are still in the list.
      const bool text = found && found->kind == "text";
      if (text) {
        using L = models::ChannelNotifyLevel;
        const L current = state->chat.channel_notify_level(id);
        items.push_back(div({cls("context-label")}, "Notifications"));
        const std::pair<L, const char*> levels[] = {
            {L::all, "All messages"}, {L::mentions, "Only @mentions"}, {L::muted, "Mute channel"}};
        for (const auto& [level, label] : levels) {
          const L l = level;
          // The current level gets the check mark in place of its own icon: at mentions, the three
          // entries show bell, check and bell-off.
          const char* idle_icon = l == L::muted ? "bell-off" : "bell";
          items.push_back(item(current == l ? "check" : idle_icon, label, false, [state, id, l, close] {
            set_level(state, id, l);
            close();
          }));
        }
        // The separator is added when management items follow, so the menu never ends with one.
        if (view.can_manage_channels) items.push_back(div({cls("context-sep")}));
      }
      if (view.can_manage_channels) {
        items.push_back(item("pen", "Edit Channel", false, [view_state = state, v, found, x, y, close] {
          // Edit Channel needs the record, so it does nothing but close the menu when the channel
          // was not found; delete works from the id alone.
          if (found) open_edit_channel(view_state, v, *found, x, y);
          close();
        }));
        items.push_back(item("trash", "Delete Channel", true, [state, id, close] {
          close();
          delete_target(state, id, true);
        }));
      }
      break;
    }
  }
  return div({cls("context-menu"), style(anchor_style(x, y))}, std::move(items));
}

}  // namespace kestrune::components::channels
