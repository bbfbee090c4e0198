#pragma once
// Websocket connectors and upgrade requests. A connector is plain or carries
// its own OpenSSL client context (shaped by the program's TLS configuration);
// the websocket client takes both and connects.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace boost::asio::ssl {
class context;
}

namespace kestrune::net {

// GET <url> with its headers in order: Host, Connection, Upgrade,
// Sec-WebSocket-Version, Sec-WebSocket-Key, then the caller's.
struct WsRequest {
  std::string url;  // "wss://host:port/ws"
  bool secure = false;
  std::string host;    // for the connection: no brackets, no port
  std::string port;    // "443" or "80" when the URL names none
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;

  // Sets a header, replacing any of the same name; fails on a value a header
  // cannot carry (a byte below 32 other than tab, or 127).
  [[nodiscard]] Result<void> set_header(std::string name, std::string value);
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

// A parsed websocket URL with the standard handshake headers and a fresh key.
[[nodiscard]] Result<WsRequest> make_ws_request(std::string url);

struct WsConnector {
  // Null for a plain connection.
  std::shared_ptr<boost::asio::ssl::context> tls;
  [[nodiscard]] bool is_plain() const { return tls == nullptr; }
};

}  // namespace kestrune::net
