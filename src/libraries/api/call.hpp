#pragma once
// How every REST method of api::Api forms, sends and judges its one request.
// Internal to the api_*.cpp files.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "net/http_await.hpp"
#include "net/url.hpp"
#include "rt/runtime.hpp"

namespace kestrune::api::call {

// A path segment made from an id or a code (never able to leave its segment).
inline std::string seg(std::string_view id) { return net::path_segment(id); }

// What one method sends: verb, path under the base URL, authorisation, body.
struct Request {
  std::string method = "GET";
  std::string path;  // "/api/v1/..."
  bool auth = true;
  std::optional<std::string> json;  // compact JSON text
  std::optional<std::vector<net::FormPart>> form;

  Request& verb(std::string m) {
    method = std::move(m);
    return *this;
  }
  Request& no_auth() {
    auth = false;
    return *this;
  }
  // A generic object: members in ascending byte order of their names.
  Request& object(const nlohmann::json& body) {
    json = dump(body);
    return *this;
  }
  // A record by itself: its declaration order.
  template <class R>
  Request& record(const R& body) {
    json = kestrune::json::to_string(body);
    return *this;
  }
  Request& multipart(std::vector<net::FormPart> parts) {
    form = std::move(parts);
    return *this;
  }

  static std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
};

inline Request make(std::string method, std::string path) {
  Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  return request;
}
inline Request get(std::string path) { return make("GET", std::move(path)); }
inline Request post(std::string path) { return make("POST", std::move(path)); }
inline Request put(std::string path) { return make("PUT", std::move(path)); }
inline Request patch(std::string path) { return make("PATCH", std::move(path)); }
inline Request del(std::string path) { return make("DELETE", std::move(path)); }

// A record placed inside a generic object: sorted members too.
template <class R>
nlohmann::json sorted(const R& value) {
  return kestrune::json::to_value<nlohmann::json>(value);
}

// A file part of a multipart body.
inline net::FormPart file_part(std::string filename, std::string content_type, std::string bytes) {
  return {"file", std::move(bytes), std::move(filename), std::move(content_type), {}};
}
// One read from disk while it is sent.
inline net::FormPart file_part(std::string filename, std::string content_type, net::FileBody file) {
  return {"file", {}, std::move(filename), std::move(content_type), std::move(file)};
}
inline net::FormPart text_part(std::string name, std::string value) {
  return {std::move(name), std::move(value), {}, {}, {}};
}

// How a method judges the answer's status.
struct Judge {
  enum class Form { status, checked, client_status, none };
  Form form = Form::none;
  std::string text;                              // status: the fixed text with "{}"; checked: the context
  std::vector<std::pair<int, std::string>> own;  // statuses with sentences of their own, checked first
};
inline Judge status(std::string text, std::vector<std::pair<int, std::string>> own = {}) {
  return {Judge::Form::status, std::move(text), std::move(own)};
}
inline Judge checked(std::string context, std::vector<std::pair<int, std::string>> own = {}) {
  return {Judge::Form::checked, std::move(context), std::move(own)};
}
inline Judge client_status() { return {Judge::Form::client_status, {}, {}}; }
inline Judge unchecked() { return {}; }

// "text" with the status text in place of its last "{}".
[[nodiscard]] std::string fill(std::string_view text, int status);

// The most a REST answer read whole may hold, by kind; a server that sends
// more is refused (answer_too_large) instead of growing the heap. One record,
// a page of messages or the vault stays far below the first; a whole list of
// the server (members, channels, roles, emoji...) grows with the server: a
// member is a few hundred bytes, so 64 MiB holds well over 100,000 of them.
inline constexpr std::size_t kMaxRecordBody = 8u << 20;
inline constexpr std::size_t kMaxListBody = 64u << 20;
// An answer longer than this is decoded on the blocking pool: a whole list of
// a large server (100,000 members, 10 MB) takes tens of milliseconds to read,
// which the window's thread spends drawing instead. A shorter one is read at
// once, without the two thread hops (a quarter of a megabyte reads in about
// a millisecond).
inline constexpr std::size_t kDecodeAsideFrom = 256u << 10;
// Error bodies are shown as sentences; a longer one counts as unreadable.
inline constexpr std::size_t kMaxErrorText = 64u << 10;
// A sticker pack's zip archive: the server takes imports up to 64 MB.
inline constexpr std::size_t kMaxPackArchive = 64u << 20;

// The HTTP request of a call: base URL, authorisation, body.
[[nodiscard]] net::HttpRequest to_request(const Api& api, Request call);
// Sends a prepared request with the server's client.
[[nodiscard]] rt::Task<Result<net::HttpResponse>> send_request(Api api, net::HttpRequest request);
// Sends the call; the error is the client's send error.
[[nodiscard]] rt::Task<Result<net::HttpResponse>> send(Api api, Request call);
// The status judgement alone (reads the body only for the checked form).
[[nodiscard]] rt::Task<Result<void>> judge(const Judge& judge, net::HttpResponse& response);
// The whole body, or "request or response body error", or answer_too_large.
[[nodiscard]] rt::Task<Result<std::string>> body(net::HttpResponse& response,
                                                 std::size_t limit = kMaxRecordBody);
// "The server's answer is too large to read (more than 64 MiB)." with the limit.
[[nodiscard]] Error answer_too_large(std::size_t limit);
// An error body as text decoded by the answer's charset (UTF-8 by default);
// empty when it cannot be read or is longer than kMaxErrorText.
[[nodiscard]] rt::Task<std::string> body_text(net::HttpResponse& response);
// Body bytes of `response` as text, decoded the same way.
[[nodiscard]] std::string as_text(const net::HttpResponse& response, const std::string& bytes);

[[nodiscard]] Error decode_error();

template <class T>
Result<T> decode_text(const std::string& text) {
  auto value = kestrune::json::from_str<T>(text);
  if (!value) return std::unexpected(decode_error());
  return std::move(*value);
}

// Sends, judges, and gives the raw body bytes.
[[nodiscard]] rt::Task<Result<std::string>> run_bytes(Api api, Request c, Judge j,
                                                      std::size_t limit = kMaxRecordBody);

// Decodes a body into T: a short one at once, a long one on the blocking pool
// (the window's thread draws meanwhile).
template <class T>
rt::Task<Result<T>> decode_aside(std::string text) {
  if (text.size() <= kDecodeAsideFrom) co_return decode_text<T>(text);
  co_return co_await rt::spawn_blocking([text = std::move(text)] { return decode_text<T>(text); });
}

// Sends, judges, then decodes the body, at most `limit` bytes, into T (void
// drops it unread); a long body is decoded on the blocking pool.
template <class T>
rt::Task<Result<T>> run(Api api, Request c, Judge j, std::size_t limit = kMaxRecordBody) {
  if constexpr (std::is_void_v<T>) {
    KESTRUNE_CO_TRY(auto response, co_await send(api, std::move(c)));
    co_return co_await judge(j, response);
  } else {
    KESTRUNE_CO_TRY(auto text, co_await run_bytes(api, std::move(c), std::move(j), limit));
    co_return co_await decode_aside<T>(std::move(text));
  }
}

// What shows the first records of a long list; the task it gives ends when
// the rest may be read.
template <class T>
using ListHead = std::function<rt::Task<void>(std::vector<T>)>;

// As run for a whole list, with `head` given the first `head_count` records
// of a long answer before the whole is decoded on the blocking pool: the
// window shows the rows in view while the rest are read. The whole is begun
// once the task `head` gives has ended, so that the window may first draw
// the head without the decode taking a core from it. A short answer, or one
// whose head does not read, only gives the whole (or its error).
template <class T>
rt::Task<Result<std::vector<T>>> run_list(Api api, Request c, Judge j, std::size_t limit, ListHead<T> head,
                                          std::size_t head_count) {
  KESTRUNE_CO_TRY(auto text, co_await run_bytes(api, std::move(c), std::move(j), limit));
  if (head && head_count > 0 && text.size() > kDecodeAsideFrom) {
    if (auto first = kestrune::json::head_of_list<T>(text, head_count)) co_await head(std::move(*first));
  }
  co_return co_await decode_aside<std::vector<T>>(std::move(text));
}

}  // namespace kestrune::api::call
