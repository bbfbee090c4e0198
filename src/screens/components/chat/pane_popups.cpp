/*
 * Turns the signals in the shared PaneValues into the pane's floating elements and the handlers
 * behind them. A set signal makes its builder return markup, and clearing it makes the builder
 * return none, so closing a popup is just writing nullopt. Render code reads signals with get() or
 * read(), while click handlers and coroutines use peek() for the value of the moment. Handlers
 * pass longer work to spawned tasks. The reaction picker takes a detour: an effect asks the page
 * for a position first, and the picker is drawn once that answer matches the open request.
 */
#include "components/chat/pane_popups.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "chat_content/custom_emoji.hpp"
#include "chat_content/mentions.hpp"
#include "components/chat/chat_editor.hpp"
#include "components/chat/chat_log.hpp"
#include "components/chat/composer.hpp"
#include "components/chat/markup_bridge.hpp"
#include "components/chat/positioning.hpp"
#include "components/chat/requests.hpp"
#include "components/chat/uploads.hpp"
#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/markup/emoji_picker.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page_api.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::chat {

using namespace ui::html;

namespace {

std::string at(double x, double y) { return fmt::format("left: {}px; top: {}px;", x, y); }

template <class F>
ui::Element item(const std::string& icon_name, const std::string& label, F on, bool danger = false,
                 bool is_disabled = false) {
  return button(
      {cls(danger ? "context-item danger" : "context-item"), disabled(is_disabled), on_click(std::move(on))},
      common::line_icon(icon_name, 14), span(label));
}

ui::Element backdrop(const state::AppState& s, ui::Callback<> close) {
  return ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true});
}

// With no active channel or no api the function returns before touching the reply target, so a
// pending reply survives. Otherwise the target is copied out and then cleared before the task
// starts; the task gets its message id from the copy.
void send_sticker(const state::AppState& s, const Values& v, const models::Sticker& sticker) {
  const auto channel = s->chat.active_channel.peek();
  auto api = open_api(s);
  if (!channel || !api) return;
  auto reply = v->reply_target.peek();
  v->reply_target.set(std::nullopt);
  ui::spawn(send_sticker_task(std::move(*api), *channel, sticker.id,
                              reply ? std::optional(reply->message_id) : std::nullopt, s));
}

// Where the reaction picker opens for a click at (x, y): above the button,
// or below it where the content area (the window below its title bar) has
// no room above, and always inside that area. The picker's size is the
// stylesheet's.
std::string reaction_place_script(double x, double y) {
  // Limiting h to the area's height less 16 keeps the lower clamp from passing the upper one, even
  // in a very short window. With the area from 32 to 800 and h 372, a click at y 600 gives 218,
  // above the button. A click at 415 gives 33, under the minimum of 40, so it flips to 425 and is
  // then pulled up to 420. The || fallbacks also cover a missing property, since parseFloat then
  // yields NaN. Horizontally the outer max wins, so a window narrower than the picker still gets a
  // left edge of 8.
  return fmt::format(
      "const area = document.querySelector('.app-body')?.getBoundingClientRect();\n"
      "const top = area ? area.top : 0, bottom = area ? area.bottom : innerHeight;\n"
      "const root = getComputedStyle(document.documentElement);\n"
      "const w = parseFloat(root.getPropertyValue('--emoji-picker-width')) || 320;\n"
      "const h = Math.min(parseFloat(root.getPropertyValue('--emoji-picker-height')) || 372, bottom - top - "
      "16);\n"
      "const x = {}, y = {};\n"
      "let at = y - h - 10;\n"
      "if (at < top + 8) at = y + 10;\n"
      "at = Math.max(top + 8, Math.min(at, bottom - h - 8));\n"
      "return [Math.max(8, Math.min(x - 10, innerWidth - w - 8)), at];",
      components::markup::css_number(x), components::markup::css_number(y));
}

