#include "events/route.hpp"

#include "events/handle_event.hpp"
#include "json/read.hpp"

namespace kestrune::ws {

void route_text(std::string_view text, const std::string& address, const state::AppState& state) {
  auto event = json::from_str<models::WsEvent>(text);
  if (event) handle_event(std::move(*event), address, state);
}

}  // namespace kestrune::ws
