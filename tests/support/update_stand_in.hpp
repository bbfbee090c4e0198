#pragma once
// A local stand-in for the update server, for tests that start the program
// as a process: its "latest.json" names a release older than any, so the
// program's checks find it up to date and no request leaves the machine. The
// program takes it from its environment (desktop/updater.hpp):
//
//   UpdateStandIn updates;
//   ChildProcess program({KESTRUNE_PROGRAM}, {updates.environment(), ...});
//
// update_requests_off_the_machine() reads a program's log for the update
// requests it sent elsewhere all the same.

#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.hpp"

namespace kestrune::testing {

class UpdateStandIn {
 public:
  UpdateStandIn();
  // "http://127.0.0.1:PORT/".
  [[nodiscard]] std::string base_url() const;
  // The "NAME=value" entry that points a program at it.
  [[nodiscard]] std::string environment() const;

 private:
  FakeServer server_;
};

// The lines of a program's log where its updater names a server that is not
// this machine's loopback: what it asks ("update check: asking URL" at info
// level) and the failures that name the URL they asked.
[[nodiscard]] std::vector<std::string> update_requests_off_the_machine(std::string_view output);

}  // namespace kestrune::testing
