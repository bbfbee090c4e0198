#include "components/settings/rename_field.hpp"

#include "components/common/focus.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element rename_field(std::string classes, int max_length, OpenEdits edits, std::string id,
                         std::function<void(std::string)> commit) {
  auto finish = [edits, id, commit] {
    if (auto text = edits.take_name(id)) commit(std::move(*text));
  };
  return input({cls(std::move(classes)), type("text"), attr("maxlength", std::to_string(max_length)),
                value(edits.name(id).value_or("")), autofocus(true), decided_keys("Enter Escape"),
                on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                on_input([edits, id](ui::Event& e) { edits.set_name(id, std::string(e.value())); }),
                on_keydown([edits, id, finish](ui::Event& e) {
                  if (e.key() == "Enter") finish();
                  if (e.key() == "Escape") {
                    e.stop_propagation();  // the window's Escape would close the settings
                    edits.close_name(id);
                  }
                }),
                on_blur([finish](ui::Event&) { finish(); })});
}

}  // namespace kestrune::components::settings
