#pragma once
// A freedesktop notification service for tests (see bus_service.hpp): it
// records every Notify with its arguments and every CloseNotification, gives
// ids the way a desktop does (a replaced id is kept, else the next number),
// and emits ActionInvoked and NotificationClosed on demand.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

class NotificationService {
 public:
  struct Notify {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::optional<std::string> desktop_entry;  // hint "desktop-entry"
    std::optional<bool> suppress_sound;        // hint "suppress-sound"
    std::vector<std::string> hint_names;
    std::int32_t expire_timeout = 0;
    std::uint32_t id = 0;  // what the service answered
  };

  NotificationService();
  ~NotificationService();
  [[nodiscard]] bool ok() const;

  [[nodiscard]] std::vector<Notify> notifies() const;
  [[nodiscard]] std::vector<std::uint32_t> closes() const;
  // Waits until at least `count` Notify (or CloseNotification) calls came.
  bool wait_for_notifies(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool wait_for_closes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

  // The user clicks the notification (action "default"), or dismisses it.
  void click(std::uint32_t id, const std::string& action = "default");
  void dismiss(std::uint32_t id);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
