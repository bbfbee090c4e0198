#pragma once
// The tray icon's behaviour around its service (sni.hpp): the show-request and
// badge queues that start-up creates, the handlers of the icon and its menu,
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

using desktop::ReceiverSlot;
using desktop::SenderSlot;

inline SenderSlot<TrayAction> TRAY_ACTION_TX;
inline ReceiverSlot<TrayAction> TRAY_ACTION_RX;
inline SenderSlot<bool> TRAY_BADGE_TX;
inline ReceiverSlot<bool> TRAY_BADGE_RX;
// True while an icon shows; cleared once when no tray host takes the icon.
inline std::atomic<bool> TRAY_SHOWING{true};

// Start-up, before the UI runtime: creates both queues (a later call keeps
// the first ones) and installs the handlers. `quit` is the program's quit
// path; it is always called on the UI thread.
void install_handlers(std::function<void()> quit);

// The window as the tray reaches it.
struct WindowLink {
  std::function<void()> present;      // show, raise and focus
  std::function<void()> close_quits;  // from now on the window's close ends the program
};

// On the UI thread, once, on the root component's first render: takes both
// queues (the program stops when start-up did not create them), keeps the
// window for show_now() and starts the tray task.
void setup(WindowLink window);

// Shows and focuses the window when called on the UI thread after setup();
// elsewhere does nothing and returns false.
bool show_now();
// From any thread: show_now() on the UI thread at idle priority, else a show request.
void show_from_any_thread();
// From any thread: the quit path, run on the UI thread.
void quit();

// The task that registers the icon and serves the queues; setup() spawns it.
rt::Task<void> run(WindowLink window, rt::Receiver<TrayAction> actions, rt::Receiver<bool> badges);

}  // namespace kestrune::desktop::tray
