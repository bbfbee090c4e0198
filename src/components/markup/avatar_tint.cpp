/*
 * Derives an avatar's look, a tint colour and a backdrop opacity, from its pixels. For a URL,
 * look_for asks the shared cache first, then fetches the image through the media proxy, has
 * look_of_image decode it and stores the answer, even an empty one. The decoder feeds a histogram
 * with the colours of the sufficiently opaque pixels and reads the look from that. The resource at
 * the end applies this to the signed-in user's own avatar and gives no look without a login or a
 * URL.
 */
#include "components/markup/avatar_tint.hpp"

#include <algorithm>
#include <mutex>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "api/media_proxy.hpp"
#include "markup/lru.hpp"
#include "models/theme_gen.hpp"
#include "net/http_await.hpp"
#include "net/http_client.hpp"
#include "state/app_state.hpp"

namespace kestrune::components::markup {

namespace tint = kestrune::markup::avatar_tint;

namespace {

constexpr std::size_t kMaxEncoded = 524'288;      // 512 KiB
constexpr std::uint64_t kMaxPixels = 64'000'000;  // a small file must not decode to gigabytes

// The mutex guards lookups as well as stores, because finding an entry in an LRU cache can reorder
// it.
struct Cache {
  std::mutex lock;
  kestrune::markup::LruCache<std::optional<AvatarLook>> answers{256, std::chrono::minutes(2)};
};
Cache& cache() {
  static Cache c;
  return c;
}

// Refuses images whose header announces more than kMaxPixels before any pixel is decoded.
void bound_size(GdkPixbufLoader* loader, gint width, gint height, gpointer refused) {
  // Both sides are widened to 64 bits before multiplying. An image of 8000 by 8000 pixels is
  // exactly at the limit and passes; 8001 by 8000 is refused.
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels) {
    *static_cast<bool*>(refused) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // a size of 0 makes the loader stop before decoding
  }
}

}  // namespace

std::optional<AvatarLook> look_of_image(std::string_view encoded) {
  if (encoded.empty() || encoded.size() > kMaxEncoded) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool refused = false;
  // The callback writes to the local flag, which therefore has to outlive the loader.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(bound_size), &refused);
  GError* error = nullptr;
  // Fed in slices, so that a header announcing too many pixels stops the
  // load before the picture data is decoded.
  constexpr std::size_t kSlice = 4096;
  bool wrote = true;
  for (std::size_t at = 0; at < encoded.size() && wrote && !refused; at += kSlice) {
    const std::size_t n = std::min(kSlice, encoded.size() - at);
    wrote =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(encoded.data() + at), n, &error) != 0;
    // GLib expects an empty error pointer on each call, so it is cleared before the next slice
    // reuses it.
    g_clear_error(&error);
  }
  // Also done after a failed or refused load, since a loader must be closed before its last
  // reference goes.
  const bool closed = gdk_pixbuf_loader_close(loader, &error) != 0;
  g_clear_error(&error);
  // The pixbuf belongs to the loader, so it is used only before the unref at the end.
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
    tint::Histogram hist;
    for (int y = 0; y < h; ++y) {
      // Rows start stride bytes apart, which may be more than w * channels. The offset is computed
      // in ptrdiff_t so that it does not overflow an int.
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        const guchar* px = row + static_cast<std::ptrdiff_t>(x) * channels;
        // Pixels less than about half opaque do not count towards the tint or the opacity.
        if (alpha && px[3] < 128) continue;
        const auto c = models::theme_gen::rgb_to_oklch(px[0], px[1], px[2]);
        hist.add(c.l, c.c, c.h);
      }
    }
    AvatarLook l{.tint = std::nullopt, .backdrop_opacity = hist.opacity(), .is_static = true};
    // Takes only chroma and hue from the image; the fixed lightness makes tints from dark and
    // bright avatars equally light.
    if (auto t = hist.tint()) l.tint = models::theme_gen::oklch_to_hex(0.68F, t->chroma, t->hue);
    look = std::move(l);
  }
  g_object_unref(loader);
  return look;
}

rt::Task<std::optional<AvatarLook>> look_for(std::string url) {
  const auto now = std::chrono::steady_clock::now();
  {
    // The lock covers just the lookup and is released before the first co_await, so a slow
    // download does not block other lookups. Two requests for the same new URL may therefore both
    // fetch it.
    std::lock_guard guard(cache().lock);
    // A hit may itself hold no look; that answer is returned without another fetch.
    if (auto hit = cache().answers.find(url, now)) co_return *hit;
  }
  std::optional<AvatarLook> look;
  // Only the server's own media is fetched on the avatar's behalf.
  if (url.starts_with(std::string(api::media_proxy::kScheme) + "://")) {
    auto response = co_await api::media_proxy::get(url);
    if (response) {
      auto body = co_await net::read_all(*response, kMaxEncoded);
      if (body) look = look_of_image(*body);
    }
  }
  {
    std::lock_guard guard(cache().lock);
    // Takes the time anew, because the download may have lasted a while since now was read.
    cache().answers.store(url, look, !look, std::chrono::steady_clock::now());
  }
  co_return look;
}

namespace {
// Takes the URL by value, so the coroutine owns it while it is suspended.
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
