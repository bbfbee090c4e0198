#pragma once
// The read-only profile card of one member of the open server, shown while
// the state's profile_popover names a listed member, above a backdrop that
// closes it.

#include <optional>
#include <string>
#include <string_view>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::rail {

[[nodiscard]] ui::Element UserProfilePopover(const state::AppState& state);

// The small presence marker: a dot, or a phone for a member on mobile.
struct StatusMarkProps {
  std::string status;
  bool mobile = false;
  bool operator==(const StatusMarkProps&) const = default;
};
[[nodiscard]] ui::Element StatusMark(const StatusMarkProps& props);

// "Mar 05, 2025" in the local time zone for a server time "%Y-%m-%d %H:%M:%S"
// (UTC); none for text in any other form.
[[nodiscard]] std::optional<std::string> joined_date(std::string_view server_time);

}  // namespace kestrune::components::rail
