#pragma once
// The server-settings window of the open server: a modal over the whole
// window that closes only through its own on-close callback (its close
// button, Escape, or a click on the backdrop behind it). For now it is the
// frame alone; the administration pages fill its body.
//
//   ui::component(settings::ServerSettings, settings::ServerSettingsProps{state, close});

#include <optional>

#include "api/client.hpp"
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

// The REST client of the open server with its saved sign-in, asked for at
// the moment the user acts; none without an open server or a sign-in.
[[nodiscard]] std::optional<api::Api> api_for(const state::AppState& state);

}  // namespace kestrune::components::settings
