#pragma once
// The native side of the channel composer: the page object window.kestruneChat
// (assets/chat/composer.js, called through ui/page_api.hpp) owns the editable
// element; this side receives its input records, converts just-typed
// shortcodes, sends typing notices, keeps the pane's draft, sends the text
// and handles the composer's keys.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>
#include "components/chat/pane_values.hpp"
#include "rt/task.hpp"
#include "state/emoji_names.hpp"
#include "state/handle.hpp"
#include "ui/event.hpp"
#include "ui/page.hpp"

namespace kestrune::components::chat {

// One record of the page: the whole text and the text before the caret.
struct InputMsg {
  std::string text;
  std::string before;
  bool operator==(const InputMsg&) const = default;
};
// {"text", "before"} (other keys ignored) or [text, before]; none otherwise.
[[nodiscard]] std::optional<InputMsg> read_input_msg(const nlohmann::json& value);

// The custom emoji the composer shows as pictures, on the open server: by
// lower-case name, the emoji's id as it stands in the picture's URL, which is
// `before`, the id and `after`.
struct ComposerEmojis {
  std::string before;
  std::string after;
  std::unordered_map<std::string, std::string> ids;
  // The state's emoji names by id that `ids` was last brought up to: a
  // change of the list is then met by the names it added alone.
  std::shared_ptr<const state::EmojiNames> names;
  std::size_t folded = 0;  // names lower-cased into `ids` so far: what the changes cost

  [[nodiscard]] std::string url(const std::string& name) const { return before + ids.at(name) + after; }
  bool operator==(const ComposerEmojis& o) const {
    return before == o.before && after == o.after && ids == o.ids;
  }
};
// Those of the state (tracked reads).
[[nodiscard]] ComposerEmojis editor_emojis(const state::AppState& state);
// What tells the page's composer `now`, given what it was `told` last: the
// whole when it knows none yet or the pictures' URLs moved (another server),
// else only the names that changed (none: nothing did). A server of 100,000
// emoji that gains one sends one. `told` becomes `now`.
[[nodiscard]] std::optional<std::string> composer_emojis_script(ComposerEmojis& told, ComposerEmojis now);
// What brings the composer from what it was `told` to the state's emoji
// (tracked reads): when the list only gained names that no other emoji
// holds, those alone (the state's names keep them beside the map of all),
// so that a server of 100,000 that gains one walks no list again; else as
// composer_emojis_script does with the whole.
[[nodiscard]] std::optional<std::string> follow_composer_emojis(ComposerEmojis& told,
                                                                const state::AppState& state);
// The same, sent.
void tell_composer_emojis(ComposerEmojis& told, const state::AppState& state);

// The script evaluated when the composer mounts: the page object, attach,
// the draft rendered, the sink wired to this evaluation, kept open.
[[nodiscard]] std::string composer_mount_script(std::string_view draft);
// Mount handler of the composer (PageElement::chat_input).
void mount_composer(const state::AppState& state, const PaneValues& v);
// One record of the input loop (exposed for the loop's tests).
void apply_input(const state::AppState& state, const PaneValues& v, InputMsg msg);

// Replaces the composer's text while it still holds the draft; the draft follows.
void set_draft(Signal<std::string> draft, const std::string& text);

// The send button's: takes the text from the page, encodes it and sends it
// to the open channel. Enter sends the text its key carried instead.
[[nodiscard]] rt::Task<void> send_from_editor(state::AppState state, PaneValues v);

// The composer's keydown handler.
void composer_keydown(const state::AppState& state, const PaneValues& v, ui::Event& e);
// The keys the handler may prevent the default of without Ctrl, Alt or Meta
// (html::decided_keys): every other key the user types goes without waiting,
// and untold (html::reported_keys): the handler does nothing with it.
inline constexpr const char* kComposerDecidedKeys = "Enter Tab ArrowUp ArrowDown Escape Insert";

// Asks the page whether the composer holds a selection, then opens the menu.
[[nodiscard]] rt::Task<void> selection_query(Signal<std::optional<ComposerMenu>> menu, double x, double y);
// Cut or copy of the composer's selection to the system clipboard.
[[nodiscard]] rt::Task<void> clipboard_copy_task(bool cut);
// Paste: files or an image become attachments, else the text goes in at the caret.
[[nodiscard]] rt::Task<void> paste_task(state::AppState state, PaneValues v);
// The script that inserts pasted text at the composer's caret.
[[nodiscard]] std::string paste_text_script(std::string_view text);

}  // namespace kestrune::components::chat
