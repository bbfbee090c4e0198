/*
 * The draft lives in the caller's editing signal, not in the input: each edit writes it there, and
 * commit takes no text, so it has to read the signal itself. An empty optional means no edit is
 * going on.
 */
#include "components/settings/rename_field.hpp"

#include "components/common/focus.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element rename_field(std::string classes, int max_length, ui::Signal<std::optional<std::string>> editing,
                         std::function<void()> commit) {
  return input({cls(std::move(classes)), type("text"), attr("maxlength", std::to_string(max_length)),
                value(editing.get().value_or("")), autofocus(true), decided_keys("Enter Escape"),
                on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                on_input([editing](ui::Event& e) { editing.set(e.value()); }),
                on_keydown([editing, commit](ui::Event& e) {
                  // Losing the focus calls commit as well, so it must accept a repeated call and
                  // one made with editing already empty.
                  if (e.key() == "Enter") commit();
                  if (e.key() == "Escape") {
                    e.stop_propagation();  // the window's Escape would close the settings
                    editing.set(std::nullopt);
                  }
                }),
                on_blur([commit](ui::Event&) { commit(); })});
}

}  // namespace kestrune::components::settings
