#pragma once
// What the server rail draws below its buttons: the server menu, the
// add-server popover and the sign-in dialogs, with the values they share.

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "models/server_info.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::rail {

struct RailLocals {
  ui::Signal<std::optional<double>> add_popover_y;
  ui::Signal<std::string> add_input;
  ui::Signal<std::optional<std::string>> signin_address;
  ui::Signal<std::optional<std::string>> signin_username;
  ui::Signal<std::optional<std::string>> signin_invite;
  ui::Signal<std::optional<std::tuple<std::string, double, double>>> server_menu;
  ui::Signal<std::optional<std::pair<std::string, double>>> voice_hover;
  ui::Signal<std::optional<std::string>> add_error;   // the typed address is not one
  ui::Signal<std::set<std::string>> broken_pictures;  // server picture URLs that failed to load
  bool operator==(const RailLocals&) const = default;
};

struct RailOverlaysProps {
  state::AppState state;
  RailLocals local;
  bool operator==(const RailOverlaysProps&) const = default;
};

[[nodiscard]] ui::Element ServerMenu(const RailOverlaysProps& props);
[[nodiscard]] ui::Element AddServerPopover(const RailOverlaysProps& props);
// The three sign-in dialogs, in the order start, link, sign-in.
[[nodiscard]] ui::Element SignInDialogs(const RailOverlaysProps& props);

// A pending join link: opens a saved signed-in server, else asks to sign in.
// An address that is not host[:port] goes no further than the notice line.
void take_join_link(const state::AppState& state, const RailLocals& local);

// Stores a sign-in and opens its server.
void signed_in(const state::AppState& state, const RailLocals& local, const std::string& address,
               const models::AuthResponse& answer, bool with_identity);

}  // namespace kestrune::components::rail
