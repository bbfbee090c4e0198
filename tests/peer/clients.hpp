#pragma once
// Small independent clients for checking the fake server from the outside:
// libcurl for HTTP(S), Beast's synchronous websocket client.

#include "support/fake_server.hpp"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

struct HttpCall {
  std::string url;
  std::string method = "GET";
  std::optional<std::string> body;
  std::vector<std::string> headers;   // "name: value"
  std::optional<std::string> ca_pem;  // the only trusted root; none trusts nothing
  long timeout_ms = 5000;
  std::function<void(CURL*)> customise;  // extra options (a mime body, ...)
};

struct HttpResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
};

HttpResult perform(const HttpCall& call);

// A call to `path` on `server` that trusts only the server's current certificate.
HttpCall trusting(const FakeServer& server, const std::string& path);

// An endpoint that answers every text with "echo:" and the text.
WsEndpoint echoing(FakeServer& server);

// Fingerprint of the certificate the server presents in a TLS handshake,
// computed here with libsodium's SHA-256 (upper-case hex pairs joined by ":").
std::string presented_fingerprint(const FakeServer& server);

// A blocking websocket client; TLS when the server is not plain only, trusting
// the server's current certificate.
class WsClient {
 public:
  WsClient(const FakeServer& server, const std::string& path, const Headers& headers = {});
  ~WsClient();

  // The handshake answer's status when the server refused the upgrade.
  [[nodiscard]] std::optional<unsigned> refused_with() const;
  [[nodiscard]] std::string handshake_header(const std::string& name) const;

  void send_text(const std::string& text);
  void ping(const std::string& payload);
  void close(unsigned code);
  // The next text or binary message, or none once the connection ended;
  // pongs seen while waiting are counted.
  std::optional<std::string> read();
  [[nodiscard]] int pongs_seen() const;
  // After read() gave none: the close code the server sent (0 when it sent no close frame).
  [[nodiscard]] unsigned close_code() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::testing
