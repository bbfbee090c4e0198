/*
 * Lists audio devices off the UI thread and stores the result in a signal, using a shared counter
 * to drop results that have been overtaken.
 */
#include "components/settings/device_lists.hpp"

#include <exception>

#include "components/settings/sound_log.hpp"
#include "rt/runtime.hpp"
#include "ui/hooks.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

namespace {

rt::Task<void> run_listing(DeviceListSignal devices, std::uint64_t listing) {
  DeviceLists lists;
  try {
    lists = co_await rt::spawn_blocking(
        [host = devices.host] { return engine_control::list_audio_devices(*host); });
  } catch (const std::exception& e) {
    sound_settings_log.warn("audio device listing failed: {}", e.what());
    co_return;
  }
  if (*devices.started != listing) co_return;  // a newer listing decides
  devices.lists.set(std::move(lists));
}

}  // namespace

DeviceListSignal use_device_lists(std::shared_ptr<media::Host> host) {
  auto lists = ui::use_signal([] { return std::optional<DeviceLists>{}; });
  const auto& started = ui::use_hook([] { return std::make_shared<std::uint64_t>(0); });
  return {lists, started, std::move(host)};
}

void load_devices(const DeviceListSignal& devices) {
  // The new count is this listing's ticket. If listings 1 and 2 overlap and 1 finishes last, it
  // finds the counter at 2 and discards its result.
  const std::uint64_t listing = ++*devices.started;
  ui::spawn(run_listing(devices, listing));
}

}  // namespace kestrune::components::settings
