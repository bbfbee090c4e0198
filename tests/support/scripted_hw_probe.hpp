#pragma once
// The graphics probe's report the root component's tests script in place of
// the machine's drivers (app::Shell::probe_hardware): one software adapter
// without video coding, what the test machines' lavapipe reports, on every
// machine alike.

#include "models/hw_report.hpp"

namespace kestrune::testing {

inline models::hw_probe::HwReport scripted_hw_report() {
  models::hw_probe::GpuInfo gpu;
  gpu.name = "Scripted software adapter";
  gpu.kind = models::hw_probe::GpuKind::Software;
  return {.gpus = {gpu}, .encoder = std::nullopt, .decoder = std::nullopt, .error = std::nullopt};
}

}  // namespace kestrune::testing
