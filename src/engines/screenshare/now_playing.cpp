/*
 * Polls media players over D-Bus and turns the chosen one into a JSON action for a websocket
 * queue. watch() gives a Watcher its own thread, since the bus calls block. There poll() runs the
 * chain: read_players lists the names and mpris_player reads one player's properties, pick chooses
 * a reading, convert_art makes its cover sendable, and the outcome is compared with the last one
 * sent. Failures travel as null pointers or empty optionals, which drop a player or its cover and
 * leave the loop running.
 */
#include "screenshare/now_playing.hpp"
#include "rt/owned_thread.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/base64.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::now_playing {

namespace {

constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";

// Drops the one reference the pointer holds. unique_ptr skips the deleter for null, so an empty
// Variant is fine.
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

struct ObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using Object = std::unique_ptr<T, ObjectDeleter>;

// One property of one player's object, unwrapped from its variant; null when
// it cannot be read.
Variant get_property(GDBusConnection* bus, const std::string& name, const char* iface, const char* property) {
  // The argument tuple is a floating reference, which the call consumes. With no error pointer
  // passed, a failure shows only as null; -1 selects GIO's default timeout, so a silent player
  // delays the poll but cannot hold it for ever.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", iface, property), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // "Get" wraps its answer in a variant. This takes out the inner value with a reference of its
  // own, so it outlives the reply released next.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return Variant(value);
}

std::optional<std::string> string_of(GVariant* value) {
  // The type check has to come first, because g_variant_get_string accepts only string types. The
  // text it returns belongs to the variant, hence the copy.
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value, nullptr));
}

// A text with something in it besides white space, kept as it is.
std::optional<std::string> non_blank(std::string text) {
  if (base::unicode::trim(text).empty()) return std::nullopt;
  return text;
}

// One metadata entry as text: a text, or a list of texts joined with ", ".
std::optional<std::string> metadata_text(GVariant* metadata, const char* key) {
  // No expected type is passed, so that both forms reach the checks below: "A" gives "A", and
  // ["A", "B"] gives "A, B".
  Variant value(g_variant_lookup_value(metadata, key, nullptr));
  if (!value) return std::nullopt;
  if (auto text = string_of(value.get())) return non_blank(std::move(*text));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_ARRAY)) return std::nullopt;
  std::string joined;
  const gsize count = g_variant_n_children(value.get());
  for (gsize i = 0; i < count; ++i) {
    Variant element(g_variant_get_child_value(value.get(), i));
    // Elements of an "av" list are themselves boxed. The inner value is fetched before reset()
    // releases the box.
    if (g_variant_is_of_type(element.get(), G_VARIANT_TYPE_VARIANT))
      element.reset(g_variant_get_variant(element.get()));
    auto text = string_of(element.get());
    // One element that is not text rejects the whole entry, rather than giving a partial list.
    if (!text) return std::nullopt;
    if (i > 0) joined += ", ";
    joined += *text;
  }
  // An empty list, or a single blank text, ends up as nothing here.
  return non_blank(std::move(joined));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character is_hex accepted. Setting bit 0x20 folds upper case into lower: 'A' (0x41)
// becomes 'a' (0x61), giving 10.
int hex_value(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// "%" and two hexadecimal digits become their byte; any other "%" stays.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end stays as it is. "%4A" gives 4 * 16
    // + 10 = 74, the byte 'J'.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> art_bytes(const std::string& url) {
  if (url.starts_with("bytes:")) return base::base64::decode_strict(std::string_view(url).substr(6));
  std::string_view path = url;
  if (path.starts_with("file://")) path.remove_prefix(7);
  // Decoding comes before the repair of invalid text and the NUL test, since "%XX" can itself
  // produce such bytes.
  const std::string decoded = base::unicode::replace_invalid(percent_decoded(path));
  // A "%00" would cut the path short where the system reads it: another file than the one named.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  // Regular files only, and none larger than a cover can reasonably be.
  auto bytes = base::files::read(std::filesystem::path(decoded), kMaxArtFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Handler for "size-prepared", which the loader emits once it knows the dimensions. It can return
// nothing, so it reports through the bool that decode_image passes in.
void refuse_oversized(GdkPixbufLoader* loader, gint width, gint height, gpointer oversized) {
  if (width > kMaxArtSide || height > kMaxArtSide) {
    *static_cast<bool*>(oversized) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // the loader stops before it allocates the picture
  }
}

// The image in `bytes`, format by content; none when it cannot be decoded or
// is larger than kMaxArtSide either way.
Object<GdkPixbuf> decode_image(const std::string& bytes) {
  Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  bool oversized = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(refuse_oversized), &oversized);
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), nullptr);
  // Closing is done whatever the write returned: a loader must be closed before its last reference
  // goes, and a truncated image may show its error only here.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed || oversized) return nullptr;
  // The pixbuf is borrowed from the loader. The extra reference taken at the end keeps it alive
  // after the loader is released.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return nullptr;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  if (width <= 0 || height <= 0 || width > kMaxArtSide || height > kMaxArtSide) return nullptr;
  return Object<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// Fits the image to kArtSide x kArtSide (enlarging small ones), as a JPEG data URL.
