#pragma once
// The bridge between native code and the page's text fields: every read or
// change of the channel composer (PageElement::chat_input, driven by window.kestruneChat)
// or of a plain textarea goes through one of these snippets. Text arguments
// enter a script only as JSON literals; caret offsets count UTF-16 code units.
//
//   chat::composer_replace(old_text, new_text, std::nullopt, true);   // caret at the end
//   std::string cut = co_await chat::take_selection(true);
//
// The fire-and-forget operations run in the page in the order they were asked
// for; the page drops a whole-text change when the field no longer holds the
// text it was computed from.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "rt/task.hpp"
#include "ui/page.hpp"

namespace kestrune::components::chat {

// UTF-16 code units of a UTF-8 text (a character above U+FFFF counts 2).
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// The snippets, for callers that evaluate them themselves and for tests.
// The composer's custom emoji pictures: lower-case name -> id, a picture's
// URL being `before`, the id and `after`; then only the names that changed
// (an empty id: gone).
[[nodiscard]] std::string set_emojis_script(std::string_view before, std::string_view after,
                                            const std::map<std::string, std::string>& ids);
[[nodiscard]] std::string change_emojis_script(const std::map<std::string, std::string>& ids);
[[nodiscard]] std::string replace_script(std::string_view expected, std::string_view text,
                                         const std::optional<std::string>& before_caret, bool focus);
[[nodiscard]] std::string take_selection_script(bool cut);
[[nodiscard]] std::string textarea_insert_script(std::string_view id, std::string_view text);
[[nodiscard]] std::string textarea_replace_script(std::string_view expected, std::string_view text);
[[nodiscard]] std::string edit_box_init_script(std::string_view id);
[[nodiscard]] std::string insert_at_caret_script(std::string_view text);

// Re-renders the composer with `text` while it still holds `expected`; the
// caret goes after `before_caret` (the end when none).
void composer_replace(std::string_view expected, std::string_view text,
                      const std::optional<std::string>& before_caret, bool focus);
// The composer's selected text ("" when none or on failure); `cut` deletes it.
[[nodiscard]] rt::Task<std::string> take_selection(bool cut);
// Inserts at the caret as if typed; a never-focused field gets it at the end.
void textarea_insert(std::string_view id, std::string_view text);
// The conversation's composer (PageElement::dm_input): replaced only while it holds `expected`.
[[nodiscard]] ui::Eval textarea_replace(std::string_view expected, std::string_view text);
// Sizes an inline edit box, focuses it and brings its form into view.
void edit_box_init(std::string_view id);
// The channel composer's picker: inserts at the caret remembered last.
void insert_at_caret(std::string_view text);

}  // namespace kestrune::components::chat
