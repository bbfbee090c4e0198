#pragma once
// The field a name is edited in where it stands (a sticker, a sticker pack):
// it takes the focus when it shows, Enter or leaving it commits, and Escape
// gives up without closing the settings window around it.
//
//   if (auto text = editing.get())
//     return rename_field("text-input sticker-admin-name-input", 32, editing, [=] { commit(); });

#include <functional>
#include <optional>
#include <string>

#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element rename_field(std::string classes, int max_length,
                                       ui::Signal<std::optional<std::string>> editing,
                                       std::function<void()> commit);

}  // namespace kestrune::components::settings
