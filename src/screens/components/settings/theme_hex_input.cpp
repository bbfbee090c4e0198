/*
 * Keeps the text being typed in a signal that is empty while no edit is under way, and turns that
 * text into a normalised colour for the owner. Input events fill the signal and report a six-digit
 * colour at once. Enter and blur both go through `commit`, which empties the signal and reports
 * the text if it normalises.
 */
#include "components/settings/theme_hex_input.hpp"

#include "base/ascii.hpp"
#include "base/unicode_text.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

namespace {

using namespace ui::html;

[[nodiscard]] bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text without white space around it and without its leading "#"s.
[[nodiscard]] std::string_view hex_digits(std::string_view text) {
  text = base::unicode::trim(text);
  while (text.starts_with('#')) text.remove_prefix(1);
  return text;
}

// Enter is often followed by a blur, which calls this again: by then `pending` is empty, so the
// same text is not reported twice.
void commit(const ui::Signal<std::optional<std::string>>& pending,
            const ui::Callback<std::string>& on_commit) {
  const std::optional<std::string> typed = pending.peek();
  // Emptied before the text is judged, so a text that is no colour, such as "#12", is dropped as
  // well and the field falls back to the owner's value.
  pending.set(std::nullopt);
  if (!typed) return;
  if (auto colour = normalize_hex(*typed)) on_commit(std::move(*colour));
}

}  // namespace

// "#AbC" loses its "#", becomes "abc" and then, with each digit doubled, "#aabbcc". An empty text
// or a lone "#" passes the digit loop and is refused by its length.
std::optional<std::string> normalize_hex(std::string_view text) {
  const std::string_view digits = hex_digits(text);
  for (char c : digits)
    if (!is_hex_digit(c)) return std::nullopt;
  const std::string lower = base::ascii::lower(digits);
  if (lower.size() == 6) return "#" + lower;
  if (lower.size() != 3) return std::nullopt;
  std::string out = "#";
  for (char c : lower) out.append(2, c);
  return out;
}

ui::Element HexColorInput(const HexColorInputProps& p) {
  const auto pending = ui::use_signal([] { return std::optional<std::string>{}; });
  const std::optional<std::string> typed = pending.get();
  return input({cls("custom-color-hex"), type("text"), attr("maxlength", "7"), attr("spellcheck", "false"),
                value(typed ? *typed : p.value), on_input([pending, on_commit = p.on_commit](ui::Event& e) {
                  std::string text = e.value();
                  // A whole colour reaches the owner while the user types; a
                  // short form only when the edit ends.
                  if (hex_digits(text).size() == 6) {
                    // Six characters need not be digits: "zzzzzz" gets this far and normalises to
                    // nothing.
                    if (auto colour = normalize_hex(text)) on_commit(std::move(*colour));
                  }
                  // Moved last, because the checks above still read `text`.
                  pending.set(std::move(text));
                }),
                passive(on_keydown([pending, on_commit = p.on_commit](ui::Event& e) {
                  if (e.key() == "Enter") commit(pending, on_commit);
                })),
                on_blur([pending, on_commit = p.on_commit](ui::Event&) { commit(pending, on_commit); })});
}

}  // namespace kestrune::components::settings
