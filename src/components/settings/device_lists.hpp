#pragma once
// The Sound tab's two device lists: the names of the audio devices that can
// capture and of those that can play, as the device layer names them. The
// names are what "input_device" and "output_device" store and what the audio
// engine looks a device up by, so they are shown and stored unchanged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/reactive.hpp"

namespace kestrune::components::settings {

// (input names, output names), each sorted by bytes and without repeats.
using DeviceLists = std::pair<std::vector<std::string>, std::vector<std::string>>;

// The tab's value: none until its first listing has finished. `started`
// counts the listings begun, so that of listings that overlap only the one
// begun last is stored.
struct DeviceListSignal {
  ui::Signal<std::optional<DeviceLists>> lists;
  std::shared_ptr<std::uint64_t> started;  // UI thread only
  bool operator==(const DeviceListSignal&) const = default;
};

// A hook: the tab's device lists, created empty on its first render.
[[nodiscard]] DeviceListSignal use_device_lists();

// Starts a listing on the blocking pool, in the calling component's scope,
// and returns at once; its result replaces the lists unless a later listing
// was begun meanwhile. A listing that fails as a whole leaves the lists as they were.
void load_devices(const DeviceListSignal& devices);

// The blocking job: each direction from its own enumeration of the default
// host; a direction whose enumeration fails is empty.
[[nodiscard]] DeviceLists list_audio_devices();
// Sorted by plain byte comparison, runs of one name reduced to one.
void sort_device_names(std::vector<std::string>& names);

}  // namespace kestrune::components::settings
