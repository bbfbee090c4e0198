/*
 * Forwards each call unchanged to the subsystem that does the work, so callers need only the
 * header's names.
 */
#include "app/services.hpp"

#include "control/transfer_signalling.hpp"

#include "state/app_state.hpp"

namespace kestrune::app::services {

screenshare::hw_probe::HwReport probe_hardware() { return screenshare::hw_probe::report(); }

rt::Task<void> drain_transfer_updates(state::AppState state) {
  return control::transfers::drain_updates(state);
}

}  // namespace kestrune::app::services
