/*
 * Matches page events against a stored hotkey and turns that hotkey into a label. Mouse buttons
 * are first mapped to names in the same code space as keyboard codes, so both kinds match by
 * comparing strings. The modifier table serves twice: for display names, and to tell which keys
 * stand alone. That second use decides whether a key press must agree on the modifier flags and
 * whether the label shows them.
 */
#include "components/common/hotkey_keys.hpp"

#include <array>
#include <utility>

namespace kestrune::components::common {

namespace {

using Names = std::array<std::pair<std::string_view, std::string_view>, 8>;
constexpr Names kModifiers{{{"ControlLeft", "Left Ctrl"},
                            {"ControlRight", "Right Ctrl"},
                            {"ShiftLeft", "Left Shift"},
                            {"ShiftRight", "Right Shift"},
                            {"AltLeft", "Left Alt"},
                            {"AltRight", "Right Alt"},
                            {"MetaLeft", "Left Super"},
                            {"MetaRight", "Right Super"}}};

constexpr std::pair<std::string_view, std::string_view> kOtherNames[] = {
    {"Backquote", "`"},
    {"Minus", "-"},
    {"Equal", "="},
    {"BracketLeft", "["},
    {"BracketRight", "]"},
    {"Backslash", "\\"},
    {"Semicolon", ";"},
    {"Quote", "'"},
    {"Comma", ","},
    {"Period", "."},
    {"Slash", "/"},
    {"Mouse3", "Middle mouse button"},
    {"Mouse4", "Mouse button 4"},
    {"Mouse5", "Mouse button 5"},
};

// "KeyM" gives "M", "Digit1" "1": the rest after a prefix when it is one character.
std::optional<std::string_view> single_after(std::string_view code, std::string_view prefix) {
  // The exact length matters: "Digit1" tried with "Key" has 6 characters, not 4, and gives
  // nothing.
  if (code.size() == prefix.size() + 1 && code.starts_with(prefix)) return code.substr(prefix.size());
  return std::nullopt;
}

// "CapsLock" gives "Caps Lock", "Numpad1" "Numpad 1"; "F13" stays.
std::string spaced(std::string_view code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    const bool word_start = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // In "ArrowUp" the "U" follows the small "w" and gets a space; in "F13" the "1" follows a
    // capital and gets none.
    if (i > 0 && word_start && code[i - 1] >= 'a' && code[i - 1] <= 'z') out += ' ';
    out += c;
  }
  return out;
}

// The tables go first, since the fallback would turn "ControlLeft" into "Control Left".
std::string key_name(std::string_view code) {
  for (const auto& [c, name] : kModifiers)
    if (c == code) return std::string(name);
  for (const auto& [c, name] : kOtherNames)
    if (c == code) return std::string(name);
  if (auto letter = single_after(code, "Key")) return std::string(*letter);
  if (auto digit = single_after(code, "Digit")) return std::string(*digit);
  return spaced(code);
}

// An exact match, so a binding of Ctrl + M does not answer to Ctrl + Shift + M.
bool same_modifiers(const models::Hotkey& key, const ui::Modifiers& m) {
  return key.ctrl == m.ctrl && key.shift == m.shift && key.alt == m.alt && key.meta == m.meta;
}

}  // namespace

bool is_modifier_code(std::string_view code) {
  for (const auto& [c, name] : kModifiers)
    if (c == code) return true;
  return false;
}

std::optional<std::string> mouse_button_code(int button) {
  switch (button) {
    case 1:
      return "Mouse3";
    case 3:
      return "Mouse4";
    case 4:
      return "Mouse5";
    default:
      return std::nullopt;
  }
}

bool presses(const models::Hotkey& key, const ui::Event& e) {
  // A button without a code gives an empty optional, which equals no string, so a primary click
  // never matches.
  if (e.kind() == ui::EventKind::mousedown) return mouse_button_code(e.button()) == key.key;
  if (e.kind() != ui::EventKind::keydown || e.code() != key.key || e.data().composing) return false;
  // A modifier's own press already counts itself among the held modifiers.
  return is_modifier_code(key.key) || same_modifiers(key, e.modifiers());
}

bool releases(const models::Hotkey& key, const ui::Event& e) {
  if (e.kind() == ui::EventKind::mouseup) return mouse_button_code(e.button()) == key.key;
  return e.kind() == ui::EventKind::keyup && e.code() == key.key;
}

std::string hotkey_label(const models::Hotkey& key) {
  std::string out;
  // A modifier's own flag may be set in its binding; without this test the label could read "Ctrl
  // + Left Ctrl".
  if (!is_modifier_code(key.key)) {
    if (key.ctrl) out += "Ctrl + ";
    if (key.shift) out += "Shift + ";
    if (key.alt) out += "Alt + ";
    if (key.meta) out += "Super + ";
  }
  return out + key_name(key.key);
}

}  // namespace kestrune::components::common
