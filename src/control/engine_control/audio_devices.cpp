#include "engine_control/audio_devices.hpp"

#include <algorithm>

#include "media/device.hpp"

namespace kestrune::engine_control {

namespace {

enum class DeviceDirection { input, output };

std::vector<std::string> names_of(media::Host& host, DeviceDirection direction) {
  std::vector<std::string> names;
  auto devices = host.devices();
  if (!devices) return names;  // no list for this direction, and nothing to say
  for (const auto& device : *devices) {
    if (!device) continue;
    const bool fits =
        direction == DeviceDirection::input ? device->supports_input() : device->supports_output();
    if (fits) names.push_back(device->name());
  }
  sort_device_names(names);
  return names;
}

}  // namespace

void sort_device_names(std::vector<std::string>& names) {
  std::ranges::sort(names);  // std::string compares bytes as unsigned characters
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

DeviceLists list_audio_devices(media::Host& host) {
  // Each list from an enumeration of its own: a host may change between them.
  auto inputs = names_of(host, DeviceDirection::input);
  auto outputs = names_of(host, DeviceDirection::output);
  return {std::move(inputs), std::move(outputs)};
}

}  // namespace kestrune::engine_control
