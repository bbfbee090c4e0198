#pragma once
// A desktop portal for tests (see bus_service.hpp): the host registry and,
// unless left out, the GlobalShortcuts interface. It answers CreateSession
// and BindShortcuts through their request objects' Response with the codes
// and shortcut triggers a test sets, records what the client sent, and emits
// Activated, Deactivated and ShortcutsChanged on demand.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing {

class ShortcutsPortal {
 public:
  struct Options {
    bool global_shortcuts = true;
    std::uint32_t create_code = 0;
    std::uint32_t bind_code = 0;
    // The shortcuts BindShortcuts reports: (id, trigger description); none
    // leaves "shortcuts" out of the results.
    std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> bound =
        std::vector<std::pair<std::string, std::optional<std::string>>>{};
  };
  using Shortcuts = std::vector<std::pair<std::string, std::optional<std::string>>>;

  explicit ShortcutsPortal(Options options);
  ~ShortcutsPortal();
  [[nodiscard]] bool ok() const;

  // The session handle given out, once CreateSession has been answered.
  [[nodiscard]] std::optional<std::string> session_handle() const;
  // Waits until BindShortcuts has been answered.
  bool wait_for_bind(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // (id, description) as BindShortcuts sent them; the app ids registered.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> bind_request() const;
  [[nodiscard]] std::vector<std::string> registered() const;
  [[nodiscard]] int configure_calls() const;

  void activated(const std::string& id, bool pressed,
                 const std::optional<std::string>& session = std::nullopt);
  void shortcuts_changed(const Shortcuts& shortcuts);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
