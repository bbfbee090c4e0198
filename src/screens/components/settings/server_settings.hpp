#pragma once
// The server settings window of the open server: a modal with one navigation
// button per tab the member may use, a header and the shown tab. It holds no
// server data; each tab loads and saves its own. Which tabs show follows the
// member's rights live: the "admin" role unlocks General only, each other tab
// needs its own permission key (compared exactly). When no tab is left the
// window asks to be closed.
//
//   ui::component(settings::ServerSettings, settings::ServerSettingsProps{state, close});

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "base/log.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

struct ServerSettingsProps {
  state::AppState state;
  ui::Callback<> onclose;
  bool operator==(const ServerSettingsProps&) const = default;
};

[[nodiscard]] ui::Element ServerSettings(const ServerSettingsProps& props);

// The tabs in navigation order.
enum class ServerSettingsTab { General, Roles, Members, Emojis, Stickers };

// The tabs shown to a member with these rights, in navigation order.
[[nodiscard]] std::vector<ServerSettingsTab> shown_tabs(bool is_admin,
                                                        const std::vector<std::string>& permissions);

// True when the open server's saved sign-in has the role "admin" (a tracked read).
[[nodiscard]] bool is_server_admin(const state::AppState& state);

// The REST client of the open server with its saved sign-in, asked for at
// the moment the user acts; none without an open server or a sign-in.
[[nodiscard]] std::optional<api::Api> api_for(const state::AppState& state);

// The placeholder for a missing picture: the first character upper-cased
// (full mapping), "?" for an empty text.
[[nodiscard]] std::string initial(std::string_view text);

// The outcome of a tab's last action: the one line under its form.
struct Outcome {
  bool ok = false;
  std::string text;
  bool operator==(const Outcome&) const = default;
};
// A "settings-msg ok" or "settings-msg error" line; none without an outcome.
[[nodiscard]] ui::Element outcome_line(const std::optional<Outcome>& outcome);

// The log of the window and its tabs.
[[nodiscard]] const base::log::Logger& settings_log();

}  // namespace kestrune::components::settings
