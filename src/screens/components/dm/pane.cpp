/*
 * Draws one open conversation and turns clicks and key presses into signal changes and spawned
 * tasks. DmPane creates the shared signals, starts the first history load and the read marking
 * from two effects, then hands the signals to the builders for the banners, the message list, the
 * composer and the overlays. The builders talk to each other through those signals alone: a menu
 * entry sets one, and the builder that reads it draws the result. Code that must redraw on a
 * change reads with get(), while handlers and tasks read the current value with peek(). Failures
 * of sending, editing, deleting and reacting all meet in `send_error`.
 */
#include "components/dm/pane.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sodium.h>

#include "base/assets.hpp"
#include "base/outside_name.hpp"
#include "chat_content/emoji_data.hpp"
#include "components/chat/chat_editor.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/dm/conversation_row.hpp"
#include "components/dm/emoji_suggestions.hpp"
#include "components/dm/pane_tasks.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/markup/image_viewer.hpp"
#include "dm/conversations.hpp"
#include "dm/sealing.hpp"
#include "dm/sending.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::dm {

using namespace ui::html;

namespace {

constexpr std::int64_t kTypingEveryMs = 3000;
constexpr int kPinDistance = 80;

// Gives the first public key of the keyring, or an empty text when there is no keyring or it holds
// no key. banners relies on the empty text to tell that no safety code can be made.
std::string own_key_text(const state::AppState& s) {
  const auto& keyring = s->dm.keyring.get();
  if (!keyring) return {};
  auto keys = keyring->public_keys();
  return keys.empty() ? std::string() : keys.front();
}

// Every value the pane owns, created once in this order.
struct PaneValues {
  // Mirrors the textarea. Input events write it, the suggestions read it, and send_from_composer
  // falls back on it when the page gives no text.
  ui::Signal<std::string> composer_text = ui::use_signal(std::string());
  // Can outlast the list it pointed into, since the list shrinks as the user types, so the key
  // handler limits it to the current length before use.
  ui::Signal<std::size_t> suggestion_index = ui::use_signal(std::size_t{0});
  // Holds the text the list was closed for, not a plain flag, so a dismissal is tied to that text.
  ui::Signal<std::optional<std::string>> suggestions_dismissed_for =
      ui::use_signal(std::optional<std::string>());
  // One error line for the whole pane: the composer, an edit, a deletion and a reaction all write
  // here. A new send clears it once there is text to send.
  ui::Signal<std::optional<std::string>> send_error = ui::use_signal(std::optional<std::string>());
  // The message whose edit box is open, none when no edit is under way. It works as a pair with
  // `edit_text`, which the menu fills first.
  ui::Signal<std::optional<state::DmMsg>> editing = ui::use_signal(std::optional<state::DmMsg>());
  ui::Signal<std::string> edit_text = ui::use_signal(std::string());
  ui::Signal<std::optional<ContextMenu>> context_menu = ui::use_signal(std::optional<ContextMenu>());
  ui::Signal<std::optional<ImageRef>> lightbox = ui::use_signal(std::optional<ImageRef>());
  ui::Signal<std::set<std::string>> failed_images = ui::use_signal(std::set<std::string>());
  ui::Signal<std::optional<PickerPlace>> picker_at = ui::use_signal(std::optional<PickerPlace>());
  ui::Signal<std::optional<PickerPlace>> edit_picker_at = ui::use_signal(std::optional<PickerPlace>());
  ui::Signal<std::optional<ReactionTarget>> reaction_picker = ui::use_signal(std::optional<ReactionTarget>());
  ui::Signal<std::optional<Tooltip>> reaction_tooltip = ui::use_signal(std::optional<Tooltip>());
  ui::Signal<bool> show_safety_code = ui::use_signal(false);
  // Zero lets the first input through, because the wall clock is far more than 3000 ms past 1970.
  ui::Signal<std::int64_t> last_typing_sent = ui::use_signal(std::int64_t{0});
  ui::Signal<bool> loading_older = ui::use_signal(false);
  // Together with `history_failed` this keeps the load effect from starting twice: one covers a
  // load that is running, the other a load that ended with nothing stored.
  ui::Signal<bool> loading_history = ui::use_signal(false);
  ui::Signal<bool> history_failed = ui::use_signal(false);
  ui::Signal<std::set<std::string>> shown_images = ui::use_signal(std::set<std::string>());
};

// Learns the outcome from the state, since load_conversation returns no result. A conversation
// that can't be found or a missing keyring also stores nothing, so with no messages held these end
// in "Try again" as well.
rt::Task<void> history_task(state::AppState s, state::ConversationKey key, ui::Signal<bool> loading,
                            ui::Signal<bool> failed) {
  co_await load_conversation(s, key);
  // Every server failed and nothing was held: offer to try again rather than loop.
  if (!s->dm.messages.peek().contains(key)) failed.set(true);
  // This has to come after `failed` is set. Cleared first, it would let the effect in DmPane see
  // nothing held, nothing loading and nothing failed, and start the same load again.
  loading.set(false);
}

// The button sets `loading` before it spawns this task. Clearing it here whatever the outcome
// makes the button usable again, also after a failed request.
rt::Task<void> older_task(state::AppState s, state::ConversationKey key, ui::Signal<bool> loading) {
  co_await load_older(s, key);
  loading.set(false);
}

// The typing notice, at most once per 3 s, through the route's DM link.
void send_typing(const state::AppState& s, const state::Conversation& conversation,
                 const ui::Signal<std::int64_t>& last) {
  const std::int64_t now = now_ms();
  // The limit itself still counts as too soon: with the last notice at 10000, input at 13000 is
  // dropped and input at 13001 passes.
  if (now - last.peek() <= kTypingEveryMs) return;
  // Noted before the route and the link are looked up, so an attempt that finds neither also uses
  // up the interval, and the lookups aren't repeated for each key press.
  last.set(now);
  auto route = kestrune::dm::pick_route(s, conversation);
  if (!route) return;
  const auto& senders = s->dm.link_senders.peek();
  auto sender = senders.find(route->address);
  // Without a link to that server the notice is dropped quietly. The result of the send is ignored
  // too: a lost typing notice costs the user nothing, and the next one follows with further
  // typing.
  if (sender == senders.end()) return;
  (void)sender->second.send(nlohmann::json{{"action", "dm_typing"}, {"peer_id", route->user_id}}.dump());
}

// Tells "not loaded" from "loaded and empty" by whether the key is in the map, not by the number
// of messages. An absent key shows "Loading…" or the retry button; a present key with an empty
// list goes on to the normal view.
ui::Element message_list(const DmPaneProps& p, const PaneValues& v, const PaneContext& context) {
  const auto& all = p.state->dm.messages.get();
  const auto found = all.find(p.conversation.key);
  if (found == all.end()) {
    // The button starts no load itself. It clears the flag, and the effect in DmPane, which reads
    // that flag, runs again and spawns the task.
    if (v.history_failed.get())
      return fragment(button({cls("ghost-btn dm-load-older"),
                              on_click([failed = v.history_failed](ui::Event&) { failed.set(false); })},
                             "Try again"),
                      div({cls("scroll-top-hint")}, "Couldn't load this conversation."));
    return div({cls("scroll-top-hint")}, "Loading…");
  }
  const std::vector<state::DmMsg> messages = found->second;
  // Set when the servers have no further pages for this conversation. It decides between the "Load
  // older" button and the line about the beginning of the conversation.
  const bool complete = p.state->dm.history_loaded.get().contains(p.conversation.key);
  std::vector<ui::Element> rows;
  rows.reserve(messages.size());
  // The list is held oldest first and the rows go out newest first. The test comes before the
  // decrement, so three messages give the indexes 2, 1, 0 and an empty list gives none, without
  // the unsigned index wrapping below zero.
  for (std::size_t i = messages.size(); i-- > 0;) rows.push_back(dm_message_row(messages, i, context));
  const bool older = v.loading_older.get();
  // The button and the hint follow the rows, which puts them next to the oldest message. An
  // incomplete but empty list gets neither: load_older continues from a held message and would
  // have nothing to start from.
  return fragment(std::move(rows),
                  ui::when(!complete && !messages.empty(),
                           [&] {
                             // Disabled while a load runs, so a second click can't ask for the
                             // same page again. The handler runs after this function has returned,
                             // so it captures copies of the state, the key and the signal.
                             return button({cls("ghost-btn dm-load-older"), disabled(older),
                                            on_click([s = p.state, key = p.conversation.key,
                                                      loading = v.loading_older](ui::Event&) {
                                              loading.set(true);
                                              ui::spawn(older_task(s, key, loading));
                                            })},
                                           older ? "Loading…" : "Load older messages");
                           }),
                  ui::when(complete, [&] {
                    return div({cls("scroll-top-hint")},
                               fmt::format("This is the beginning of your conversation with {}.",
                                           base::outside_name::isolated(p.conversation.name)));
                  }));
}

// The two banners are independent and can show together. The key warning opens the safety code
// through `show_safety_code`, the same signal the badge in the header toggles.
ui::Element banners(const DmPaneProps& p, const PaneValues& v) {
  const auto& c = p.conversation;
  const bool show_code = v.show_safety_code.get();
  const std::string own = own_key_text(p.state);
  // Looks at all routes of the conversation, not just the one used for sending, so a changed key
  // on any shared server brings up the warning.
  const bool changed = !p.state->dm.changed_key_routes(c.routes).empty();
  return fragment(
      ui::when(show_code,
               [&] {
                 // A code made without an own key could never match the peer's: none is shown.
                 if (own.empty())
                   return div({cls("dm-banner")}, common::line_icon("shield-check", 16),
                              div({cls("dm-banner-body")},
                                  span("No safety code yet — this device has no DM keys to compare.")));
                 // Both keys go in as text: the own key from the keyring and the conversation's
                 // key for the peer. The peer's pane makes the same call with the two swapped and
                 // gets the same code.
                 return div(
                     {cls("dm-banner")}, common::line_icon("shield-check", 16),
                     div({cls("dm-banner-body")},
                         span(fmt::format("Safety code with {} — compare it with theirs in person or on a "
                                          "call. If it matches, nobody is intercepting your messages.",
                                          base::outside_name::isolated(c.name))),
                         el("code", {cls("dm-safety-code")}, safety_code(own, c.key))));
               }),
      ui::when(changed, [&] {
        return div(
            {cls("dm-banner warning")}, common::line_icon("triangle-alert", 16),
            div({cls("dm-banner-body")},
                span(fmt::format(
                         "{}'s encryption key changed. That's normal if they reset their DM passphrase — ",
                         c.name) +
                     "but it could also mean someone is intercepting. Compare safety codes to be sure."),
                div({cls("dm-banner-actions")},
                    button({cls("ghost-btn small"),
                            on_click([show = v.show_safety_code](ui::Event&) { show.set(true); })},
                           "Show safety code"),
                    button({cls("ghost-btn small"), on_click([s = p.state, routes = c.routes](ui::Event&) {
                              // Accepts the present keys by storing each one as the pin of its
                              // route. All routes are covered in one click, since the banner
                              // speaks for the whole conversation.
                              for (const auto& route : routes) {
                                auto peer = s->dm.peer(route);
                                // A route with an unknown peer or without a key has nothing to
                                // pin. Its stored pin stays as it was instead of being overwritten
                                // with an empty one.
                                if (!peer || !peer->public_key) continue;
                                s->dm.edit_local(
                                    [&](auto& l) { l.pins[state::pin_key(route)] = *peer->public_key; });
                              }
                            })},
                           "Dismiss"))));
      }));
}

// Builds the input bar. `usable` holds the routes that can carry a message now; when it is empty
// the text box and the buttons are locked. `send` is shared by the Enter key and the send button,
// so both act alike.
ui::Element composer(const DmPaneProps& p, const PaneValues& v, const std::vector<models::DmRoute>& usable,
                     const std::function<void()>& send) {
  const auto& c = p.conversation;
  const bool locked = usable.empty();
  // The same choice that typing notices and the key check use, so the select shows the route they
  // go by. With no route the value is empty and equals none of the options, so none is marked as
  // selected.
  const auto chosen = kestrune::dm::pick_route(p.state, c);
  std::vector<ui::Element> options;
  for (const auto& route : usable)
    options.push_back(el("option",
                         {attr("value", route.address), selected(chosen == route), common::cleaned_text()},
                         p.state->dm.server_label(route.address)));
  // The textarea gets its value through peek(), so typing, which writes `composer_text` on each
  // input, doesn't make this builder depend on that signal.
  return div(
      {cls("chat-input-bar")},
      ui::when(usable.size() > 1,
               [&] {
                 return el("select",
                           {cls("dm-route-select"), title("Which shared server to send through"),
                            on_change([s = p.state, key = c.key](ui::Event& e) {
                              // Stored in the local settings under the conversation's key, so
                              // choosing a server here leaves the choice for other conversations
                              // alone.
                              s->dm.edit_local([&](auto& l) { l.send_via[key] = e.value(); });
                            })},
                           std::move(options));
               }),
      div({cls("chat-input-wrap")},
          textarea(
              {id(ui::PageElement::dm_input), cls("chat-input"), attr("rows", "1"),
               placeholder("Message " + base::outside_name::isolated(c.name)), disabled(locked),
               attr("value", v.composer_text.peek()),
               on_input([s = p.state, c, text = v.composer_text, last = v.last_typing_sent](ui::Event& e) {
                 const std::string value = e.value();
                 // Acts when the text ends in a finished shortcode. The current value is passed
                 // along with the new one, so the replacement applies to the text it was worked
                 // out from.
                 if (auto converted = kestrune::chat_content::emoji_data::convert_trailing_shortcode(value))
                   (void)chat::textarea_replace(value, *converted);
                 // The mirror takes the text as typed, even when the box was just converted.
                 // Sending runs the shortcode replacement over whatever it takes, so a shortcode
                 // left in the mirror is still converted.
                 text.set(value);
                 send_typing(s, c, last);
               }),
               on_keydown([v, send](ui::Event& e) {
                 // The list is worked out again from the mirror on each key press, so the keys act
                 // on the suggestions for the current text and not on a stored copy.
                 const auto found =
                     dm_emoji_suggestions(v.composer_text.peek(), v.suggestions_dismissed_for.peek());
                 const std::string key = e.key();
                 // An open list takes its keys before the send check below. Otherwise Enter would
                 // send the half-typed shortcode instead of completing it. Keys not handled here
                 // fall through.
                 if (!found.empty()) {
                   const std::size_t n = found.size();
                   // Limits an index left over from a longer list: 7 with three entries becomes 2.
                   // The list isn't empty here, so n - 1 can't wrap.
                   const std::size_t i = std::min(v.suggestion_index.peek(), n - 1);
                   if (key == "Enter" || key == "Tab") {
                     e.prevent_default();
                     complete_dm_emoji(v.composer_text, v.suggestion_index, found[i].first);
                     return;
                   }
                   if (key == "ArrowDown" || key == "ArrowUp") {
                     e.prevent_default();
                     // Moves in a circle. With five entries, down from 4 gives 5 % 5 = 0 and up
                     // from 0 gives (0 + 5 - 1) % 5 = 4. Adding n before subtracting keeps the
                     // unsigned value from going below zero.
                     v.suggestion_index.set(key == "ArrowDown" ? (i + 1) % n : (i + n - 1) % n);
                     return;
                   }
                   if (key == "Escape") {
                     e.prevent_default();
                     v.suggestions_dismissed_for.set(v.composer_text.peek());
                     return;
                   }
                 }
                 // Shift+Enter is left to the text box, which adds a line break. For plain Enter
                 // the default is stopped, or the break would land in the box as well.
                 if (key == "Enter" && !e.modifiers().shift) {
                   e.prevent_default();
                   send();
                 }
               })}),
          button({cls("emoji-trigger-btn"), title("Emoji"), disabled(locked),
                  on_click([at = v.picker_at](ui::Event&) {
                    // The place has to be asked of the page, so a small task opens the picker once
                    // the answer is there. The signal is a parameter and not a capture: parameters
                    // are kept in the coroutine's own frame, while captures would be gone with the
                    // lambda object after the first suspension.
                    ui::spawn([](ui::Signal<std::optional<PickerPlace>> at) -> rt::Task<void> {
                      auto place =
                          co_await markup::above_input(std::string(ui::wire_name(ui::PageElement::dm_input)));
                      // Without a position the signal stays empty and no picker opens.
                      if (place) at.set(PickerPlace{place->first, place->second, true});
                    }(at));
                  })},
                 common::line_icon("smile-plus", 18))),
      ui::when(p.state->prefs.show_send_button.get(), [&] {
        return button(
            {cls("send-btn"), title("Send"), disabled(locked), on_click([send](ui::Event&) { send(); })},
            common::line_icon("send", 18));
      }));
}

// Draws whatever floats above the pane. Each overlay exists while its optional signal holds a
// value, and closing it means setting that signal back to empty, so no separate open flag can
// disagree with the data.
ui::Element overlays(const DmPaneProps& p, const PaneValues& v) {
  const auto s = p.state;
  std::vector<ui::Element> out;
  // The pane's pickers offer no custom emoji: a DM belongs to no server.
  const auto picker = [&](double x, double y, bool from_bottom_right, ui::Callback<std::string> onselect,
                          ui::Callback<> onclose) {
    return ui::component(markup::EmojiPicker, markup::EmojiPickerProps{.state = s,
                                                                       .x = x,
                                                                       .y = y,
                                                                       .onselect = std::move(onselect),
                                                                       .onclose = std::move(onclose),
                                                                       .custom = false,
                                                                       .from_bottom_right = from_bottom_right,
                                                                       .onsticker = std::nullopt});
  };
  // Keeps the corner stored by whoever opened it, since the place of the edit box varies. The
  // composer's picker below is anchored at the bottom right each time.
  if (auto at = v.edit_picker_at.get())
    out.push_back(picker(at->x, at->y, at->from_bottom_right, ui::Callback<std::string>([](std::string text) {
                           chat::textarea_insert(ui::wire_name(ui::PageElement::dm_edit_input), text);
                         }),
                         ui::Callback<>([at = v.edit_picker_at] { at.set(std::nullopt); })));
  if (auto at = v.picker_at.get())
    out.push_back(picker(at->x, at->y, true, ui::Callback<std::string>([](std::string text) {
                           chat::textarea_insert(ui::wire_name(ui::PageElement::dm_input), text);
                         }),
                         ui::Callback<>([at = v.picker_at] { at.set(std::nullopt); })));
  if (auto target = v.reaction_picker.get())
    out.push_back(
        picker(target->x, target->y, false,
               ui::Callback<std::string>([s, msg = target->message, error = v.send_error](std::string text) {
                 ui::spawn(report_to(kestrune::dm::react(msg, std::move(text), s, true), error));
               }),
               ui::Callback<>([t = v.reaction_picker] { t.set(std::nullopt); })));
  if (auto tip = v.reaction_tooltip.get())
    out.push_back(div({cls("reaction-tooltip"), style(fmt::format("left: {}px; top: {}px;", tip->x, tip->y))},
                      tip->text));
  if (auto shown = v.lightbox.get())
    out.push_back(ui::component(markup::ImageLightbox,
                                markup::ImageLightboxProps{.state = s,
                                                           .url = shown->first,
                                                           .name = shown->second,
                                                           .onclose = ui::Callback<>([box = v.lightbox] {
                                                             box.set(std::nullopt);
                                                           })}));
  // Image entries appear when the menu was opened on an image, edit and delete on the user's own
  // messages. The separator is added when both groups are present.
  if (auto menu = v.context_menu.get()) {
    const auto close = ui::Callback<>([m = v.context_menu] { m.set(std::nullopt); });
    std::vector<ui::Element> items;
    if (menu->image) {
      // The handlers hold their own copies of the image or the message, because closing the menu
      // empties the signal that `menu` was read from.
      items.push_back(button({cls("context-item"), on_click([v, image = *menu->image](ui::Event&) {
                                v.lightbox.set(image);
                                v.context_menu.set(std::nullopt);
                              })},
                             common::line_icon("maximize", 14), "Open Image"));
      items.push_back(button({cls("context-item"), on_click([s, v, image = *menu->image](ui::Event&) {
                                v.context_menu.set(std::nullopt);
                                ui::spawn(markup::save_image(image.first, image.second, s));
                              })},
                             common::line_icon("download", 14), "Save Image"));
      if (menu->message.mine) items.push_back(div({cls("context-sep")}));
    }
    if (menu->message.mine) {
      items.push_back(button({cls("context-item"), on_click([v, msg = menu->message](ui::Event&) {
                                // The text is filled in before `editing` is set, so the edit box
                                // opens with it in place. A message without text starts with an
                                // empty box.
                                v.edit_text.set(msg.text.value_or(""));
                                v.editing.set(msg);
                                v.context_menu.set(std::nullopt);
                              })},
                             common::line_icon("pen", 14), "Edit Message"));
      items.push_back(button({cls("context-item danger"), on_click([s, v, msg = menu->message](ui::Event&) {
                                v.context_menu.set(std::nullopt);
                                // The menu is already closed when the request runs, so a failure
                                // is reported through `send_error`.
                                ui::spawn(report_to(kestrune::dm::delete_message(s, msg), v.send_error));
                              })},
                             common::line_icon("trash", 14), "Delete Message"));
    }
    out.push_back(ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true}));
    out.push_back(div({cls("context-menu"), style(fmt::format("left: {}px; top: {}px;", menu->x, menu->y))},
                      std::move(items)));
  }
  return fragment(std::move(out));
}

}  // namespace

