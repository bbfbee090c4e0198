/*
 * Accepts an event and changes no state: handle_event moves it on to handle_background_event,
 * whose body is empty.
 */
#include "events/handle_event.hpp"

namespace kestrune::ws {

void handle_event(models::WsEvent event, const std::string& address, const state::AppState& state) {
  handle_background_event(std::move(event), address, state);
}

void handle_background_event(models::WsEvent, const std::string&, const state::AppState&) {}

}  // namespace kestrune::ws