std::optional<std::string> art_data_url(const std::string& bytes) {
  auto image = decode_image(bytes);
  if (!image) return std::nullopt;
  const double width = gdk_pixbuf_get_width(image.get()), height = gdk_pixbuf_get_height(image.get());
  // The smaller ratio makes both sides fit and keeps the proportions: 1000 x 500 gives min(0.096,
  // 0.192) = 0.096, so 96 x 48.
  const double scale = std::min(kArtSide / width, kArtSide / height);
  // A very thin image could round to zero, which is no valid size: 4000 x 10 scales by 0.024, and
  // 10 * 0.024 = 0.24 rounds to 0, raised to 1.
  const int out_width = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int out_height = std::max(1, static_cast<int>(std::lround(height * scale)));
  Object<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(image.get(), out_width, out_height, GDK_INTERP_BILINEAR));
  if (!scaled) return std::nullopt;
  // The JPEG writer keeps the colour channels and drops any alpha.
  gchar* jpeg = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(scaled.get(), &jpeg, &length, "jpeg", nullptr, "quality", "80", nullptr))
    return std::nullopt;
  std::string url = std::string(kArtDataUrlPrefix) +
                    base::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(jpeg), length));
  g_free(jpeg);
  return url;
}

std::optional<std::string> convert_uncached(const std::string& url) {
  auto bytes = art_bytes(url);
  if (!bytes) return std::nullopt;
  return art_data_url(*bytes);
}

// Keeps the key in the message with a JSON null when there is no text.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// A connection of its own, not the process-wide one g_bus_get_sync shares, so that Watcher can
// close it without cutting off other users. Null when there is no address or no connection; the
// caller owns the result.
GDBusConnection* open_private_session_bus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  // With exit-on-close set, GIO would end the process when the bus goes away.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace

// When no '.' follows, find() gives npos and substr() takes the whole rest.
std::string short_name(std::string_view bus_name) {
  if (bus_name.starts_with(kPlayerPrefix)) bus_name.remove_prefix(kPlayerPrefix.size());
  return std::string(bus_name.substr(0, bus_name.find('.')));
}

