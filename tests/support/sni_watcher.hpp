#pragma once
// A small StatusNotifierWatcher for tray tests: it owns the watcher's name on
// the session bus (see session_bus.hpp), records the items that register and
// counts their NewIcon signals, and talks to an item the way a tray host
// does: its properties, its dbusmenu layout, a click on a menu entry. Served
// on a thread of its own; the calls below block the caller only.

#include <glib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::testing {

class SniWatcher {
 public:
  // `host` is what IsStatusNotifierHostRegistered reports.
  explicit SniWatcher(bool host = true);
  SniWatcher(const SniWatcher&) = delete;
  SniWatcher& operator=(const SniWatcher&) = delete;
  ~SniWatcher();

  [[nodiscard]] bool ok() const;

  // The bus name of the first item that registered, once it has.
  [[nodiscard]] std::optional<std::string> wait_for_item(std::chrono::milliseconds limit);

  // A property of the item's StatusNotifierItem object (a new reference), or null.
  [[nodiscard]] GVariant* property(const std::string& item, const char* name);
  // The id of the top-level menu entry labelled `label`.
  [[nodiscard]] std::optional<int> menu_id(const std::string& item, std::string_view label);
  // The labels of the top-level menu entries, "-" for a separator.
  [[nodiscard]] std::string menu_labels(const std::string& item);
  bool click(const std::string& item, int id);
  bool activate(const std::string& item);

  [[nodiscard]] int new_icon_signals() const;
  // Waits until more than `seen` NewIcon signals have come.
  bool wait_for_new_icon(int seen, std::chrono::milliseconds limit);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kestrune::testing
