// The add menu, the add-channel and add-category forms and the edit forms
// (the access editor of a private channel is access_editor.cpp).
#include <algorithm>

#include "api/client.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "components/channels/access_editor.hpp"
#include "components/channels/panel_parts.hpp"
#include "components/common/icons.hpp"
#include "components/common/keep_on_screen.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::channels {

using namespace ui::html;

namespace {

// Shared by the tasks below that report a failed request both here and in the form.
const base::log::Logger log_panel("channel_panel");

// Text made up of whitespace alone becomes empty, which the submit handlers treat as a missing
// name.
std::string trimmed(const std::string& text) { return std::string(base::unicode::trim(text)); }

// The address and token of the open server, when it has a saved sign-in.
std::optional<std::pair<std::string, std::string>> open_server(const state::AppState& state) {
  // The result holds copies, so a running task keeps its address and token whatever happens to the
  // signals. Callers ask for it before they set a busy flag and simply stop when it is empty.
  const auto& address = state->server.active_server.peek();
  if (!address) return std::nullopt;
  auto auth = state->server.auth_for(*address);
  if (!auth) return std::nullopt;
  return std::pair{*address, auth->token};
}

// An empty option value stands for "no category" in both directions: picking the first entry calls
// choose with nullopt, picking a category with id "7" calls it with "7". An empty chosen matches
// no category's id, so the first entry is then the selected one.
ui::Element category_select(const std::vector<models::Category>& categories,
                            const std::optional<std::string>& chosen,
                            std::function<void(std::optional<std::string>)> choose) {
  std::vector<ui::Element> options;
  options.push_back(option({attr("value", ""), selected(!chosen)}, "No Category"));
  for (const auto& c : categories)
    options.push_back(option({attr("value", c.id), selected(chosen == c.id), common::cleaned_text()}, c.name)
                          .with_key(c.id));
  return select({cls("text-input"), value(chosen.value_or("")), on_input([choose](ui::Event& e) {
                   choose(e.value().empty() ? std::nullopt : std::optional<std::string>(e.value()));
                 })},
                std::move(options));
}

// ---- creating ----

rt::Task<void> create_channel(PanelValues v, AddPanel asked, std::string address, std::string token,
                              std::string name, std::string kind, bool is_private, std::string description) {
  const api::Api api{std::move(address), std::move(token)};
  auto made = co_await api.create_channel(std::move(name), std::move(kind), asked.category_id, is_private,
                                          std::move(description));
  // Released before the check below, which may leave early. A flag left set would make submit_add
  // ignore every later click.
  v.add_busy.set(false);
  if (v.add_panel.peek() != asked) co_return;  // the form was closed or moved on meanwhile
  if (made) {
    // Success clears the name and closes the form. On failure neither is touched, so the user's
    // input stays in place next to the message for another try.
    v.add_name.set("");
    v.add_panel.set(std::nullopt);
  } else {
    log_panel.warn("{}", made.error().message());
    v.add_error.set(made.error().message());
  }
}

rt::Task<void> create_category(PanelValues v, AddPanel asked, std::string address, std::string token,
                               std::string name) {
  const api::Api api{std::move(address), std::move(token)};
  auto made = co_await api.create_category(std::move(name));
  // Same order as in create_channel: release the flag first, then drop the result if the form no
  // longer matches the one submitted.
  v.add_busy.set(false);
  if (v.add_panel.peek() != asked) co_return;
  if (made) {
    v.add_name.set("");
    v.add_panel.set(std::nullopt);
  } else {
    log_panel.warn("{}", made.error().message());
    v.add_error.set(made.error().message());
  }
}

// Serves the Create button and the Enter key of both add forms. Every check that can return comes
// before add_busy is set, because only the spawned tasks clear it again; an early return after
// that point would block the form.
void submit_add(const state::AppState& state, const PanelValues& v) {
  if (v.add_busy.peek()) return;
  // This copy goes with the request, and the task compares it with the signal afterwards to tell
  // whether the same form is still open.
  const auto asked = v.add_panel.peek();
  if (!asked) return;
  const std::string name = trimmed(v.add_name.peek());
  if (name.empty()) return;
  const auto server = open_server(state);
  if (!server) return;
  v.add_error.set("");
  v.add_busy.set(true);
  if (asked->kind == AddPanel::Kind::Category) {
    ui::spawn(create_category(v, *asked, server->first, server->second, name));
    return;
  }
  const std::string kind = v.add_kind.peek();
  // A description typed before switching from text to voice is still in its signal; for any kind
  // but text an empty string is sent instead.
  const std::string description = kind == "text" ? trimmed(v.add_description.peek()) : std::string{};
  ui::spawn(create_channel(v, *asked, server->first, server->second, name, kind, v.add_private.peek(),
                           description));
}

// Cancel closes the form but does not stop a running request. Its task still clears add_busy, then
// finds add_panel changed and leaves the rest alone.
ui::Element add_actions(const state::AppState& state, const PanelValues& v) {
  return div(
      {cls("popover-actions")},
      button({cls("primary-btn"), on_click([state, v](ui::Event&) { submit_add(state, v); })}, "Create"),
      button({cls("ghost-btn"), on_click([v](ui::Event&) { v.add_panel.set(std::nullopt); })}, "Cancel"));
}

ui::Element name_field(const Signal<std::string>& field, std::string hint, std::function<void()> on_enter) {
  return input({cls("text-input"), type("text"), placeholder(std::move(hint)), value(field.peek()),
                on_input([field](ui::Event& e) { field.set(e.value()); }),
                on_keydown([on_enter](ui::Event& e) {
                  // on_enter may be an empty std::function, and calling one would throw, hence the
                  // second test.
                  if (e.key() == "Enter" && on_enter) on_enter();
                })});
}

// An empty message yields no element, so setting an error signal to "" is enough to remove the
// line.
ui::Element error_line(const std::string& text) {
  return ui::when(!text.empty(), [&] { return div({cls("error-text")}, text); });
}

// ---- editing ----

rt::Task<void> load_access(PanelValues v, std::uint64_t generation, std::string address, std::string token,
                           std::string channel_id) {
  const api::Api api{std::move(address), std::move(token)};
  auto access = co_await api.channel_access(channel_id);
  // Only the opening that asked may be filled: a late answer for channel A
  // never lands in channel B's form.
  if (v.edit_generation.peek() != generation) co_return;
  if (access) {
    v.edit_access.set(std::move(*access));
  } else {
    // After a failure edit_access stays empty, so Save remains disabled for a private channel and
    // lists that were never loaded cannot be sent.
    log_panel.warn("{}", access.error().message());
    v.edit_error.set(access.error().message());
  }
}

// The form's values as they were when Save was clicked. The task owns them, so typing on or
// opening another channel does not alter a request under way.
struct ChannelEdit {
  std::string id;
  std::string name;
  std::optional<std::string> category;
  bool is_private = false;
  std::string description;
  // Empty until load_access has filled the form. A public channel may be saved without it.
  std::optional<models::ChannelAccess> access;
};

// Saves in up to two requests: the access lists of a private channel first, then the channel
// record. A refused list stops the save before the record is sent; if the record is refused, the
// lists sent before it are not rolled back. The generation ties the outcome to one opening of the
// form, so its message or closing never affects a later one.
rt::Task<void> save_channel(PanelValues v, std::uint64_t generation, std::string address, std::string token,
                            ChannelEdit edit) {
  const api::Api api{std::move(address), std::move(token)};
  // The references stay valid across the awaits because both the lambda and what it captures live
  // in the coroutine's frame. The log gets each failure, the form just those of its own opening.
  auto fail = [&](const std::string& message) {
    log_panel.warn("{}", message);
    if (v.edit_generation.peek() == generation) v.edit_error.set(message);
  };
  // For a public channel the lists are left out and the record is the only request.
  if (edit.is_private && edit.access) {
    auto saved = co_await api.set_channel_access(edit.id, edit.access->role_ids, edit.access->user_ids);
    if (!saved) {
      // Needed on this path too, or the save handler would return at once when the user tries
      // again.
      v.edit_busy.set(false);
      fail(saved.error().message());
      co_return;
    }
  }
  auto updated =
      co_await api.update_channel(edit.id, edit.name, edit.category, edit.is_private, edit.description);
  v.edit_busy.set(false);
  if (!updated) {
    fail(updated.error().message());
    co_return;
  }
  // With a save started at generation 4 and another channel opened since, the counter is 5 and the
  // new form stays open.
  if (v.edit_generation.peek() == generation) v.editing_channel.set(std::nullopt);
}

// The answer is dropped: edit_category_form closes as soon as it has spawned this task.
rt::Task<void> save_category(std::string address, std::string token, std::string id, std::string name) {
  const api::Api api{std::move(address), std::move(token)};
  (void)co_await api.update_category(std::move(id), std::move(name));
}

}  // namespace

