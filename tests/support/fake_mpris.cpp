/*
 * Plays a media player on the session bus by answering property reads from state the test can
 * change while it runs. The setters and the bus handler meet in one State, whose mutex guards the
 * status and the metadata. Metadata is built or parsed into a GVariant first, then swapped in
 * whole, so a read sees either the old value or the new one. A value that is absent turns into a
 * D-Bus error reply.
 */
#include "support/fake_mpris.hpp"

#include <gio/gio.h>

#include <mutex>

#include "support/bus_service.hpp"

namespace kestrune::testing {

namespace {

constexpr const char* kXml = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
  </interface>
</node>)";

// Returns a full reference that the caller owns, since g_variant_ref_sink turns the builder's
// floating result into a counted one. Fields the track lacks get no key at all, so an empty Track
// gives an empty dictionary, not a failed read.
GVariant* track_metadata(const FakeMprisPlayer::Track& track) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  if (track.title)
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(track.title->c_str()));
  if (!track.artists.empty()) {
    GVariantBuilder artists;
    g_variant_builder_init(&artists, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& a : track.artists) g_variant_builder_add(&artists, "s", a.c_str());
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
  }
  if (track.album)
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(track.album->c_str()));
  if (track.art_url)
    g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(track.art_url->c_str()));
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

}  // namespace

struct FakeMprisPlayer::State {
  std::string bus_name;
  std::mutex mutex;
  std::optional<std::string> identity;
  std::string status;
  GVariant* metadata = nullptr;  // none: reads fail
  std::unique_ptr<BusService> service;

  // The service goes first because its handler holds a plain pointer to this State and reads
  // metadata. Left to member destruction, it would outlive the unref below.
  ~State() {
    service.reset();
    if (metadata) g_variant_unref(metadata);
  }
  // Takes over the caller's reference and releases the old one. Null is allowed and makes later
  // reads of Metadata fail.
  void replace_metadata(GVariant* value) {
    std::lock_guard lock(mutex);
    if (metadata) g_variant_unref(metadata);
    metadata = value;
  }

  void answer(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
    const gchar* iface = nullptr;
    const gchar* property = nullptr;
    // Only Get with two strings is served; GetAll or Set ends in the NotSupported error.
    if (method != "Get" || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "no");
      return;
    }
    g_variant_get(params, "(&s&s)", &iface, &property);
    const std::string name = property;
    GVariant* value = nullptr;
    {
      std::lock_guard lock(mutex);
      if (name == "Identity" && identity) value = g_variant_new_string(identity->c_str());
      if (name == "PlaybackStatus") value = g_variant_new_string(status.c_str());
      // The extra reference keeps this value alive after the unlock, when a setter may release the
      // stored one.
      if (name == "Metadata" && metadata) value = g_variant_ref(metadata);
    }
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "unreadable");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // The new strings are floating and the reply tuple consumes them. The metadata is not
    // floating, so the tuple adds its own reference and the one taken above must be given back.
    if (name == "Metadata") g_variant_unref(value);
  }
};

FakeMprisPlayer::FakeMprisPlayer(const std::string& suffix, std::optional<std::string> identity,
                                 std::string status, const Track& track)
    : state_(std::make_shared<State>()) {
  state_->bus_name = "org.mpris.MediaPlayer2." + suffix;
  state_->identity = std::move(identity);
  state_->status = std::move(status);
  state_->metadata = track_metadata(track);
  // Created last, so the state is complete before a read can arrive. The handler captures a raw
  // pointer because a shared_ptr would form a cycle: State owns the service, which holds the
  // handler.
  state_->service = std::make_unique<BusService>(
      std::vector<std::string>{state_->bus_name},
      std::vector<BusService::Object>{{"/org/mpris/MediaPlayer2", kXml}},
      [state = state_.get()](const std::string&, const std::string&, const std::string&,
                             const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
        state->answer(method, params, invocation);
      });
}

FakeMprisPlayer::~FakeMprisPlayer() = default;

bool FakeMprisPlayer::ok() const { return state_->service->ok(); }
const std::string& FakeMprisPlayer::bus_name() const { return state_->bus_name; }

void FakeMprisPlayer::set_status(std::string status) {
  std::lock_guard lock(state_->mutex);
  state_->status = std::move(status);
}

void FakeMprisPlayer::set_track(const Track& track) { state_->replace_metadata(track_metadata(track)); }

void FakeMprisPlayer::set_metadata_text(const std::string& text) {
  GVariant* value = g_variant_parse(G_VARIANT_TYPE_VARDICT, text.c_str(), nullptr, nullptr, nullptr);
  // Text that does not parse leaves null here, which has the same effect as break_metadata.
  state_->replace_metadata(value ? g_variant_ref_sink(value) : nullptr);
}

void FakeMprisPlayer::break_metadata() { state_->replace_metadata(nullptr); }

}  // namespace kestrune::testing
