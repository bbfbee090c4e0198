// The request form every REST method shares, Api::checked, the probe and
// the websocket upgrade request.
#include "api/client.hpp"

#include <fmt/format.h>

#include "api/call.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "net/http_client.hpp"
#include "tls/trust.hpp"

namespace kestrune::api {
namespace call {

// Replaces only the last "{}" with the status text. An earlier "{}" stays literal, and a text
// without one comes back unchanged, so a fixed sentence can be passed here too.
std::string fill(std::string_view text, int status) {
  std::string out(text);
  if (const size_t at = out.rfind("{}"); at != std::string::npos)
    out.replace(at, 2, base::status_text(status));
  return out;
}

Error decode_error() { return Error(ErrorKind::protocol, "error decoding response body"); }

// Both arguments are taken by value so the coroutine frame owns them while the request is
// suspended, even when the caller passed temporaries.
rt::Task<Result<net::HttpResponse>> send(Api api, Request c) {
  co_return co_await send_request(api, to_request(api, std::move(c)));
}

rt::Task<Result<net::HttpResponse>> send_request(Api api, net::HttpRequest request) {
  co_return co_await net::send(tls::http_client(api.address), std::move(request));
}

// With auth set but no token, the header still goes out as "Bearer " followed by nothing. The JSON
// content type is added only together with a JSON body.
net::HttpRequest to_request(const Api& api, Request c) {
  net::HttpRequest request;
  request.method = std::move(c.method);
  request.url = tls::base_url(api.address) + c.path;
  if (c.auth) request.headers.emplace_back("authorization", "Bearer " + api.token.value_or(""));
  if (c.json) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(*c.json);
  }
  request.form = std::move(c.form);
  return request;
}

// Recognises the over-limit failure by comparing it with the error net builds for the same limit,
// so both calls must get the same number. Other read errors pass through unchanged.
rt::Task<Result<std::string>> body(net::HttpResponse& response, std::size_t limit) {
  auto read = co_await net::read_all(response, limit);
  if (!read && read.error() == net::body_too_large(limit)) co_return std::unexpected(answer_too_large(limit));
  co_return read;
}

// Whole multiples of 1048576 are shown in MiB, the rest in bytes: 8388608 gives "8 MiB", while
// 1500000 gives "1500000 bytes".
Error answer_too_large(std::size_t limit) {
  constexpr std::size_t kMiB = 1u << 20;
  if (limit % kMiB == 0)
    return Error(fmt::format("The server's answer is too large to read (more than {} MiB).", limit / kMiB));
  return Error(fmt::format("The server's answer is too large to read (more than {} bytes).", limit));
}

namespace {

// The charset named by a content type ("text/plain; charset=latin1").
std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  const std::string lower = base::ascii::lower(*content_type);
  const size_t at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  // The offset was found in the lowercased copy but cuts the original, which works because ASCII
  // lowering keeps the length. 8 is the length of "charset=", so `text/html; Charset="Latin1";
  // a=b` gives `"Latin1"` here and in the end Latin1, case kept.
  std::string name = content_type->substr(at + 8);
  name = name.substr(0, name.find(';'));
  // The size test comes first: front() needs a non-empty name, and a lone quote must not count as
  // a pair.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

}  // namespace

std::string as_text(const net::HttpResponse& response, const std::string& bytes) {
  return base::unicode::utf8_of_charset(bytes, charset_of(response.header("content-type")).value_or("UTF-8"));
}

// A body that can't be read, or is over kMaxErrorText, becomes an empty string, so the caller
// still reports the HTTP status instead of a read error.
rt::Task<std::string> body_text(net::HttpResponse& response) {
  auto bytes = co_await body(response, kMaxErrorText);
  if (!bytes) co_return std::string();
  co_return as_text(response, *bytes);
}

// Sentences in j.own win over the form, and the first one matching the code is used. The body is
// read only for a failure of the checked form, so after a success the caller can still read it.
// Both references must outlive the task.
rt::Task<Result<void>> judge(const Judge& j, net::HttpResponse& response) {
  const int status = response.status();
  const bool success = base::is_success(status);
  if (!success) {
    for (const auto& [code, sentence] : j.own)
      if (code == status) co_return fail(Error::http_status(status, sentence));
  }
  switch (j.form) {
    case Judge::Form::status:
      if (!success) co_return fail(Error::http_status(status, fill(j.text, status)));
      break;
    case Judge::Form::checked:
      if (!success) {
        const std::string text = co_await body_text(response);
        co_return std::unexpected(base::http_status_error(j.text, status, text));
      }
      break;
    case Judge::Form::client_status:
      if (auto error = net::status_error(status, response.url())) co_return std::unexpected(*error);
      break;
    case Judge::Form::none:
      break;
  }
  co_return Result<void>{};
}

// Judges before reading, so a failing answer is reported by its status sentence and its body is
// never returned as data.
rt::Task<Result<std::string>> run_bytes(Api api, Request c, Judge j, std::size_t limit) {
  KESTRUNE_CO_TRY(auto response, co_await send(api, std::move(c)));
  KESTRUNE_CO_TRY_VOID(co_await judge(j, response));
  co_return co_await body(response, limit);
}

}  // namespace call

rt::Task<Result<net::HttpResponse>> Api::checked(net::HttpResponse answer, std::string context) {
  if (base::is_success(answer.status())) co_return std::move(answer);
  const std::string text = co_await call::body_text(answer);
  co_return std::unexpected(base::http_status_error(context, answer.status(), text));
}

// ---- probe and websockets ----

Call<void> Api::health() const {
  // Has to finish before the address is turned into a URL, since first contact can settle on plain
  // HTTP instead of TLS.
  KESTRUNE_CO_TRY_VOID(co_await tls::ensure(address));
  // Filled in by hand instead of through to_request, so the probe carries no bearer token and has
  // its own timeout.
  net::HttpRequest request;
  request.url = tls::base_url(address) + "/health";
  request.timeout = tls::probe_timeouts().health;
  KESTRUNE_CO_TRY(auto answer, co_await net::send(tls::http_client(address), std::move(request)));
  if (!base::is_success(answer.status()))
    co_return fail(fmt::format("unhealthy: {}", base::status_text(answer.status())));
  co_return Result<void>{};
}

Result<WsRequest> Api::ws_request_for(std::string_view path) const {
  const std::string base = tls::base_url(address);
  std::string url;
  if (base.starts_with("https://")) {
    url = "wss://" + base.substr(8) + std::string(path);
  } else {
    std::string_view rest(base);
    while (rest.starts_with("http://")) rest.remove_prefix(7);
    url = "ws://" + std::string(rest) + std::string(path);
  }
  auto request = net::make_ws_request(std::move(url));
  if (!request) return std::unexpected(request.error());
  // Unlike to_request, a missing token leaves the header out altogether.
  if (token) {
    if (auto set = request->set_header("authorization", "Bearer " + *token); !set)
      return std::unexpected(set.error());
  }
  return request;
}

// For KeyChanged the stored text is ignored in favour of the fixed sentence.
std::string DmSendError::message() const {
  return kind == Kind::KeyChanged ? std::string("an encryption key changed \u2014 try again") : text;
}

}  // namespace kestrune::api