// Keeps the request beside the position computed for it, so a reader can tell whether the position
// belongs to the picker that is open now.
struct ReactionPlace {
  ReactionPicker request;
  double x = 0, y = 0;
  bool operator==(const ReactionPlace&) const = default;
};

// The request and both signals are taken by value because the coroutine suspends while the page
// answers, and references into the caller's frame could dangle by then.
rt::Task<void> place_reaction_picker(ReactionPicker request, Signal<std::optional<ReactionPicker>> open,
                                     Signal<std::optional<ReactionPlace>> place) {
  auto answer = co_await ui::eval(reaction_place_script(request.x, request.y)).result();
  if (open.peek() != request) co_return;  // closed or opened elsewhere meanwhile
  // An unusable answer leaves the request set but writes no place, so the picker stays undrawn.
  // The shape is checked here because the get<double>() calls below rely on it.
  if (!answer || !answer->is_array() || answer->size() != 2 || !(*answer)[0].is_number() ||
      !(*answer)[1].is_number()) {
    log_chat.warn("chat: the reaction picker found no place on the page");
    co_return;
  }
  place.set(ReactionPlace{request, (*answer)[0].get<double>(), (*answer)[1].get<double>()});
}

}  // namespace

rt::Task<void> pick_composer_emoji_position(Signal<std::optional<PickerAnchor>> anchor) {
  // When no position comes back the anchor keeps its value, so a closed picker stays closed.
  auto place =
      co_await components::markup::above_input(std::string(ui::wire_name(ui::PageElement::chat_input)));
  if (place) anchor.set(PickerAnchor{place->first, place->second});
}

ui::Element header_tools(const state::AppState& s, const Values& v, bool clock_24h) {
  auto jump = ui::use_callback([s, v](std::string id) { jump_to_message(s, *v, id); });
  return header_search_and_pins(s, jump, clock_24h);
}

ui::Element message_menu_backdrop(const state::AppState& s, const Values& v) {
  // The hook comes before the early return so that it runs on every render, whether the menu is
  // open or not; the other builders here order their hooks the same way.
  auto close = ui::use_callback([m = v->context_menu] { m.set(std::nullopt); });
  if (!v->context_menu.get()) return ui::none();
  return backdrop(s, close);
}

ui::Element message_menu(const state::AppState& s, const Values& v,
                         const std::vector<models::Message>& messages, const RowShared& shared, bool can_send,
                         bool can_pin) {
  const auto& menu = v->context_menu.read();
  if (!menu) return ui::none();
  const auto& image = v->context_image.read();
  // The menu stores a message id, not a pointer, so the message is looked up again on each render.
  // If it has left the list, m is null, the four flags below become false, and at most the image
  // items remain.
  auto found =
      std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.id == menu->message_id; });
  const models::Message* m = found != messages.end() ? &*found : nullptr;
  const bool reply = m && can_send;
  const bool pin = m && can_pin;
  const bool edit = m && !m->sticker && s->can_edit_message(m->author_id);
  const bool del = m && s->can_delete_message(m->author_id);
  const auto close = [cm = v->context_menu] { cm.set(std::nullopt); };

  std::vector<ui::Element> items;
  if (image) {
    // Handlers in this menu capture copies of the fields they need, since m and image refer to
    // data that may have changed or gone by the time of the click.
    items.push_back(item("maximize", "Open Image", [v, img = *image, close](ui::Event&) {
      v->lightbox.set(img);
      close();
    }));
    items.push_back(item("download", "Save Image", [s, img = *image, close](ui::Event&) {
      close();
      save_image(s, img.url, img.name);
    }));
    if (reply || edit || del) items.push_back(div({cls("context-sep")}));
  }
  if (reply)
    items.push_back(item("reply", "Reply", [v, id = m->id, name = m->author_name, close](ui::Event&) {
      v->reply_target.set(ReplyTarget{id, name});
      close();
      (void)ui::eval(ui::page_api::chat_focus_end() + ";");
    }));
  if (pin) {
    // The state is captured at render, so a click requests the opposite of what the label showed.
    const bool pinned = m->pinned_at.has_value();
    items.push_back(item(pinned ? "pin-off" : "pin", pinned ? "Unpin Message" : "Pin Message",
                         [s, channel = m->channel_id, id = m->id, pinned, close](ui::Event&) {
                           close();
                           set_pinned(s, channel, id, !pinned);
                         }));
  }
  if (edit) {
    // The edit box starts from decoded text: mentions are resolved first through the shared member
    // names, then custom emoji are decoded in that result.
    const std::string text = kestrune::chat_content::custom_emoji::decode(
        kestrune::chat_content::mentions::decode(m->content, *shared.member_names));
    items.push_back(item("pen", "Edit Message", [v, id = m->id, text, close](ui::Event&) {
      v->editing_id.set(id);
      v->edit_text.set(text);
      close();
    }));
  }
  if (del)
    items.push_back(item(
        "trash", "Delete Message",
        [s, channel = m->channel_id, id = m->id, close](ui::Event&) {
          auto api = open_api(s);
          if (!api) return;  // the menu stays open
          close();
          ui::spawn(delete_message_task(std::move(*api), channel, id, s));
        },
        true));
  return div({cls("context-menu"), style(at(menu->x, menu->y))}, std::move(items));
}

