#include "components/settings/settings_reload.hpp"

#include <optional>
#include <string>

#include "state/app_state.hpp"

namespace kestrune::components::settings::detail {

ui::Memo<SettingsMoment> use_settings_moments(const state::AppState& state) {
  const auto returns = ui::use_signal(std::uint64_t{0});
  // Only a return counts: losing the front changes nothing on the server.
  const auto was_focused = ui::use_signal(state->desktop.window_focused.peek());
  ui::use_effect([state, returns, was_focused] {
    const bool focused = state->desktop.window_focused.get();
    if (focused == was_focused.peek()) return;
    was_focused.set(focused);
    if (focused) returns.set(returns.peek() + 1);
  });
  // Every "server_updated" of the open server raises its avatar version,
  // also when neither its name nor its icon changed.
  return ui::use_memo([state, returns] {
    SettingsMoment moment;
    const std::optional<std::string> open = state->server.active_server.get();
    if (open) {
      const auto& versions = state->server.server_avatar_versions.read();
      if (const auto it = versions.find(*open); it != versions.end()) moment.server_updates = it->second;
    }
    moment.window_returns = returns.get();
    return moment;
  });
}

}  // namespace kestrune::components::settings::detail
