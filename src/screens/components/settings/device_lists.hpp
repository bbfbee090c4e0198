#pragma once
// The Sound tab's two device lists, listed by the control layer
// (engine_control/audio_devices.hpp) and shown and stored unchanged.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine_control/audio_devices.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

using engine_control::DeviceLists;

// The tab's value: none until its first listing has finished. `started`
// counts the listings begun, so that of listings that overlap only the one
// begun last is stored.
struct DeviceListSignal {
  ui::Signal<std::optional<DeviceLists>> lists;
  std::shared_ptr<std::uint64_t> started;  // UI thread only
  std::shared_ptr<media::Host> host;       // what is listed
  bool operator==(const DeviceListSignal&) const = default;
};

// A hook: the tab's device lists of `host`, created empty on its first render.
[[nodiscard]] DeviceListSignal use_device_lists(std::shared_ptr<media::Host> host);

// Starts a listing on the blocking pool, in the calling component's scope,
// and returns at once; its result replaces the lists unless a later listing
// was begun meanwhile. A listing that fails as a whole leaves the lists as they were.
void load_devices(const DeviceListSignal& devices);

}  // namespace kestrune::components::settings
