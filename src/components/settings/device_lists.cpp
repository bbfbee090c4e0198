/*
 * Lists audio device names on the blocking pool and stores them in the Sound tab's signal.
 * load_devices numbers each listing, run_listing awaits the job and stores its result only if that
 * number is still the latest. The counter is shared through a pointer kept by a hook, so running
 * listings and later renders see the same one.
 */
#include "components/settings/device_lists.hpp"

#include <algorithm>
#include <exception>

#include "components/settings/sound_log.hpp"
#include "media/device.hpp"
#include "rt/runtime.hpp"
#include "ui/hooks.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

namespace {

enum class Direction { input, output };

std::vector<std::string> names_of(Direction direction) {
  std::vector<std::string> names;
  auto host = media::default_host();
  if (!host) return names;
  auto devices = host->devices();
  if (!devices) return names;  // no list for this direction, and nothing to say
  for (const auto& device : *devices) {
    if (!device) continue;
    // A device that supports both directions passes in both calls and so appears in both lists.
    const bool fits = direction == Direction::input ? device->supports_input() : device->supports_output();
    if (fits) names.push_back(device->name());
  }
  sort_device_names(names);
  return names;
}

rt::Task<void> run_listing(DeviceListSignal devices, std::uint64_t listing) {
  DeviceLists lists;
  try {
    lists = co_await rt::spawn_blocking([] { return list_audio_devices(); });
  } catch (const std::exception& e) {
    sound_settings_log.warn("audio device listing failed: {}", e.what());
    co_return;
  }
  // If listing 1 ends after listing 2 has begun, the counter reads 2 and its result is dropped,
  // even when listing 2 fails.
  if (*devices.started != listing) co_return;  // a newer listing decides
  devices.lists.set(std::move(lists));
}

}  // namespace

void sort_device_names(std::vector<std::string>& names) {
  std::ranges::sort(names);  // std::string compares bytes as unsigned characters
  // std::unique only drops adjacent repeats, hence the sort first: USB, HDMI, USB becomes HDMI,
  // USB.
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

DeviceLists list_audio_devices() {
  // Each list from an enumeration of its own: a host may change between them.
  auto inputs = names_of(Direction::input);
  auto outputs = names_of(Direction::output);
  return {std::move(inputs), std::move(outputs)};
}

DeviceListSignal use_device_lists() {
  auto lists = ui::use_signal([] { return std::optional<DeviceLists>{}; });
  const auto& started = ui::use_hook([] { return std::make_shared<std::uint64_t>(0); });
  return {lists, started};
}

void load_devices(const DeviceListSignal& devices) {
  const std::uint64_t listing = ++*devices.started;
  ui::spawn(run_listing(devices, listing));
}

}  // namespace kestrune::components::settings
