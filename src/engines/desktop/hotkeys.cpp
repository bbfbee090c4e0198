/*
 * Turns presses and releases of global shortcuts into push-to-talk gate changes or queued events.
 * setup() stores the gate and the sender, then starts the platform's session, whose thread calls
 * on_action(). Push-to-talk goes straight to the gate through press() and release(), while a
 * toggle travels through emit().
 */
#include "desktop/hotkeys.hpp"

#include <chrono>

#include "base/unicode_text.hpp"
#include "media/links.hpp"
#include "rt/clock.hpp"

namespace kestrune::desktop::hotkeys {

using models::hotkeys::HotkeyAction;
using models::hotkeys::HotkeyStatus;
using models::hotkeys::kActions;

namespace {

struct ActionNames {
  HotkeyAction action;
  std::string_view id;
  std::string_view description;
};
constexpr ActionNames kNames[] = {{HotkeyAction::PushToTalk, "push-to-talk", "Push to talk"},
                                  {HotkeyAction::ToggleMute, "toggle-mute", "Toggle mute"},
                                  {HotkeyAction::ToggleDeafen, "toggle-deafen", "Toggle deafen"}};

// The action's numeric value is the index, so the rows of kNames have to stay in the enum's order.
const ActionNames& names(HotkeyAction action) { return kNames[static_cast<std::size_t>(action)]; }

}  // namespace

std::string_view shortcut_id(HotkeyAction action) { return names(action).id; }
std::string_view description(HotkeyAction action) { return names(action).description; }

std::optional<HotkeyAction> from_id(std::string_view id) {
  for (const auto& n : kNames)
    if (n.id == id) return n.action;
  return std::nullopt;
}

bool setup(std::shared_ptr<PttGate> gate, rt::Sender<HotkeyEvent> events) {
  (void)GATE.set(std::move(gate));
  // The gate is stored before the session starts, so the first press already finds it. A repeated
  // call stops here and starts no second session.
  if (!EVENTS.set_once(std::move(events))) return false;
  platform::start();
  return true;
}

void emit(HotkeyEvent event) { (void)EVENTS.send(std::move(event)); }

void press(PttGate& gate) {
  // Raised before the gate opens, so a close timer that checks from here on finds a newer number
  // and leaves the gate alone.
  gate.generation.fetch_add(1);
  gate.open.store(true);
}

void release(const std::shared_ptr<PttGate>& gate) {
  // fetch_add gives the old value, hence the + 1. From generation 4 this release owns 5; a press
  // before the timer fires makes it 6, and the timer, holding 5, does nothing.
  const std::uint64_t g = gate->generation.fetch_add(1) + 1;
  const std::uint32_t delay = gate->release_ms.load();
  if (delay == 0) {
    gate->open.store(false);
    return;
  }
  // A timer on the program's clock, not a thread: a pending close holds up
  // no quit, and tests move the clock instead of waiting. A later press or
  // release raised the generation and makes this close a no-op, so it is
  // never withdrawn.
  auto clock = rt::clock();
  (void)clock->schedule(clock->now() + std::chrono::milliseconds(delay), [gate, g] {
    if (gate->generation.load() == g) gate->open.store(false);
  });
}

void on_action(HotkeyAction action, bool pressed) {
  if (action != HotkeyAction::PushToTalk) {
    if (pressed) emit(action);
    return;
  }
  auto gate = GATE.get();
  if (!gate) return;
  if (pressed) {
    press(*gate);
  } else {
    release(gate);
  }
}

namespace platform {

void report(const Shortcuts& shortcuts) {
  std::vector<HotkeyStatus::Row> rows;
  for (HotkeyAction action : kActions) {
    // An action without an entry in the list still gets its row, with no trigger.
    std::optional<std::string> trigger;
    for (const auto& [id, info] : shortcuts) {
      if (id != shortcut_id(action)) continue;
      if (info.trigger_description && !base::unicode::trim(*info.trigger_description).empty())
        trigger = info.trigger_description;
      break;
    }
    rows.emplace_back(action, std::move(trigger));
  }
  emit(HotkeyStatus::bound(std::move(rows)));
}

}  // namespace platform

}  // namespace kestrune::desktop::hotkeys
