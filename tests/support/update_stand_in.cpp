/*
 * Serves a fixed "latest.json" over a plain local server and scans program output for update
 * requests that went to other hosts. The route is registered in the constructor, so the address in
 * environment() already has its answer when a child process starts.
 */
#include "support/update_stand_in.hpp"

#include <algorithm>

#include "desktop/updater.hpp"

namespace kestrune::testing {

namespace {

FakeServer::Options stand_in_options() {
  FakeServer::Options options = FakeServer::Options::plain();
  options.keep_records = false;  // it may answer for hours
  return options;
}

bool loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

UpdateStandIn::UpdateStandIn() : server_(stand_in_options()) {
  server_.route("GET", "/latest.json", Reply::json(R"({"version": "0.0.0", "platforms": {}})"));
}

std::string UpdateStandIn::base_url() const { return server_.base_url() + "/"; }

std::string UpdateStandIn::environment() const {
  return std::string(desktop::updater::kBaseUrlVariable) + "=" + base_url();
}

std::vector<std::string> update_requests_off_the_machine(std::string_view output) {
  std::vector<std::string> found;
  for (std::size_t begin = 0; begin < output.size();) {
    // A last line without a newline ends at the output's size.
    const std::size_t end = std::min(output.find('\n', begin), output.size());
    const std::string_view line = output.substr(begin, end - begin);
    begin = end + 1;
    if (line.find("update check: ") == std::string_view::npos) continue;
    for (std::size_t at = 0; (at = line.find("://", at)) != std::string_view::npos;) {
      at += 3;
      // An unclosed "[" gives npos + 1 = 0, an empty host, which counts as off the machine.
      const std::string_view rest = line.substr(at);
      // The host ends at the port, the path or the text around the URL.
      const std::size_t stop = rest.starts_with('[') ? rest.find(']') + 1 : rest.find_first_of(":/) \t");
      // Loopback URLs let the search go on; the first other host lists the line once.
      if (!loopback(rest.substr(0, stop))) {
        found.emplace_back(line);
        break;
      }
    }
  }
  return found;
}

}  // namespace kestrune::testing
