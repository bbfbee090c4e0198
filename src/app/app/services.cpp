#include "app/services.hpp"

#include "engine_control/transfer_signalling.hpp"
#include "screenshare/hw_probe.hpp"
#include "state/app_state.hpp"

namespace kestrune::app::services {

models::hw_probe::HwReport probe_hardware() { return screenshare::hw_probe::report(); }

rt::Task<void> drain_transfer_updates(state::AppState state, engine_control::Engines& engines) {
  return engine_control::transfers::drain_updates(state, engines);
}

}  // namespace kestrune::app::services