// Draws the state held in add_panel: the small menu, the category form or the channel form. Moving
// between them means writing another AddPanel with the same coordinates, so the popover stays
// where it was opened.
ui::Element add_popover(const PanelView& view) {
  const auto open = view.v.add_panel.get();
  if (!open) return ui::none();
  const PanelValues v = view.v;
  const auto state = view.state;
  // A copy that the handlers can capture, so the position and category survive after this view is
  // gone.
  const AddPanel at = *open;
  const std::string pos = anchor_style(at.x, at.y);
  switch (at.kind) {
    // Choosing an entry replaces the menu with the matching form, starting without a category.
    case AddPanel::Kind::Menu:
      return div({cls("context-menu"), style(pos)},
                 button({cls("context-item"), on_click([v, at](ui::Event&) {
                           v.add_panel.set(AddPanel{AddPanel::Kind::Channel, std::nullopt, at.x, at.y});
                         })},
                        common::line_icon("hash", 14), "New Channel"),
                 button({cls("context-item"), on_click([v, at](ui::Event&) {
                           v.add_panel.set(AddPanel{AddPanel::Kind::Category, std::nullopt, at.x, at.y});
                         })},
                        common::line_icon("folder-plus", 14), "New Category"));
    // Enter in the field and the Create button both end in submit_add, which tells the two forms
    // apart by the kind.
    case AddPanel::Kind::Category:
      return div({cls("floating-form"), id("add-category-form"), style(pos),
                  common::keep_on_screen("add-category-form")},
                 name_field(v.add_name, "Category name", [state, v] { submit_add(state, v); }),
                 error_line(v.add_error.get()), add_actions(state, v));
    // Leaves the switch for the channel form, which is built below.
    case AddPanel::Kind::Channel:
      break;
  }
  const std::string kind = v.add_kind.get();
  const bool is_private = v.add_private.get();
  (void)v.add_name.get();
  // The element's id and the string given to keep_on_screen are the same in each form; change them
  // together.
  return div(
      {cls("floating-form"), id("add-channel-form"), style(pos), common::keep_on_screen("add-channel-form")},
      name_field(v.add_name, "channel-name", [state, v] { submit_add(state, v); }),
      div({cls("kind-selector")},
          button({cls(kind == "text" ? "kind-btn active" : "kind-btn"),
                  on_click([v](ui::Event&) { v.add_kind.set("text"); })},
                 common::line_icon("hash", 14), "Text"),
          button({cls(kind == "voice" ? "kind-btn active" : "kind-btn"),
                  on_click([v](ui::Event&) { v.add_kind.set("voice"); })},
                 common::line_icon("speaker", 14), "Voice")),
      ui::when(kind == "text",
               [&] {
                 // The browser's maxlength limits what can be typed to 300 UTF-16 units, which is
                 // not always 300 visible characters.
                 return input({cls("text-input"), type("text"), placeholder("Description (optional)"),
                               attr("maxlength", "300"), value(v.add_description.get()),
                               on_input([v](ui::Event& e) { v.add_description.set(e.value()); })});
               }),
      ui::when(!view.categories.empty(),
               [&] {
                 // The chosen category has no signal of its own but lives in add_panel, where
                 // submit_add picks it up. Each choice therefore rewrites the panel with its kind
                 // and position unchanged.
                 return category_select(
                     view.categories, at.category_id, [v, at](std::optional<std::string> id) {
                       v.add_panel.set(AddPanel{AddPanel::Kind::Channel, std::move(id), at.x, at.y});
                     });
               }),
      label({cls("private-toggle")},
            input({type("checkbox"), checked(is_private),
                   on_input([v](ui::Event& e) { v.add_private.set(e.value() == "true"); })}),
            common::line_icon("lock", 13), "Private channel"),
      ui::when(is_private,
               [] {
                 return div({cls("private-hint")},
                            "Only admins can see it until you grant roles or members access (right-click → "
                            "Edit Channel).");
               }),
      error_line(v.add_error.get()), add_actions(state, v));
}

