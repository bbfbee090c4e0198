#include "media/device.hpp"

#include <mutex>
#include <utility>

#include "media/log.hpp"

namespace kestrune::media {

namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Host> host;
};

Installed& installed() {
  static Installed slot;
  return slot;
}

std::shared_ptr<Device> select_device(Host& host, const std::optional<std::string>& name, bool input) {
  if (name) {
    if (auto list = host.devices()) {
      for (auto& device : *list) {
        if (!(input ? device->supports_input() : device->supports_output())) continue;
        if (device->name() == *name) return device;
      }
    }
  }
  return input ? host.default_input() : host.default_output();
}

}  // namespace

std::shared_ptr<Host> default_host() {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  if (!slot.host) slot.host = alsa_host();
  return slot.host;
}

std::shared_ptr<Host> install_host(std::shared_ptr<Host> host) {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  auto previous = std::exchange(slot.host, std::move(host));
  return previous ? previous : alsa_host();
}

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
