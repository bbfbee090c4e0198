/*
 * Answers the page's media requests from a shared cache or from the server named in the URL, and
 * offers the same URL translation to native code. handle parses the path, tries the cache and
 * otherwise starts a Fetch, which runs from on_head through repeated read_more calls to finish, or
 * ends in failed. Both ends answer the responder. Requests share the cache through cache(), which
 * hands it out together with its lock; get uses parse but goes around the cache.
 */
#include "api/media_proxy.hpp"

#include <fmt/format.h>

#include <memory>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/picture_size.hpp"
#include "base/unicode_text.hpp"
#include "models/invite_link.hpp"
#include "net/http_await.hpp"
#include "net/http_client.hpp"
#include "net/io.hpp"
#include "tls/trust.hpp"

namespace kestrune::api::media_proxy {
namespace {

const base::log::Logger logger("media_proxy");

// A value with a byte other than a tab or printable ASCII is replaced by the generic type, so
// control bytes from a server do not reach the answer's own header.
std::string content_type_of(const net::HttpResponse& response) {
  auto value = response.header("content-type");
  if (!value) return "application/octet-stream";
  for (char ch : *value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return "application/octet-stream";
  }
  return *value;
}

// One fetch of the scheme, driven by the client's callbacks on the worker
// pool; it owns the responder until it answers.
struct Fetch : std::enable_shared_from_this<Fetch> {
  // Used for the log lines; the request carries its own copy.
  std::string url;
  std::string key;
  base::scheme::Responder responder;
  std::optional<net::HttpResponse> response;
  std::string content_type;
  std::string body;

  // Turns on the pixel check in finish; handle sets it from is_small_picture.
  bool small_picture = false;

  Fetch(std::string u, std::string k, base::scheme::Responder r, bool picture)
      : url(std::move(u)), key(std::move(k)), responder(std::move(r)), small_picture(picture) {}

  void failed(const Error& error) {
    logger.debug("media fetch {} failed: {}", url, error.message());
    respond(responder, 502, "text/plain", {});
  }

  static Error too_large() { return Error(fmt::format("the answer is longer than {} bytes", kMaxBody)); }

  // The announced length is only a first filter and a hint for reserve. It may be absent, so
  // read_more counts the bytes that really arrive.
  void on_head(Result<net::HttpResponse> head) {
    if (!head) return failed(head.error());
    const std::optional<std::uint64_t> length = head->content_length();
    // Dropping the answer unread aborts its transfer.
    if (length && *length > kMaxBody) return failed(too_large());
    // Must be read before the head is moved into `response`.
    content_type = content_type_of(*head);
    if (length) body.reserve(static_cast<std::size_t>(*length));
    response.emplace(std::move(*head));
    read_more();
  }

  void read_more() {
    // The callback owns a reference to this Fetch, which keeps it alive between reads after handle
    // has returned.
    response->read([self = shared_from_this()](Result<std::optional<std::string>> chunk) {
      if (!chunk) return self->failed(chunk.error());
      if (*chunk) {
        if (self->body.size() + (*chunk)->size() > kMaxBody) {
          self->response.reset();  // stops the transfer
          return self->failed(too_large());
        }
        self->body += **chunk;
        return self->read_more();
      }
      // An empty optional marks the end of the body.
      self->finish();
    });
  }