// Prepares the shared edit signals for one channel and starts loading its access lists. The form
// opens at once and does not wait for them.
void open_edit_channel(const state::AppState& state, const PanelValues& v, const models::Channel& channel,
                       double x, double y) {
  // The fields start from the channel and follow it until the user changes them.
  v.edit_name.reset();
  v.edit_category.reset();
  v.edit_private.reset();
  v.edit_description.reset();
  // Emptied so that the previous channel's lists can neither be shown nor saved for this one; a
  // private channel cannot be saved until its own have arrived.
  v.edit_access.set(std::nullopt);
  v.edit_error.set("");
  v.edit_busy.set(false);
  // Each opening gets the next number, so tasks started by an earlier one no longer match. It is
  // set before load_access is spawned, as that task compares against it.
  const auto generation = v.edit_generation.peek() + 1;
  v.edit_generation.set(generation);
  v.editing_channel.set(Anchored{channel.id, x, y});
  // The lists are requested for public channels as well, so they may already be there when the
  // user ticks the private box. Without a sign-in the form opens but nothing is loaded.
  if (auto server = open_server(state))
    ui::spawn(load_access(v, generation, server->first, server->second, channel.id));
}

// Draws the edit form from two sources: the channel's current record and the user's changes on top
// of it. Save merges both into a ChannelEdit and leaves the requests, and closing the form on
// success, to save_channel.
ui::Element edit_channel_form(const PanelView& view) {
  const auto editing = view.v.editing_channel.get();
  if (!editing) return ui::none();
  const PanelValues v = view.v;
  const auto state = view.state;
  const std::string channel_id = editing->id;
  const auto found = std::ranges::find(view.channels, channel_id, &models::Channel::id);
  // The channel as the server has it now; the request must be whole, so an
  // untouched field sends this record's value, never one from the opening.
  const models::Channel record = found != view.channels.end() ? *found : models::Channel{};
  // The end check comes first because a channel that has left the list has no element to
  // dereference.
  const bool is_text = found != view.channels.end() && found->kind == "text";
  const std::string record_description = record.description.value_or("");
  // For a private channel the box is ticked while untouched; once the user has changed it, the
  // user's choice wins over the record.
  const bool is_private = v.edit_private.shown(record.private_);
  // Private without lists means they are still on their way or failed to load, and Save is
  // disabled. Unticking the box lifts this, since a public channel needs no lists.
  const bool loading = is_private && !v.edit_access.get();
  const std::string name_now = v.edit_name.shown(record.name);
  auto save = [state, v, channel_id, record, record_description](ui::Event&) {
    // Stops a second click from sending the same edit again while the first is under way.
    if (v.edit_busy.peek()) return;
    // The members are filled by position, so the order must match the declaration of ChannelEdit.
    ChannelEdit edit{channel_id,
                     trimmed(v.edit_name.shown_now(record.name)),
                     v.edit_category.shown_now(record.category_id),
                     v.edit_private.shown_now(record.private_),
                     trimmed(v.edit_description.shown_now(record_description)),
                     v.edit_access.peek()};
    if (edit.name.empty()) return;
    if (edit.is_private && !edit.access) return;  // the lists are still loading
    const auto server = open_server(state);
    if (!server) return;
    v.edit_error.set("");
    // Set after the last check that can return, because save_channel is what clears it.
    v.edit_busy.set(true);
    // The generation is read at the click, so the task carries the number of the opening it
    // belongs to.
    ui::spawn(save_channel(v, v.edit_generation.peek(), server->first, server->second, std::move(edit)));
  };
  return div(
      {cls("floating-form"), id("edit-channel-form"), style(anchor_style(editing->x, editing->y)),
       common::keep_on_screen("edit-channel-form")},
      input({cls("text-input"), type("text"), value(name_now),
             on_input([v](ui::Event& e) { v.edit_name.set(e.value()); })}),
      ui::when(is_text,
               [&] {
                 // Other kinds do not show this field. Their edit_description stays as
                 // open_edit_channel reset it, and the save sends the record's own description
                 // back.
                 return input({cls("text-input"), type("text"), placeholder("Description (optional)"),
                               attr("maxlength", "300"), value(v.edit_description.shown(record_description)),
                               on_input([v](ui::Event& e) { v.edit_description.set(e.value()); })});
               }),
      category_select(view.categories, v.edit_category.shown(record.category_id),
                      [v](std::optional<std::string> id) { v.edit_category.set(std::move(id)); }),
      label({cls("private-toggle")},
            input({type("checkbox"), checked(is_private),
                   on_input([v](ui::Event& e) { v.edit_private.set(e.value() == "true"); })}),
            common::line_icon("lock", 13), "Private channel"),
      ui::when(is_private,
               [&] {
                 // The editor receives the edit_access signal itself, the same one that save
                 // reads.
                 return ui::component(AccessEditor, AccessEditorProps{state, v.edit_access});
               }),
      error_line(v.edit_error.get()),
      div({cls("popover-actions")}, button({cls("primary-btn"), disabled(loading), on_click(save)}, "Save"),
          button({cls("ghost-btn"), on_click([v](ui::Event&) { v.editing_channel.set(std::nullopt); })},
                 "Cancel")));
}

