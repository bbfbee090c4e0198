/*
 * Ends the user's own screen share: the stop is sent before the task is cancelled, and both links
 * are emptied before use, so a repeated call finds neither and sends nothing twice.
 */
#include "control/own_share.hpp"

#include <utility>
#include <variant>

#include "control/audio.hpp"
#include "control/engines.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"

namespace kestrune::control {

OwnShareLinks& own_share(const state::AppState& state) { return engines(state).own_share; }

void stop_screen_share(const state::AppState& state) {
  auto& links = own_share(state);
  if (auto stop = std::exchange(links.stop, std::nullopt)) stop->send(std::monostate{});
  if (auto task = std::exchange(links.task, std::nullopt)) task->cancel();
  if (auto id = state::detail::take(state->streams.own_share_producer)) unregister_media_session(state, *id);
}

}  // namespace kestrune::control
