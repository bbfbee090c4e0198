#pragma once
// The HTTP client: libcurl's multi interface driven from an Asio executor.
//
// One HttpClient is one connection pool; copies share it. Requests start with
// start(), which completes once the answer's head has arrived; the body is
// then read chunk by chunk from the HttpResponse. TLS connections can be
// shaped by a hook that sees each new OpenSSL context (the program's own
// certificate verifier plugs in there). Completions run on the client's
// strand; await_* in net/http_await.hpp bridges them to tasks.
//
// Every request ends when it stalls (see HttpRequest::stall_timeout). A
// request whose pooled connection turns out dead before any answer byte
// arrives is sent once more on a fresh connection: after a server restart or
// a reset every pooled connection may be dead, more than curl's own retries
// try.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.hpp"
#include "net/file_body.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace kestrune::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body: a text field, or a file when
// `filename` is set. Its bytes are `data`, or the open `file` when there is
// one (read while the body is sent; `data` is then ignored).
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::optional<FileBody> file;
};

// A request that moves less than this, up and down together, for a whole
// stall_timeout has stalled: a server that stopped answering, or one that
// trickles its answer to hold the request open.
inline constexpr long kStallBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kStallTimeout{60};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // A body with no content type header unless `headers` carries one.
  std::optional<std::string> body;
  // A multipart body; curl draws the boundary and sets the content type. Its
  // length is announced, file parts included; one that changed size makes
  // the head callback see file_changed_error().
  std::optional<std::vector<FormPart>> form;
  // For the whole exchange, body included; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Ends the request once it has stalled for this long (kStallBytesPerSecond).
  // Waiting for the answer counts; a body paused because its reader is behind
  // does not.
  std::chrono::seconds stall_timeout = kStallTimeout;
};

struct ClientOptions {
  // Called for every new TLS context before its handshake; false refuses the
  // connection. Without one, curl's own verification with the system roots
  // applies.
  std::function<bool(SSL_CTX*)> tls_setup;
  long max_redirects = 10;
};

class HttpResponse;
using HeadCallback = std::move_only_function<void(Result<HttpResponse>)>;
// A chunk of the body, nothing at its end, or the body error.
using ChunkCallback = std::move_only_function<void(Result<std::optional<std::string>>)>;

namespace detail {
struct ClientCore;
struct BodyStream;
}  // namespace detail

// The answer of one request, from its head on. Dropping it before the body
// has ended aborts the transfer.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] const Headers& headers() const { return headers_; }
  // The last header of that name (compared without regard to ASCII case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::optional<std::uint64_t> content_length() const { return content_length_; }
  // Connections this transfer opened (0 when it reused a pooled one).
  [[nodiscard]] long new_connections() const { return new_connections_; }

  // Delivers the next chunk; at most one read may be outstanding.
  void read(ChunkCallback callback);

 private:
  friend struct detail::ClientCore;
  HttpResponse(int status, std::string url, Headers headers, std::optional<std::uint64_t> length,
               long new_connections, std::shared_ptr<detail::BodyStream> body);
  void abandon();  // aborts an unfinished body

  int status_ = 0;
  std::string url_;
  Headers headers_;
  std::optional<std::uint64_t> content_length_;
  long new_connections_ = 0;
  std::shared_ptr<detail::BodyStream> body_;
};

class HttpClient {
 public:
  HttpClient(boost::asio::any_io_executor executor, ClientOptions options = {});

  // Sends the request; `on_head` receives the answer or "error sending request
  // for url (...)". Returns a handle whose cancel() aborts the request.
  class Pending;
  Pending start(HttpRequest request, HeadCallback on_head) const;

  // Same pool.
  bool operator==(const HttpClient& other) const { return core_ == other.core_; }

 private:
  std::shared_ptr<detail::ClientCore> core_;
};

class HttpClient::Pending {
 public:
  Pending() = default;
  // Aborts the request if it is still running; its callbacks then see
  // "error sending request for url (...)" or a body error.
  void cancel() const;

 private:
  friend class HttpClient;
  std::weak_ptr<detail::ClientCore> core_;
  std::uint64_t id_ = 0;
};

// "type/subtype" with optional parameters, as RFC 9110 media types are written.
[[nodiscard]] bool is_media_type(std::string_view text);

// A request that could not be sent or got no answer: "error sending request
// for url (<url>)", of kind timed_out when the client's deadline ended it,
// unreachable otherwise.
[[nodiscard]] Error send_error(std::string_view url, bool timed_out = false);
// A body that broke off: "request or response body error", of kind timed_out
// when it stalled (a server that trickles it), unreachable otherwise.
[[nodiscard]] Error body_error(bool timed_out = false);
// The client's status error for 400-599, nothing otherwise:
// "HTTP status client error (404 Not Found) for url (<url>)".
[[nodiscard]] std::optional<Error> status_error(int status, std::string_view url);

}  // namespace kestrune::net
