#include "components/markup/avatar_tint_lookup.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "api/media_proxy.hpp"
#include "chat_content/lru.hpp"
#include "models/theme_gen.hpp"
#include "net/http_await.hpp"
#include "net/http_client.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"

namespace kestrune::components::markup {

namespace tint = kestrune::chat_content::avatar_tint;

namespace {

constexpr std::size_t kMaxEncoded = 524'288;  // 512 KiB

// The answer of a lookup under way: none until it ends.
using Answer = std::optional<std::optional<AvatarLook>>;

struct Flight {
  std::uint64_t id = 0;
  rt::WatchReceiver<Answer> answer;
};

struct Cache {
  std::mutex lock;
  kestrune::chat_content::LruCache<std::optional<AvatarLook>> answers{256, std::chrono::minutes(2)};
  std::map<std::string, Flight> in_flight;  // one lookup per URL at a time
  std::uint64_t next_flight = 0;
};
Cache& cache() {
  static Cache c;
  return c;
}

// Refuses a header that announces too many pixels before any is decoded and
// asks for a picture no larger than kTintSide on its longer side.
void prepare_size(GdkPixbufLoader* loader, gint width, gint height, gpointer refused) {
  if (width <= 0 || height <= 0 ||
      static_cast<long long>(width) * static_cast<long long>(height) > kMaxAvatarPixels) {
    *static_cast<bool*>(refused) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // a size of 0 makes the loader stop before decoding
    return;
  }
  const int side = std::max(width, height);
  if (side <= kTintSide) return;
  const auto scaled = [&](int n) {
    return std::max(1, static_cast<int>(static_cast<long long>(n) * kTintSide / side));
  };
  gdk_pixbuf_loader_set_size(loader, scaled(width), scaled(height));
}

// Ends a lookup's entry however its task ends, finished or cancelled, and
// tells a decode that has not started yet that nobody waits for it.
struct FlightEnd {
  std::string url;
  std::uint64_t id;
  std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
  FlightEnd(std::string u, std::uint64_t i) : url(std::move(u)), id(i) {}
  FlightEnd(const FlightEnd&) = delete;
  FlightEnd& operator=(const FlightEnd&) = delete;
  ~FlightEnd() {
    wanted->store(false);
    std::lock_guard guard(cache().lock);
    if (auto it = cache().in_flight.find(url); it != cache().in_flight.end() && it->second.id == id)
      cache().in_flight.erase(it);
  }
};

}  // namespace

std::optional<AvatarLook> look_of_image(std::string_view encoded, DecodedSize* decoded) {
  if (decoded) *decoded = {};
  if (encoded.empty() || encoded.size() > kMaxEncoded) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool refused = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(prepare_size), &refused);
  GError* error = nullptr;
  // Fed in slices, so that a header announcing too many pixels stops the
  // load before the picture data is decoded.
  constexpr std::size_t kSlice = 4096;
  bool wrote = true;
  for (std::size_t at = 0; at < encoded.size() && wrote && !refused; at += kSlice) {
    const std::size_t n = std::min(kSlice, encoded.size() - at);
    wrote =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(encoded.data() + at), n, &error) != 0;
    g_clear_error(&error);
  }
  const bool closed = gdk_pixbuf_loader_close(loader, &error) != 0;
  g_clear_error(&error);
  GdkPixbuf* pixbuf = wrote && closed && !refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<AvatarLook> look;
  if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != 0;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    if (decoded) *decoded = {w, h};
    tint::Histogram hist;
    for (int y = 0; y < h; ++y) {
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        const guchar* px = row + static_cast<std::ptrdiff_t>(x) * channels;
        if (alpha && px[3] < 128) continue;
        const auto c = models::theme_gen::rgb_to_oklch(px[0], px[1], px[2]);
        hist.add(c.l, c.c, c.h);
      }
    }
    AvatarLook l{.tint = std::nullopt, .backdrop_opacity = hist.opacity(), .is_static = true};
    if (auto t = hist.tint()) l.tint = models::theme_gen::oklch_to_hex(0.68F, t->chroma, t->hue);
    look = std::move(l);
  }
  g_object_unref(loader);
  return look;
}

rt::Task<std::optional<AvatarLook>> look_for(std::string url) {
  return detail::look_for(std::move(url), [](std::string_view encoded) { return look_of_image(encoded); });
}

rt::Task<std::optional<AvatarLook>> detail::look_for(std::string url, Decode decode) {
  while (true) {
    std::optional<rt::WatchReceiver<Answer>> running;
    std::optional<rt::WatchSender<Answer>> reply;
    std::uint64_t flight = 0;
    {
      std::lock_guard guard(cache().lock);
      if (auto hit = cache().answers.find(url, std::chrono::steady_clock::now())) co_return *hit;
      if (auto it = cache().in_flight.find(url); it != cache().in_flight.end()) {
        running = it->second.answer;
      } else {
        auto [tx, rx] = rt::watch<Answer>(std::nullopt);
        flight = ++cache().next_flight;
        cache().in_flight.emplace(url, Flight{flight, std::move(rx)});
        reply.emplace(std::move(tx));
      }
    }
    if (running) {
      while (true) {
        if (Answer answer = running->read_and_mark_seen()) co_return *answer;
        if (!co_await running->changed()) break;
      }
      continue;  // that lookup was given up without an answer: look again
    }

    const FlightEnd end(url, flight);
    std::optional<AvatarLook> look;
    // Only the server's own media is fetched on the avatar's behalf.
    if (url.starts_with(std::string(api::media_proxy::kScheme) + "://")) {
      auto response = co_await api::media_proxy::get(url);
      if (response) {
        auto body = co_await net::read_all(*response, kMaxEncoded);
        if (body) {
          look = co_await rt::spawn_blocking(
              [encoded = std::move(*body), decode, wanted = end.wanted]() -> std::optional<AvatarLook> {
                // A lookup given up while this waited for a thread is not decoded at all.
                if (!wanted->load()) return std::nullopt;
                return decode(encoded);
              });
        }
      }
    }
    {
      std::lock_guard guard(cache().lock);
      cache().answers.store(url, look, !look, std::chrono::steady_clock::now());
    }
    reply->send(Answer(std::in_place, look));
    co_return look;
  }
}

namespace {
rt::Task<std::optional<AvatarLook>> look_or_none(std::optional<std::string> url) {
  if (!url) co_return std::nullopt;
  co_return co_await look_for(std::move(*url));
}
}  // namespace

ui::Resource<std::optional<AvatarLook>> use_own_avatar_look(const state::AppState& state) {
  return ui::use_resource([state] {
    const auto auth = state->server.current_auth();
    return look_or_none(auth ? state->user_avatar_url(auth->user_id) : std::nullopt);
  });
}

}  // namespace kestrune::components::markup
