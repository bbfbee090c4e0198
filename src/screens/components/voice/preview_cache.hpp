#pragma once
// The newest preview image of each live stream, kept for the whole process,
// so that a stream panel opened again within 15 s shows the last image at once
// instead of a loading shimmer and spares a request. An entry is keyed by the
// server's address and the producer id: a producer id that another server
// also uses never shows this server's image. Entries are purged by age when a
// newer image is stored; nothing else bounds or clears the map.
//
//   auto& cache = preview_cache::shared();
//   if (auto hit = cache.fresh(address, producer, rt::clock()->now())) show(hit->uri);
//   cache.store(address, producer, preview_cache::data_uri(jpeg), rt::clock()->now());

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rt/clock.hpp"

namespace kestrune::components::voice::preview_cache {

// A cached image younger than this is shown at once; it is also the period
// between a panel's requests.
inline constexpr std::chrono::seconds kFresh{15};
// Entries this old or older go when another image is stored.
inline constexpr std::chrono::seconds kKept{60};

struct Hit {
  std::string uri;   // "data:image/jpeg;base64,..."
  rt::Duration age;  // since the image was fetched; zero when it lies ahead of `now`
};

class PreviewCache {
 public:
  // The stream's image when it is younger than kFresh at `now`.
  [[nodiscard]] std::optional<Hit> fresh(std::string_view address, std::string_view producer_id,
                                         rt::Instant now) const;
  // Removes every entry kKept old or older (one fetched after `now` stays),
  // then keeps `uri` as the stream's image fetched at `now`.
  void store(const std::string& address, const std::string& producer_id, std::string uri, rt::Instant now);
  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    rt::Instant fetched;
    std::string uri;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Entry, std::less<>> entries_;
};

// The cache of the process; the stream panels use it from the UI thread.
[[nodiscard]] PreviewCache& shared();

// The image source of a preview's bytes: "data:image/jpeg;base64," and the
// bytes in standard Base64 with padding. Bytes that are no JPEG still make
// one (the page shows a broken image).
[[nodiscard]] std::string data_uri(std::string_view jpeg);

}  // namespace kestrune::components::voice::preview_cache
