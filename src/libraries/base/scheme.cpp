/*
 * Cuts the path and query out of a request's URI by plain searching, without percent-decoding, and
 * enforces the single answer of a Responder. That rule rests on sink_, which is emptied by
 * answering or by being moved from; a responder that still holds one when destroyed or assigned
 * over answers 500.
 */
#include "base/scheme.hpp"

namespace kestrune::base::scheme {

namespace {
// Skips "scheme://authority" and returns the rest (path, query, fragment).
std::string_view after_authority(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return uri;
  std::string_view rest = uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  return rest;
}
}  // namespace

std::string Request::path() const {
  std::string_view rest = after_authority(uri);
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  return path.empty() ? std::string("/") : std::string(path);
}

std::optional<std::string> Request::query() const {
  std::string_view rest = after_authority(uri);
  // The fragment goes first, so a "?" inside it does not start a query.
  rest = rest.substr(0, rest.find('#'));
  auto q = rest.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(q + 1));
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_(Response{500, {}, {}});
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) sink_(Response{500, {}, {}});
}

void Responder::respond(Response response) {
  if (!sink_) return;
  // Emptied before the call, so a respond made from within the sink finds nothing left to answer.
  Sink sink = std::exchange(sink_, nullptr);
  sink(std::move(response));
}

void Responder::respond(std::uint16_t status, std::string_view content_type, std::string body) {
  respond(Response{status, {{"Content-Type", std::string(content_type)}}, std::move(body)});
}

}  // namespace kestrune::base::scheme