  void finish() {
    const int status = response->status();
    // Other statuses are passed on with the server's own body, without the pixel check and without
    // being cached.
    if (status == 200 && small_picture) {
      // A body whose size cannot be determined passes, and so does a picture of exactly 2048x2048;
      // one of 4096x2048 is refused although its file may be tiny.
      if (const auto size = base::picture::size_of(body); size && size->pixels() > kMaxPicturePixels) {
        logger.warn("media fetch {}: a picture of {}x{} pixels refused", url, size->width, size->height);
        response.reset();
        return respond(responder, 422, "text/plain", {});
      }
    }
    // store takes a copy of the body, so it has to come before the move into respond.
    if (status == 200) cache()->store(key, content_type, body);
    respond(responder, static_cast<std::uint16_t>(status), content_type, std::move(body));
    response.reset();
  }
};

}  // namespace

std::string media_url(std::string_view address, std::string_view path) {
  return fmt::format("{}://m/{}{}", kScheme, base::hex::encode(address), path);
}

std::optional<Target> parse(std::string_view path, std::optional<std::string_view> query) {
  // In "/<hex>/api/v1/emojis/7/image" the first segment is decoded to the address; the remainder,
  // with its slash put back, becomes the server path.
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string_view rest = path.substr(1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = base::hex::decode(rest.substr(0, slash));
  // Only a real server address may be fetched: no path, port tricks or
  // control bytes can reach the URL through it.
  if (!address || !base::unicode::is_utf8(*address) || !models::invite_link::is_address(*address))
    return std::nullopt;
  std::string server_path = "/" + std::string(rest.substr(slash + 1));
  if (!server_path.starts_with("/api/v1/")) return std::nullopt;
  if (query) server_path += "?" + std::string(*query);
  return Target{std::move(*address), std::move(server_path)};
}

bool is_small_picture(std::string_view path) {
  // Without a '?' find gives npos, and substr then keeps the whole path.
  path = path.substr(0, path.find('?'));
  if (path == "/api/v1/settings/avatar") return true;
  // "/api/v1/<family>/<one segment>/<leaf>"
  for (const auto& [family, leaf] :
       {std::pair{std::string_view("/api/v1/users/"), std::string_view("/avatar")},
        std::pair{std::string_view("/api/v1/emojis/"), std::string_view("/image")},
        std::pair{std::string_view("/api/v1/stickers/"), std::string_view("/image")}}) {
    // The length test demands at least one character between family and leaf and keeps the
    // subtraction below from wrapping: "/api/v1/users/avatar" matches both ends, but its 20
    // characters are fewer than 14 + 7.
    if (!path.starts_with(family) || !path.ends_with(leaf) || path.size() <= family.size() + leaf.size())
      continue;
    const std::string_view id = path.substr(family.size(), path.size() - family.size() - leaf.size());
    if (id.find('/') == std::string_view::npos) return true;
  }
  return false;
}

// ---- cache ----

std::string Cache::key(const Target& target) { return target.address + '\n' + target.path; }

std::optional<Cache::Stored> Cache::find(const std::string& key) const {
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void Cache::store(const std::string& key, std::string content_type, std::string body) {
  // Returning early for a known key keeps each key once in both order_ and entries_, with total_
  // as the sum of the stored bodies. The eviction loop relies on this when it dereferences
  // `oldest` unchecked.
  if (body.size() > kMaxEntry || entries_.contains(key)) return;
  total_ += body.size();
  order_.push_back(key);
  entries_.emplace(key, Stored{std::move(content_type), std::move(body)});
  // The new entry survives its own eviction run: it stands last in order_ and is far smaller than
  // kMaxTotal.
  while (total_ > kMaxTotal && !order_.empty()) {
    auto oldest = entries_.find(order_.front());
    total_ -= oldest->second.body.size();
    entries_.erase(oldest);
    order_.pop_front();
  }
}

LockedCache cache() {
  static std::mutex mutex;
  static Cache* instance = new Cache;  // lives until the process ends
  // The mutex stays locked as long as the returned object lives. It is not recursive, so a thread
  // must not call cache() again while it holds one.
  return LockedCache{std::unique_lock(mutex), *instance};
}

// ---- the scheme handler ----

void respond(base::scheme::Responder& responder, std::uint16_t status, std::string_view content_type,
             std::string body) {
  responder.respond(status, content_type, std::move(body));
}

void handle(const base::scheme::Request& request, base::scheme::Responder responder) {
  const std::optional<std::string> query = request.query();
  auto target = parse(request.path(), query ? std::optional<std::string_view>(*query) : std::nullopt);
  if (!target) return respond(responder, 404, "text/plain", {});
  std::string key = Cache::key(*target);
  // find returns a copy and the temporary lock ends with the condition, so the answer is sent
  // without holding the mutex and the body can be moved.
  if (auto hit = cache()->find(key)) return respond(responder, 200, hit->content_type, std::move(hit->body));

  net::HttpRequest fetch_request;
  fetch_request.url = tls::base_url(target->address) + target->path;
  auto fetch = std::make_shared<Fetch>(fetch_request.url, std::move(key), std::move(responder),
                                       is_small_picture(target->path));
  tls::http_client(target->address).start(std::move(fetch_request), [fetch](Result<net::HttpResponse> head) {
    fetch->on_head(std::move(head));
  });
}

// ---- native fetch ----

rt::Task<Result<net::HttpResponse>> get(std::string url) {
  net::HttpRequest request;
  std::optional<net::HttpClient> client;
  const std::string prefix = fmt::format("{}://m", kScheme);
  if (std::string_view(url).starts_with(prefix)) {
    // A view into `url`, which must stay unchanged until parse has made its own strings.
    const std::string_view rest = std::string_view(url).substr(prefix.size());
    const size_t question = rest.find('?');
    auto target =
        parse(rest.substr(0, question),
              question == std::string_view::npos ? std::nullopt : std::optional(rest.substr(question + 1)));
    if (target) {
      request.url = tls::base_url(target->address) + target->path;
      client = tls::http_client(target->address);
    }
  }
  // Reached for other schemes and also for a media URL that did not parse; the URL is then passed
  // on as it came.
  if (!client) {
    request.url = url;
    client = net::HttpClient(net::io_executor());
  }
  KESTRUNE_CO_TRY(auto answer, co_await net::send(*client, std::move(request)));
  if (auto error = net::status_error(answer.status(), answer.url())) co_return std::unexpected(*error);
  co_return std::move(answer);
}

}  // namespace kestrune::api::media_proxy
