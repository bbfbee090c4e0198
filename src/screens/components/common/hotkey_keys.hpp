#pragma once
// Keys of the "hotkeys" preference as the page reports them: the combination
// a press makes (physical key codes as a key event's `code` names them, "KeyM",
// "ControlLeft", or "Mouse3".."Mouse5"), whether a press or a release is that
// combination's, and how a person reads one ("Ctrl + M").
//
//   if (common::presses(binding, e)) hold();       // keydown / mousedown
//   if (common::releases(binding, e)) let_go();    // keyup / mouseup
//   span(common::hotkey_label(binding));

#include <optional>
#include <string>
#include <string_view>

#include "models/prefs_notify.hpp"
#include "ui/event.hpp"

namespace kestrune::components::common {

// ControlLeft ... MetaRight: a key that is a combination on its own.
[[nodiscard]] bool is_modifier_code(std::string_view code);

// The code of a mouse button the DOM numbers `button`: the middle one and the
// two side ones; none for the primary and secondary buttons, which are never
// a hotkey.
[[nodiscard]] std::optional<std::string> mouse_button_code(int button);

// Whether the key press or mouse press `e` is `key`'s: the same key with the
// same four modifiers; a modifier or a mouse button on its own by its code
// alone. A repeat of a held key counts too: its caller ignores what it holds.
[[nodiscard]] bool presses(const models::Hotkey& key, const ui::Event& e);
// Whether the key or button let go in `e` ends `key`: its key or button,
// whatever modifiers are held by then.
[[nodiscard]] bool releases(const models::Hotkey& key, const ui::Event& e);

// "Ctrl + Shift + M", "Left Ctrl", "F13", "Space", "Middle mouse button";
// a code it does not know is shown as it is.
[[nodiscard]] std::string hotkey_label(const models::Hotkey& key);

}  // namespace kestrune::components::common
