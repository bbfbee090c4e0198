/*
 * Resolves a saved device name to a device of one direction through the host, and turns a failed
 * open into a short user-facing error, with the detail logged.
 */
#include "media/device.hpp"

#include "media/log.hpp"

namespace kestrune::media {

namespace {

std::shared_ptr<Device> select_device(Host& host, const std::optional<std::string>& name, bool input) {
  if (name) {
    // A failed listing is not reported: it ends at the default device, just as an unmatched name
    // does.
    if (auto list = host.devices()) {
      for (auto& device : *list) {
        // Direction is checked before the name, so an output-only device named like the wanted
        // microphone is passed over and a later namesake can still match.
        if (!(input ? device->supports_input() : device->supports_output())) continue;
        if (device->name() == *name) return device;
      }
    }
  }
  return input ? host.default_input() : host.default_output();
}

}  // namespace

Error device_unavailable(bool input, const Error& detail) {
  const char* what = input ? "microphone" : "speaker";
  audio_logger.warn("audio: no {} could be opened: {}", what, detail.message());
  return Error(fmt::format("no {} could be opened", what));
}

std::shared_ptr<Device> select_input_device(Host& host, const std::optional<std::string>& name) {
  return select_device(host, name, true);
}

std::shared_ptr<Device> select_output_device(Host& host, const std::optional<std::string>& name) {
  return select_device(host, name, false);
}

}  // namespace kestrune::media