// Simpler than the channel form: there is no busy flag, generation or error line, because the form
// closes as soon as the rename has been spawned.
ui::Element edit_category_form(const PanelView& view) {
  const auto editing = view.v.editing_category.get();
  if (!editing) return ui::none();
  const PanelValues v = view.v;
  const auto state = view.state;
  const std::string category_id = editing->id;
  const auto found = std::ranges::find(view.categories, category_id, &models::Category::id);
  // A category that is no longer in the list gives an empty name, and Save does nothing until the
  // user types one.
  const std::string record_name = found != view.categories.end() ? found->name : std::string();
  return div(
      {cls("floating-form"), id("edit-category-form"), style(anchor_style(editing->x, editing->y)),
       common::keep_on_screen("edit-category-form")},
      input({cls("text-input"), type("text"), value(v.edit_category_name.shown(record_name)),
             on_input([v](ui::Event& e) { v.edit_category_name.set(e.value()); })}),
      div({cls("popover-actions")},
          button({cls("primary-btn"), on_click([state, v, category_id, record_name](ui::Event&) {
                    const std::string name = trimmed(v.edit_category_name.shown_now(record_name));
                    // An untouched or unchanged name is not sent back over another's rename.
                    if (name.empty()) return;
                    // The trimmed text is compared, so "News " typed over "News" closes the form
                    // without a request.
                    if (name == record_name) {
                      v.editing_category.set(std::nullopt);
                      return;
                    }
                    // Without a saved sign-in the form stays open and keeps what was typed.
                    const auto server = open_server(state);
                    if (!server) return;
                    ui::spawn(save_category(server->first, server->second, category_id, name));
                    v.editing_category.set(std::nullopt);
                  })},
                 "Save"),
          button({cls("ghost-btn"), on_click([v](ui::Event&) { v.editing_category.set(std::nullopt); })},
                 "Cancel")));
}

}  // namespace kestrune::components::channels
