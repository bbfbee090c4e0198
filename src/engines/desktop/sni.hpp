#pragma once
// The tray icon on the wire: a StatusNotifierItem with its dbusmenu, served
// over GDBus on a thread of its own ("tray") with its own main context. The
// service registers with the desktop's StatusNotifierWatcher; its property
// reads, activation and menu events all run on that thread, so the handlers
// it is given must only post to the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kestrune::desktop::sni {

// One icon image: pixels as ARGB32 in network byte order (per pixel the bytes
// alpha, red, green, blue), row by row from the top.
struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string argb;
  bool operator==(const Pixmap&) const = default;
};

// The icon from PNG bytes, with the unread badge (an orange dot in a dark
// ring, top right) when `badge`; empty when the bytes do not decode.
[[nodiscard]] std::vector<Pixmap> pixmap_from_png(std::span<const unsigned char> png, bool badge);
// The same from the embedded window icon.
[[nodiscard]] std::vector<Pixmap> pixmap(bool badge);

struct Item {
  std::string id;
  std::string title;
  std::vector<Pixmap> icon;
  std::vector<Pixmap> badge_icon;
};

// The menu's entries as the handlers see them: "show" and "quit".
struct Handlers {
  std::function<void()> activate;                       // a primary click on the icon
  std::function<void(std::string_view id)> menu_event;  // an entry was chosen
};

// The running service; dropping it withdraws the icon and ends the thread.
class Handle {
 public:
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Shows the badge icon (or the plain one) and tells the host; any thread.
  void set_unread(bool unread);

  struct Service;
  explicit Handle(std::unique_ptr<Service> service);

 private:
  std::unique_ptr<Service> service_;
};

// Connects to the session bus, publishes the item and its menu and registers
// them with the watcher. Blocks until that is done or failed: call it off the
// UI thread. The error is the reason there is no tray.
[[nodiscard]] Result<std::unique_ptr<Handle>> start(Item item, Handlers handlers);

// The menu the item publishes: dbusmenu ids, labels and the handler id.
struct MenuEntry {
  std::int32_t id;
  std::string_view label;  // empty for the separator
  std::string_view action;
};
inline constexpr MenuEntry kMenu[] = {
    {1, "Show Kestrune", "show"},
    {2, "", ""},
    {3, "Quit Kestrune", "quit"},
};

}  // namespace kestrune::desktop::sni
