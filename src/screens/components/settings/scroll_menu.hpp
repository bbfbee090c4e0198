#pragma once
// A menu over the settings that may offer thousands of entries (every role
// of a server, every member who lacks a role): it builds only the entries in
// view, over a backdrop that closes it. Picking an entry hands its key to
// `on_pick` and closes the menu.

#include <optional>
#include <string>
#include <vector>

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

struct ScrollMenuEntry {
  std::string key;  // a role or user id: what on_pick receives
  std::string label;
  std::optional<std::string> color;  // a role's colour: the entry shows its dot
  bool operator==(const ScrollMenuEntry&) const = default;
};

struct ScrollMenuProps {
  state::AppState state;
  double x = 0;  // the menu's left and top edges, client coordinates
  double y = 0;
  std::vector<ScrollMenuEntry> entries;
  ui::Callback<std::string> on_pick;
  ui::Callback<> on_close;
  bool operator==(const ScrollMenuProps&) const = default;
};

[[nodiscard]] ui::Element ScrollMenu(const ScrollMenuProps& props);

}  // namespace kestrune::components::settings
