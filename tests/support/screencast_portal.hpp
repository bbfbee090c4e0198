#pragma once
// A desktop portal for tests with the host registry and the ScreenCast
// interface (see bus_service.hpp). CreateSession, SelectSources and Start
// answer through their request objects' Response with the codes and results
// a test sets; every call's options are recorded. Start grants the streams
// given and, when SelectSources asked to persist, a new restore token
// ("restore-1", "restore-2", ...). One portal owns the bus name: a test runs
// either this one or shortcuts_portal.hpp.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

class ScreenCastPortal {
 public:
  struct Options {
    std::uint32_t create_code = 0;
    std::uint32_t select_code = 0;
    std::uint32_t start_code = 0;
    // CreateSession's results as GVariant text of type a{sv}; none: the
    // session handle alone.
    std::optional<std::string> create_results;
    // The PipeWire nodes Start grants, in order.
    std::vector<std::uint32_t> streams{57};
    // The restore token Start gives instead of the issued one ("" sends an empty one).
    std::optional<std::string> restore_token;
    // Start's results as GVariant text of type a{sv}, replacing streams and token.
    std::optional<std::string> start_results;
    // False: Start is never answered, as if the user kept the dialog open.
    bool answer_start = true;
    // False: no host registry, so the app's registration fails.
    bool registry = true;
  };
  // One option as it came: its D-Bus type and its value in GVariant text.
  struct Value {
    std::string type;
    std::string text;
    bool operator==(const Value&) const = default;
  };
  struct Call {
    std::string method;
    std::string session;        // the session handle argument (SelectSources, Start)
    std::string parent_window;  // Start
    std::map<std::string, Value> options;
  };

  explicit ScreenCastPortal(Options options);
  ~ScreenCastPortal();
  ScreenCastPortal(const ScreenCastPortal&) = delete;
  ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;
  [[nodiscard]] bool ok() const;

  [[nodiscard]] std::vector<Call> calls() const;
  [[nodiscard]] std::vector<std::string> registered() const;
  // The unique bus name of the last client.
  [[nodiscard]] std::string client() const;
  // Waits until `method` has been called `count` times.
  bool wait_for_call(const std::string& method, int count = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(5));

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Whether a name has an owner on the session bus (a client that has gone).
[[nodiscard]] bool bus_name_has_owner(const std::string& name);

}  // namespace kestrune::testing
