#pragma once
// What the test portals share (shortcuts_portal.hpp, screencast_portal.hpp,
// file_chooser_portal.hpp): the service on the portal's name, the host
// registry's introspection, the request object path a client waits on,
// reading a string option and answering through Response.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::testing {

class BusService;

namespace portal_request {

inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

extern const char* const kRegistryXml;

// A method call to the portal: (sender, method, parameters, invocation).
using Call = std::function<void(const std::string& sender, const std::string& method, GVariant* params,
                                GDBusMethodInvocation* invocation)>;
// The portal on the bus: an object at kPath for each of `interfaces` (one
// <node> of introspection each), every method call handed to `call`.
[[nodiscard]] std::unique_ptr<BusService> serve(std::vector<std::string> interfaces, Call call);

// The unique name without ":" and with "." as "_".
[[nodiscard]] std::string mangle(const std::string& sender);
// The string option `key` of an a{sv}, or empty.
[[nodiscard]] std::string option(GVariant* dict, const char* key);
// Emits Response(code, results) on the request object of `token` to `sender`; `results` (floating) is
// consumed.
void respond(BusService& service, const std::string& sender, const std::string& token, std::uint32_t code,
             GVariant* results);

}  // namespace portal_request
}  // namespace kestrune::testing