ui::Element lightbox(const state::AppState& s, const Values& v) {
  auto close = ui::use_callback([l = v->lightbox] { l.set(std::nullopt); });
  const auto& open = v->lightbox.read();
  if (!open) return ui::none();
  return image_lightbox(s, open->url, open->name, close);
}

ui::Element composer_menu(const state::AppState& s, const Values& v) {
  auto close = ui::use_callback([m = v->composer_menu] { m.set(std::nullopt); });
  const auto& menu = v->composer_menu.read();
  if (!menu) return ui::none();
  // Does the same as close, but as a plain lambda that the item handlers can copy; close is the
  // hook-made callback the backdrop takes.
  const auto shut = [m = v->composer_menu] { m.set(std::nullopt); };
  // The translateY(-100%) puts the menu's bottom edge at the stored y, so it grows upward: at y
  // 700, a menu 120 px high covers 580 to 700.
  return fragment(
      backdrop(s, close),
      div({cls("context-menu"),
           style(fmt::format("left: {}px; top: {}px; transform: translateY(-100%);", menu->x, menu->y))},
          item(
              "scissors", "Cut",
              [shut](ui::Event&) {
                shut();
                // Cut and Copy share one task, and the flag is true for Cut. Both items are
                // disabled when the menu was opened without a selection.
                ui::spawn(clipboard_copy_task(true));
              },
              false, !menu->has_selection),
          item(
              "copy", "Copy",
              [shut](ui::Event&) {
                shut();
                ui::spawn(clipboard_copy_task(false));
              },
              false, !menu->has_selection),
          item("clipboard-paste", "Paste",
               [s, v, shut](ui::Event&) {
                 shut();
                 ui::spawn(paste_task(s, *v));
               }),
          div({cls("context-sep")}), item("text-select", "Select All", [shut](ui::Event&) {
            shut();
            (void)ui::eval(ui::page_api::chat_select_all() + ";");
          })));
}

