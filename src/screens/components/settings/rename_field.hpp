#pragma once
// The field a name is edited in where it stands (a sticker, a sticker pack):
// it takes the focus when it shows, Enter or leaving it commits, and Escape
// gives up without closing the settings window around it. The text lives in
// the tab's open edits under `id`, so a row built again shows it as typed.
//
//   if (edits.name(id))
//     return rename_field("text-input sticker-admin-name-input", 32, edits, id,
//                         [=](std::string name) { commit(name); });

#include <functional>
#include <string>

#include "components/settings/sticker_tile.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

// `commit` gets the field's text once, as the field closes.
[[nodiscard]] ui::Element rename_field(std::string classes, int max_length, OpenEdits edits, std::string id,
                                       std::function<void(std::string)> commit);

}  // namespace kestrune::components::settings
