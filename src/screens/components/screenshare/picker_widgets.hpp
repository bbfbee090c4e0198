#pragma once
// The picker's small building blocks: a labelled section, a choice button
// ("screenshare-opt", "active" on the current choice; a disabled one says why
// in its title), and hints.

#include <functional>
#include <string>
#include <utility>

#include "ui/element.hpp"
#include "ui/html.hpp"

namespace kestrune::components::screenshare {

struct ChoiceOptions {
  std::string title{};
  bool disabled = false;
  std::string key{};  // for buttons of a repeated row
};

// A choice button that runs `press` when clicked.
template <class F>
[[nodiscard]] ui::Element choice(std::string text, bool active, F press, ChoiceOptions options = {}) {
  using namespace ui::html;
  return button({options.key.empty() ? ui::html::Prop{} : key(options.key),
                 cls(active ? "screenshare-opt active" : "screenshare-opt"), title(std::move(options.title)),
                 disabled(options.disabled), on_click([press = std::move(press)](ui::Event&) { press(); })},
                std::move(text));
}

[[nodiscard]] inline ui::Element hint(std::string text) {
  return ui::html::div({ui::html::cls("screenshare-hint")}, std::move(text));
}
[[nodiscard]] inline ui::Element warning(std::string text) {
  return ui::html::div({ui::html::cls("screenshare-hint warn")}, std::move(text));
}

// A "screenshare-section" headed by its name.
template <class... C>
[[nodiscard]] ui::Element labelled_section(std::string name, C&&... children) {
  using namespace ui::html;
  return div({cls("screenshare-section")}, div({cls("screenshare-label")}, std::move(name)),
             std::forward<C>(children)...);
}

}  // namespace kestrune::components::screenshare