// Sorting the two keys first makes both sides hash the same text: own "b" with peer "a" and own
// "a" with peer "b" both join to "ab". The hash covers the characters and not the bytes they stand
// for, so both sides need the same spelling of the hex, including upper and lower case.
std::string safety_code(std::string_view own_key, std::string_view peer_key) {
  std::string joined = own_key < peer_key ? std::string(own_key) + std::string(peer_key)
                                          : std::string(peer_key) + std::string(own_key);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
  std::string code;
  // Six groups of five bytes use the first 30 of the 32 digest bytes; the last two play no part.
  for (int k = 0; k < 6; ++k) {
    std::uint64_t n = 0;
    // Reads five bytes as one 40-bit number, highest byte first. The bytes 00 00 01 86 A5 make
    // 100005, and the remainder by 100000 is 5, printed as "00005". The padding keeps each group
    // five digits wide.
    for (int b = 0; b < 5; ++b) n = (n << 8) | digest[5 * k + b];
    if (k > 0) code += ' ';
    code += fmt::format("{:05}", n % 100000);
  }
  return code;
}

// The script body is looked up on the first call and reused after that. The element id and the
// distance are declared in front of it as constants, and js_literal quotes the id so that it can't
// break the script text.
void install_scroll_pin(std::string_view element_id) {
  static const std::string body{base::assets::find("dm/scroll_pin.js").value().text()};
  (void)ui::eval(fmt::format("const id = {};\nconst distance = {};\n{}", ui::js_literal(element_id),
                             kPinDistance, body));
}

