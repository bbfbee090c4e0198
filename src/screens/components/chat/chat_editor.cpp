/*
 * Builds JavaScript as text and runs it in the page to read and change the chat's text fields. The
 * functions ending in `_script` only build the text, and the functions at the end pass it to
 * `ui::eval`. Values placed into the inline scripts go through `js_literal`, which turns them into
 * quoted literals; doubled braces there are fmt's escape for a single one.
 */
#include "components/chat/chat_editor.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ui/page_api.hpp"
#include "ui/page_protocol.hpp"

namespace kestrune::components::chat {

namespace {

// Drops the eval handle, so callers learn neither the result nor a failure.
void fire(std::string script) { (void)ui::eval(std::move(script)); }

}  // namespace

// Script offsets count UTF-16 units, not bytes: "aé😀" is 7 bytes but 1 + 1 + 2 = 4 units. The text
// must be valid UTF-8, as only lead bytes are looked at.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // a 4-byte sequence is a surrogate pair
  }
  return units;
}

std::string set_emojis_script(std::string_view before, std::string_view after,
                              const std::map<std::string, std::string>& ids) {
  return ui::page_api::chat_set_emojis(before, after, ids) + ";";
}

std::string change_emojis_script(const std::map<std::string, std::string>& ids) {
  return ui::page_api::chat_change_emojis(ids) + ";";
}

std::string replace_script(std::string_view expected, std::string_view text,
                           const std::optional<std::string>& before_caret, bool focus) {
  // An empty `before_caret` string means caret 0, while nullopt means that no caret position is
  // given.
  const auto caret = before_caret ? std::optional(utf16_length(*before_caret)) : std::nullopt;
  return ui::page_api::chat_render(text, caret, focus, expected) + ";";
}

// The deletion is skipped for an empty selection, because `delete` with a bare caret would remove
// the character before it.
std::string take_selection_script(bool cut) {
  return fmt::format(
      "const t = {} || \"\";\n"
      "if ({} && t) document.execCommand(\"delete\");\n"
      "return t;",
      ui::page_api::chat_selection(), cut ? "true" : "false");
}

// A field without focus whose selection is still 0, 0 counts as untouched and gets the text at its
// end: for "hi" both a and b are 2. The range is read before `focus()` and set again after it, in
// case focusing moves the caret. `setRangeText` fires no input event, so the fallback dispatches
// one by hand.
std::string textarea_insert_script(std::string_view id, std::string_view text) {
  return fmt::format(
      "const e = document.getElementById({});\n"
      "if (e) {{\n"
      "  const t = {};\n"
      "  const fresh = e.selectionStart === 0 && e.selectionEnd === 0 && e !== document.activeElement;\n"
      "  const a = fresh ? e.value.length : e.selectionStart, b = fresh ? e.value.length : e.selectionEnd;\n"
      "  e.focus();\n"
      "  e.setSelectionRange(a, b);\n"
      "  if (!document.execCommand(\"insertText\", false, t)) {{\n"
      "    e.setRangeText(t, a, b, \"end\");\n"
      "    e.dispatchEvent(new Event(\"input\", {{ bubbles: true }}));\n"
      "  }}\n"
      "}}",
      ui::js_literal(id), ui::js_literal(text));
}

// Replaces the text only while the field still holds `expected`, so anything typed in the meantime
// is kept. Assigning `value` fires no input event, hence the dispatch.
std::string textarea_replace_script(std::string_view expected, std::string_view text) {
  return fmt::format(
      "const e = document.getElementById({});\n"
      "if (e && e.value === {}) {{\n"
      "  e.value = {};\n"
      "  e.dispatchEvent(new Event(\"input\", {{ bubbles: true }}));\n"
      "}}",
      ui::js_literal(ui::wire_name(ui::PageElement::dm_input)), ui::js_literal(expected),
      ui::js_literal(text));
}

// The first fit fixes `base` and the field's height; later fits resize only the box. Height is
// reset to auto first, or `scrollHeight` could not shrink. In a window 1000 high the cap is 400:
// with base 122, want 500 and room 300 the box becomes 300 high and scrolls. At the end the list
// scrolls down if the form reaches below its visible part.
std::string edit_box_init_script(std::string_view id) {
  return fmt::format(
      "const e = document.getElementById({});\n"
      "const field = e && e.closest(\".edit-field\");\n"
      "if (e && field) {{\n"
      "  const list = e.closest(\".chat-messages\");\n"
      "  let base = 0;\n"
      "  const fit = () => {{\n"
      "    e.style.height = \"auto\";\n"
      "    const want = e.scrollHeight + 2;\n"
      "    const cap = innerHeight * 0.4;\n"
      "    if (base === 0) {{ base = Math.min(want, cap); field.style.height = base + \"px\"; }}\n"
      "    const room = list ? field.getBoundingClientRect().bottom - list.getBoundingClientRect().top - 8 : "
      "cap;\n"
      "    const h = Math.max(base, Math.min(want, room, cap));\n"
      "    e.style.height = h + \"px\";\n"
      "    e.style.overflowY = want > h ? \"auto\" : \"hidden\";\n"
      "  }};\n"
      "  e.addEventListener(\"input\", fit);\n"
      "  fit();\n"
      "  e.focus();\n"
      "  e.setSelectionRange(e.value.length, e.value.length);\n"
      "  e.scrollTop = e.scrollHeight;\n"
      "  const form = e.closest(\".edit-form\");\n"
      "  if (list && form) {{\n"
      "    const below = form.getBoundingClientRect().bottom + 8 - list.getBoundingClientRect().bottom;\n"
      "    if (below > 0) list.scrollTop += below;\n"
      "  }}\n"
      "}}",
      ui::js_literal(id));
}

std::string insert_at_caret_script(std::string_view text) {
  return ui::page_api::chat_insert_at_caret(text) + ";";
}

void composer_replace(std::string_view expected, std::string_view text,
                      const std::optional<std::string>& before_caret, bool focus) {
  fire(replace_script(expected, text, before_caret, focus));
}

rt::Task<std::string> take_selection(bool cut) {
  // A failed eval and an answer that is not a string both give an empty string, the same as no
  // selection.
  auto answer = co_await ui::eval(take_selection_script(cut)).result();
  if (answer && answer->is_string()) co_return answer->get<std::string>();
  co_return std::string();
}

void textarea_insert(std::string_view id, std::string_view text) { fire(textarea_insert_script(id, text)); }

// Unlike the other edits this one returns the handle, so the caller can wait for the script.
ui::Eval textarea_replace(std::string_view expected, std::string_view text) {
  return ui::eval(textarea_replace_script(expected, text));
}

void edit_box_init(std::string_view id) { fire(edit_box_init_script(id)); }

void insert_at_caret(std::string_view text) { fire(insert_at_caret_script(text)); }

}  // namespace kestrune::components::chat
