/*
 * Plays the common part of a desktop portal over a BusService. serve() passes method calls to the
 * test's handler, and respond() later sends the result as a signal on a request path built from
 * the caller's name and token.
 */
#include "support/portal_request.hpp"

#include "support/bus_service.hpp"

namespace kestrune::testing::portal_request {

const char* const kRegistryXml = R"xml(<node>
 <interface name="org.freedesktop.host.portal.Registry">
  <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
 </interface>
</node>)xml";

// For example ":1.42" becomes "1_42", the form a request path needs.
std::string mangle(const std::string& sender) {
  std::string out = sender.starts_with(':') ? sender.substr(1) : sender;
  for (char& c : out)
    if (c == '.') c = '_';
  return out;
}

std::string option(GVariant* dict, const char* key) {
  const char* value = nullptr;
  // The "&s" borrows the text from dict, so it is copied on return. A missing key or a value of
  // another type gives an empty string.
  return g_variant_lookup(dict, key, "&s", &value) ? value : "";
}

void respond(BusService& service, const std::string& sender, const std::string& token, std::uint32_t code,
             GVariant* results) {
  // Sender ":1.42" with token "t1" gives a path ending in "/request/1_42/t1". The client derives
  // the same path itself, so it must match exactly.
  const std::string path = "/org/freedesktop/portal/desktop/request/" + mangle(sender) + "/" + token;
  service.emit(path, "org.freedesktop.portal.Request", "Response", g_variant_new("(u@a{sv})", code, results),
               sender);
}

std::unique_ptr<BusService> serve(std::vector<std::string> interfaces, Call call) {
  std::vector<BusService::Object> objects;
  for (auto& xml : interfaces) objects.push_back({kPath, std::move(xml)});
  return std::make_unique<BusService>(
      std::vector<std::string>{"org.freedesktop.portal.Desktop"}, std::move(objects),
      [call = std::move(call)](
          const std::string& sender, const std::string&, const std::string&, const std::string& method,
          GVariant* params, GDBusMethodInvocation* invocation) { call(sender, method, params, invocation); });
}

}  // namespace kestrune::testing::portal_request