ui::Element DmPane(const DmPaneProps& p) {
  // Building this value calls use_signal for each field, so it stands first and outside any
  // condition: the signals are matched to the pane by the order of these calls.
  const PaneValues v;
  const auto& s = p.state;
  const auto& c = p.conversation;

  // Loads the first page when nothing is held. Both reads go into locals before the test, so the
  // effect follows both signals even when the first alone would settle it.
  ui::use_effect([s, key = c.key, v] {
    const bool held = s->dm.messages.get().contains(key);
    const bool loading = v.loading_history.get();
    if (held || loading || v.history_failed.get()) return;
    // Set before the task is spawned, so the rerun caused by this change finds a load under way
    // and returns.
    v.loading_history.set(true);
    ui::spawn(history_task(s, key, v.loading_history, v.history_failed));
  });
  // Runs for a new unread message while the window has focus, and also when the window gains focus
  // with unread messages waiting. Both signals are read before the test, so either change triggers
  // it.
  ui::use_effect([s, c] {
    const auto& unread = s->dm.unread.get();
    const bool focused = s->desktop.window_focused.get();
    if (focused && std::ranges::any_of(c.routes, [&](const auto& r) { return unread.contains(r); }))
      kestrune::dm::mark_read(s, c);
  });

  const auto usable = kestrune::dm::usable_routes(s, c.routes);
  const bool compact = s->prefs.compact_chat.get();
  // Filled by position, so the order must follow the fields of PaneContext. Neighbours such as
  // `failed_images` and `shown_images` have the same type, and swapping them would still compile.
  const PaneContext context{s,
                            c,
                            usable,
                            compact,
                            s->prefs.clock_24h.get(),
                            v.editing,
                            v.edit_text,
                            v.send_error,
                            v.edit_picker_at,
                            v.failed_images,
                            v.shown_images,
                            v.lightbox,
                            v.context_menu,
                            v.reaction_picker,
                            v.reaction_tooltip};
  // Captures the key and not the conversation: the task looks the conversation up when it runs and
  // so works with the routes of that moment.
  const std::function<void()> send = [s, key = c.key, text = v.composer_text, error = v.send_error] {
    ui::spawn(send_from_composer(key, s, text, error));
  };

  std::vector<std::string> labels;
  // Names all shared servers, connected or not; the routes usable for sending are a separate list.
  for (const auto& route : c.routes) labels.push_back(s->dm.server_label(route.address));
  const auto error = v.send_error.get();

  return fragment(
      div({cls("chat-pane dm-pane")},
          div({cls("chat-header dm-header")}, span({cls("dm-header-name"), common::isolated_name()}, c.name),
              span({cls("dm-header-servers"), common::cleaned_text(), title("Servers you both share")},
                   fmt::format("{}", fmt::join(labels, " · "))),
              button({cls("dm-e2ee-badge"), title("End-to-end encrypted. Click to show the safety code."),
                      on_click([show = v.show_safety_code](ui::Event&) { show.set(!show.peek()); })},
                     common::line_icon("lock", 13), "Encrypted")),
          banners(p, v),
          div({id(ui::PageElement::dm_messages),
               cls(compact ? "chat-messages dm-messages compact" : "chat-messages dm-messages"),
               style(fmt::format("--chat-scale: {}; --group-spacing: {}px;", s->prefs.chat_scale.get(),
                                 s->prefs.group_spacing.get())),
               on_mounted(
                   [](ui::Event&) { install_scroll_pin(ui::wire_name(ui::PageElement::dm_messages)); })},
              message_list(p, v, context)),
          ui::when(s->dm.is_typing(c),
                   [&] {
                     return div({cls("typing-indicator"), role("status")},
                                base::outside_name::isolated(c.name) + " is typing…");
                   }),
          ui::when(error.has_value(), [&] { return div({cls("dm-send-error")}, *error); }),
          ui::when(usable.empty(),
                   [&] {
                     // Shown under the same condition that locks the composer, so the user sees
                     // why the box is disabled.
                     return div(
                         {cls("dm-send-error")},
                         fmt::format(
                             "Can't send right now — none of the servers you share with {} are connected.",
                             c.name));
                   }),
          // The suggestions hang above the composer: their box is placed
          // against this one, not against the whole pane.
          div({cls("dm-composer")},
              ui::component(DmEmojiSuggestions, DmEmojiSuggestionsProps{v.composer_text, v.suggestion_index,
                                                                        v.suggestions_dismissed_for}),
              composer(p, v, usable, send))),
      overlays(p, v));
}

}  // namespace kestrune::components::dm