std::optional<PlayerReading> mpris_player(GDBusConnection* bus, const std::string& bus_name) {
  if (!bus) return std::nullopt;
  // The temporary Variant lives until the end of this statement, long enough for string_of to copy
  // the text.
  auto status = string_of(get_property(bus, bus_name, kPlayerInterface, "PlaybackStatus").get());
  if (!status) return std::nullopt;
  Variant metadata = get_property(bus, bus_name, kPlayerInterface, "Metadata");
  if (!metadata || !g_variant_is_of_type(metadata.get(), G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  const auto identity = string_of(get_property(bus, bus_name, kRootInterface, "Identity").get());
  auto title = metadata_text(metadata.get(), "xesam:title");
  if (!title) return std::nullopt;

  const std::string name = short_name(bus_name);
  PlayerReading reading;
  reading.playing = *status == "Playing";
  // With the name "vlc" and the identity "VLC media player" this is "vlc vlc media player", so
  // pick can match either one.
  reading.match_key = base::unicode::lower(name + " " + identity.value_or(""));
  reading.track.player = identity.value_or(name);
  reading.track.title = std::move(*title);
  reading.track.artist = metadata_text(metadata.get(), "xesam:artist");
  reading.track.album = metadata_text(metadata.get(), "xesam:album");
  reading.track.art = metadata_text(metadata.get(), "mpris:artUrl");
  return reading;
}

std::vector<PlayerReading> read_players(GDBusConnection* bus) {
  std::vector<PlayerReading> players;
  if (!bus) return players;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return players;
  Variant names(g_variant_get_child_value(reply, 0));
  g_variant_unref(reply);
  const gsize count = g_variant_n_children(names.get());
  for (gsize i = 0; i < count; ++i) {
    Variant entry(g_variant_get_child_value(names.get(), i));
    const std::string name = g_variant_get_string(entry.get(), nullptr);
    if (name.size() < kPlayerPrefix.size() || !name.starts_with(kPlayerPrefix)) continue;
    if (auto player = mpris_player(bus, name)) players.push_back(std::move(*player));
  }
  return players;
}

// Containment counts in both directions: the source "vlc" lies inside the key "vlc vlc media
// player", and a long window title may contain a whole key. An empty source is excluded, as it
// would be found in every key.
std::optional<models::NowPlaying> pick(const std::vector<PlayerReading>& players,
                                       std::string_view lowered_source) {
  const PlayerReading* matching = nullptr;
  const PlayerReading* last = nullptr;
  for (const auto& player : players) {
    if (!player.playing) continue;
    last = &player;
    const std::string_view key = player.match_key;
    if (!lowered_source.empty() && (key.find(lowered_source) != std::string_view::npos ||
                                    lowered_source.find(key) != std::string_view::npos))
      matching = &player;
  }
  const PlayerReading* chosen = matching ? matching : last;
  if (!chosen) return std::nullopt;
  return chosen->track;
}

// The cache holds one entry, replaced when another URL is converted. Failures are stored too, so a
// cover that cannot be decoded is not tried again while its URL stays the same.
std::optional<std::string> convert_art(const std::string& url, std::optional<ArtCache>& cache) {
  if (url.starts_with("https://")) return url;
  if (cache && cache->url == url) return cache->result;
  auto result = convert_uncached(url);
  cache = ArtCache{url, result};
  return result;
}

nlohmann::json set_now_playing(const std::string& producer_id,
                               const std::optional<models::NowPlaying>& track) {
  nlohmann::json message = {{"action", "set_now_playing"}, {"producer_id", producer_id}, {"track", nullptr}};
  if (track) {
    message["track"] = {{"player", optional_text(track->player)},
                        {"title", track->title},
                        {"artist", optional_text(track->artist)},
                        {"album", optional_text(track->album)},
                        {"art", optional_text(track->art)}};
  }
  return message;
}

// The source name is lowered once here because pick compares it with lower-case keys; a missing
// name becomes empty, which matches no player.
Watcher::Watcher(std::optional<rt::Sender<std::string>> ws, std::string producer_id,
                 const std::optional<std::string>& source_name)
    : bus_(open_private_session_bus()),
      ws_(std::move(ws)),
      producer_id_(std::move(producer_id)),
      source_(base::unicode::lower(source_name.value_or(""))) {}

Watcher::~Watcher() {
  if (!bus_) return;
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

// The art is converted before the comparison because last_sent_ holds the converted form;
// comparing the player's raw art URL with it would resend an unchanged track. If nothing plays at
// the first poll, both sides are empty and nothing is sent.
void Watcher::poll() {
  auto track = pick(read_players(bus_), source_);
  if (track && track->art) track->art = convert_art(*track->art, art_cache_);
  if (track == last_sent_) return;
  voice::send_ws(ws_, set_now_playing(producer_id_, track));
  last_sent_ = std::move(track);
}

// The thread's function owns the inputs, so the caller need not keep anything alive.
void watch(WatchInputs inputs) {
  // It ends with the share: its stop signal fires or goes.
  const bool started = rt::spawn_owned("now-playing", [inputs = std::move(inputs)]() mutable {
    // Built on the new thread, so connecting to the bus does not block the caller, and destroyed
    // there when the loop returns.
    Watcher watcher(std::move(inputs.ws), std::move(inputs.producer_id), inputs.source_name);
    for (;;) {
      watcher.poll();
      // Serves as both the pause between polls and the stop check. A timeout leads to the next
      // poll; a stop during a poll is noticed once that poll is over.
      auto stop = inputs.stop.recv_blocking_for(kPollInterval);
      if (stop || stop.error().kind == rt::RecvError::Kind::closed) return;
    }
  });
  // A share without its track list is still a share: the session goes on.
  if (!started) {
    static const base::log::Logger logger("screenshare::now_playing");
    logger.error("screenshare: failed to spawn now-playing thread");
  }
}

}  // namespace kestrune::screenshare::now_playing
