#pragma once
// A private D-Bus session bus for one test: a session `dbus-daemon` started
// on its own socket, its address put into DBUS_SESSION_BUS_ADDRESS for the
// test's lifetime (and so for the programs it starts), stopped at the end.
// Its configuration is its own and names no service folders: nothing the
// machine has installed (a desktop portal, a notification daemon) is started
// on it, so a name only the test's fakes own is missing at once, everywhere.

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace kestrune::testing {

class SessionBus {
 public:
  // Without `export_address` the environment is left alone: a bus for the
  // programs a test starts, given its address() (the PipeWire daemons').
  explicit SessionBus(bool export_address = true);
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  ~SessionBus();

  // Empty when the daemon could not be started.
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  TempDir dir_;  // the configuration
  pid_t pid_ = -1;
  std::string address_;
  std::optional<ScopedEnv> env_;
};

}  // namespace kestrune::testing
