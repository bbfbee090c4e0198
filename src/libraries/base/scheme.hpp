#pragma once
// Requests of the web view's custom URL schemes and asset paths, and the
// responder that answers each one exactly once, from any thread, now or later.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::base::scheme {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string uri;  // the whole URI, for example "kestrune-media://m/6c6f63616c/api/v1/x?v=2"
  Headers headers;
  std::string body;

  // The URI's path ("/" when empty) and its query (absent without a "?").
  [[nodiscard]] std::string path() const;
  [[nodiscard]] std::optional<std::string> query() const;
};

struct Response {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;  // bytes
};

// Accepts exactly one answer. Later answers are ignored; a responder dropped
// without an answer answers 500 so the page never waits for ever.
class Responder {
 public:
  using Sink = std::move_only_function<void(Response)>;

  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void respond(Response response);
  // An answer with a single Content-Type header.
  void respond(std::uint16_t status, std::string_view content_type, std::string body);

  [[nodiscard]] bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

using Handler = std::function<void(const Request&, Responder)>;

}  // namespace kestrune::base::scheme
