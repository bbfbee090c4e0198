/*
 * Turns a websocket URL into a WsRequest and edits its headers. make_ws_request() cuts the text in
 * steps: scheme, then authority and target, then host and port out of the authority; the first
 * part that does not fit ends it with an error. Header names are compared without regard to case,
 * both when setting and when looking up.
 */
#include "net/websocket.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "base/ascii.hpp"
#include "net/text.hpp"

namespace kestrune::net {
namespace {

std::string random_key() {
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // 16 bytes give 24 base64 characters and a terminator, so 32 is enough.
  std::array<char, 32> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(text.data());
}

}  // namespace

Result<void> WsRequest::set_header(std::string name, std::string value) {
  if (!is_header_value(value)) return fail("invalid header value");
  // A replaced header keeps its place and the spelling of its name; a new one goes to the end.
  // Only the value has been checked, not the name.
  for (auto& [existing, old] : headers) {
    if (base::ascii::iequals(existing, name)) {
      old = std::move(value);
      return {};
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
  return {};
}

// The pointer leads into `headers` and holds only until that list changes; null means there is no
// such header.
const std::string* WsRequest::header(std::string_view name) const {
  for (const auto& [existing, value] : headers)
    if (base::ascii::iequals(existing, name)) return &value;
  return nullptr;
}

Result<WsRequest> make_ws_request(std::string url) {
  WsRequest request;
  std::string_view rest(url);
  if (rest.starts_with("wss://")) {
    request.secure = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else {
    return fail("relative URL without a base");
  }
  const size_t path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view target = path_start == std::string_view::npos ? "/" : rest.substr(path_start);
  // A fragment is not sent to a server, so it is cut off here.
  if (const size_t fragment = target.find('#'); fragment != std::string_view::npos)
    target = target.substr(0, fragment);
  if (target.empty() || target.front() == '?')
    request.target = "/" + std::string(target);
  else
    request.target = std::string(target);
  // User info is dropped before the character check, which would refuse the '@'.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return fail("empty host");
  if (!std::all_of(authority.begin(), authority.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-._~:[]%").find(c) != std::string_view::npos;
      }))
    return fail("invalid domain character");

  std::string_view host = authority;
  std::string_view port;
  // Brackets are handled first because an IPv6 address has colons of its own: "[::1]:8443" gives
  // host "::1" and port "8443".
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid port number");
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("empty host");
  // The length and digit tests come first so that std::stoul can neither throw nor overflow;
  // "70000" passes both and fails the comparison.
  if (!port.empty() && (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
                        std::stoul(std::string(port)) > 65535))
    return fail("invalid port number");
  request.host = std::string(host);
  // "host:" with nothing after the colon also gets the default port.
  request.port = port.empty() ? (request.secure ? "443" : "80") : std::string(port);
  request.url = std::move(url);
  request.headers = {
      {"Host", std::string(authority)}, {"Connection", "Upgrade"},           {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},  {"Sec-WebSocket-Key", random_key()},
  };
  return request;
}

}  // namespace kestrune::net