ui::Element pickers(const state::AppState& s, const Values& v) {
  auto close_composer = ui::use_callback([a = v->picker_anchor] { a.set(std::nullopt); });
  auto pick_composer = ui::use_callback(
      [](std::string text) { insert_at_caret(kestrune::chat_content::custom_emoji::decode(text)); });
  auto sticker = ui::use_callback([s, v](models::Sticker st) { send_sticker(s, v, st); });
  auto close_edit = ui::use_callback([a = v->edit_emoji_anchor] { a.set(std::nullopt); });
  auto pick_edit = ui::use_callback([](std::string text) {
    textarea_insert(ui::wire_name(ui::PageElement::chat_edit_input),
                    kestrune::chat_content::custom_emoji::decode(text));
  });
  auto close_reaction = ui::use_callback([r = v->reaction_picker] { r.set(std::nullopt); });
  // Unlike the composer and edit pickers, this one passes the picked text on undecoded. If the
  // request has been cleared by the time of the pick, nothing is sent.
  auto pick_reaction = ui::use_callback([s, v](std::string text) {
    if (auto r = v->reaction_picker.peek()) set_reaction(s, r->channel_id, r->message_id, text, true);
  });
  // The reaction picker shows once the page has told where it fits.
  auto reaction_place = ui::use_signal([] { return std::optional<ReactionPlace>{}; });
  // Reading the signal with get() inside the effect ties it to the request, so a new request
  // starts a new measurement. Clearing the request starts nothing and leaves the old place stored.
  ui::use_effect([open = v->reaction_picker, reaction_place] {
    const auto request = open.get();
    if (request) ui::spawn(place_reaction_picker(*request, open, reaction_place));
  });
  std::vector<ui::Element> out;
  // This picker alone is given the sticker callback; the other two pass nullopt in that position.
  if (const auto& a = v->picker_anchor.read())
    out.push_back(
        emoji_picker(s, PickerSpec{a->right, a->bottom, true, pick_composer, close_composer, sticker}));
  if (const auto& a = v->edit_emoji_anchor.read())
    out.push_back(
        emoji_picker(s, PickerSpec{a->x, a->y, a->from_bottom_right, pick_edit, close_edit, std::nullopt}));
  const auto& r = v->reaction_picker.read();
  // The comparison hides a place left over from an earlier request. After moving from one message
  // to another, the picker waits until the new position arrives instead of flashing at the old
  // one.
  if (const auto& at = reaction_place.read(); r && at && at->request == *r)
    out.push_back(
        emoji_picker(s, PickerSpec{at->x, at->y, false, pick_reaction, close_reaction, std::nullopt}));
  return fragment(std::move(out));
}

ui::Element reaction_tooltip(const Values& v) {
  const auto& tip = v->reaction_tip.read();
  if (!tip) return ui::none();
  return div({cls("reaction-tooltip"), style(at(tip->x, tip->y))}, tip->text);
}

ui::Element pending_files_bar(const state::AppState& s, const Values& v) {
  const auto& pending = v->pending_files.read();
  if (!pending) return ui::none();
  std::vector<std::string> names;
  // The isolated form is for display; the upload list below takes the plain file name from the
  // path.
  for (const auto& p : pending->paths)
    names.push_back(base::outside_name::isolated(std::filesystem::path(p).filename().string()));
  return div({cls("pending-upload")}, common::line_icon("paperclip", 14),
             span({cls("pending-upload-names")}, fmt::format("Send {}?", fmt::join(names, ", "))),
             button({cls("pending-upload-send"), on_click([s, v](ui::Event&) {
                       // The files are copied out before the signal is cleared, so the bar closes
                       // at once and a second click finds nothing to send.
                       auto files = v->pending_files.peek();
                       v->pending_files.set(std::nullopt);
                       if (!files) return;
                       UploadList list;
                       for (const auto& p : files->paths) {
                         // A path ending in a separator has an empty filename: "/tmp/shots/" gives
                         // "", which is uploaded under the name "file".
                         std::string name = std::filesystem::path(p).filename().string();
                         list.emplace_back(name.empty() ? "file" : name, PathUpload{p});
                       }
                       spawn_uploads(s, v->uploading, std::move(list));
                     })},
                    "Send"),
             button({cls("pending-upload-cancel"), title("Don't send"),
                     on_click([p = v->pending_files](ui::Event&) { p.set(std::nullopt); })},
                    common::line_icon("x", 14)));
}

}  // namespace kestrune::components::chat
