#pragma once
// The tray icon's behaviour around its service (sni.hpp): the show-request and
// badge queues that setup() creates, the handlers of the icon and its menu,
// and the UI task that serves both queues. While an icon shows, closing the
// window only hides it; without a tray, closing the window quits.
//
// Threads: the service and its handlers run on the "tray" thread. They never
// touch the window: a show request hops to the UI thread, and so does a quit,
// so the program's teardown always runs on the main thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "desktop/slots.hpp"
#include "rt/channel.hpp"

namespace kestrune::desktop::tray {

// A request to show the window.
struct TrayAction {
  bool operator==(const TrayAction&) const = default;
};

using desktop::SenderSlot;

// The sending ends of the queues of the tray task that runs now.
inline SenderSlot<TrayAction> TRAY_ACTION_TX;
inline SenderSlot<bool> TRAY_BADGE_TX;
// True while an icon shows; cleared once when no tray host takes the icon.
inline std::atomic<bool> TRAY_SHOWING{true};

// The window and the program as the tray reaches them.
struct WindowLink {
  std::function<void()> present;      // show, raise and focus
  std::function<void()> close_quits;  // from now on the window's close ends the program
  std::function<void()> quit;         // the program's quit path, called on the UI thread
};

// On the UI thread, once, as the program's desktop services start: creates
// both queues (their senders go into the slots above), keeps the window for
// show_now() and starts the tray task with the menu's handlers on `window`.
void setup(WindowLink window);

// Shows and focuses the window when called on the UI thread after setup();
// elsewhere does nothing and returns false.
bool show_now();
// From any thread: show_now() on the UI thread at idle priority, else a show request.
void show_from_any_thread();

// The task that registers the icon and serves the queues; setup() spawns it.
rt::Task<void> run(WindowLink window, rt::Receiver<TrayAction> actions, rt::Receiver<bool> badges);

}  // namespace kestrune::desktop::tray
