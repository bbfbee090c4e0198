#pragma once
// The result of the graphics and encoder probe. The probe itself comes with
// screen-share sending.

#include <optional>
#include <string>
#include <vector>

namespace kestrune::screenshare::hw_probe {

struct HwReport {
  std::vector<std::string> gpus;
  std::optional<std::string> encoder;
  std::optional<std::string> decoder;
  std::optional<std::string> error;
  bool operator==(const HwReport&) const = default;
};

}  // namespace kestrune::screenshare::hw_probe
