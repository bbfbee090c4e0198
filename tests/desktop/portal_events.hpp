#pragma once
// The hotkey event queue of a portal test process, set once as the root
// component does, and waiting for the next status on it.
#include <chrono>
#include <optional>
#include <thread>

#include "desktop/hotkeys.hpp"
#include "media/links.hpp"

namespace portal_test {

namespace hotkeys = kestrune::desktop::hotkeys;

struct Events {
  std::shared_ptr<hotkeys::PttGate> gate = std::make_shared<hotkeys::PttGate>();
  std::optional<kestrune::rt::Sender<hotkeys::HotkeyEvent>> tx;
  kestrune::rt::Receiver<hotkeys::HotkeyEvent> rx;
  Events() : rx(make()) {}
  kestrune::rt::Receiver<hotkeys::HotkeyEvent> make() {
    auto [s, r] = kestrune::rt::unbounded<hotkeys::HotkeyEvent>();
    tx.emplace(std::move(s));
    return std::move(r);
  }
  std::optional<hotkeys::HotkeyEvent> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      if (auto e = rx.try_recv()) return e;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }
  std::optional<kestrune::models::hotkeys::HotkeyStatus> next_status(
      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto e = next(limit);
    if (!e || !std::holds_alternative<kestrune::models::hotkeys::HotkeyStatus>(*e)) return std::nullopt;
    return std::get<kestrune::models::hotkeys::HotkeyStatus>(*e);
  }
};

inline Events& events() {
  static Events e;
  return e;
}

}  // namespace portal_test
