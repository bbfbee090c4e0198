#pragma once
// The local media scheme: the page loads server media (avatars, emoji,
// stickers, files under "/api/v1/") as "kestrune-media://m/<hex address><path>";
// the program answers from a process-wide in-memory cache or fetches it with
// the server's own HTTP client, so pinned trust and the plain-HTTP fallback
// apply to media as to REST calls.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "base/scheme.hpp"
#include "rt/task.hpp"

namespace kestrune::net {
class HttpResponse;
}

namespace kestrune::api::media_proxy {

inline constexpr std::string_view kScheme = "kestrune-media";

// "kestrune-media://m/" + the address as lower-case hex + `path` ("/api/v1/...").
[[nodiscard]] std::string media_url(std::string_view address, std::string_view path);

struct Target {
  std::string address;
  std::string path;  // "/api/v1/...", with "?" and the query when there is one
  bool operator==(const Target&) const = default;
};

// The request path "/<hex address>/api/v1/..." and query of a media URL. The
// address must decode to a valid server address.
[[nodiscard]] std::optional<Target> parse(std::string_view path, std::optional<std::string_view> query);

// The largest body the scheme answers with: every answer is held whole until
// it is handed to the page, and what the page loads this way is images
// (avatars, emoji, stickers, image attachments), of which the program reads
// no more than this anywhere. A longer answer is refused (502).
inline constexpr std::uint64_t kMaxBody = 26'214'400;  // 25 MiB

// The most pixels an avatar, a server icon, a custom emoji or a sticker may
// announce. Whoever draws a picture decodes every pixel it announces, and a
// few kilobytes of PNG can announce 64 million of them: a larger one is
// refused (422) instead of being handed to the page.
inline constexpr std::uint64_t kMaxPicturePixels = 2048ull * 2048;

// Whether a server path is one of those small pictures (the query aside).
[[nodiscard]] bool is_small_picture(std::string_view path);

// The answer cache: first in, first out, bounded in total and per entry.
class Cache {
 public:
  static constexpr std::size_t kMaxTotal = 12'582'912;  // 12 MiB of bodies
  static constexpr std::size_t kMaxEntry = 262'144;     // 256 KiB

  struct Stored {
    std::string content_type;
    std::string body;
  };

  [[nodiscard]] static std::string key(const Target& target);

  [[nodiscard]] std::optional<Stored> find(const std::string& key) const;
  // Keeps the first answer for a key; evicts the oldest entries past the total.
  void store(const std::string& key, std::string content_type, std::string body);

  [[nodiscard]] std::size_t total() const { return total_; }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, Stored> entries_;
  std::deque<std::string> order_;
  std::size_t total_ = 0;
};

// The process-wide cache under its mutex.
struct LockedCache {
  std::unique_lock<std::mutex> lock;
  Cache& cache;
  Cache* operator->() const { return &cache; }
};
[[nodiscard]] LockedCache cache();

// The web view's handler: 404 for a URL that does not parse, a cache hit at
// once, else a fetch on the worker pool that answers later (502 when the
// server cannot be reached or its answer is longer than kMaxBody: one that
// announces such a length is not read, one that grows past it is cut off;
// 422 for a small picture that announces more than kMaxPicturePixels).
void handle(const base::scheme::Request& request, base::scheme::Responder responder);

// An answer with one Content-Type header.
void respond(base::scheme::Responder& responder, std::uint16_t status, std::string_view content_type,
             std::string body);

// Fetch for native code: a media URL from its server (no authorization), any
// other URL with a default client. 400-599 is an error; the cache is not used.
[[nodiscard]] rt::Task<Result<net::HttpResponse>> get(std::string url);

}  // namespace kestrune::api::media_proxy
