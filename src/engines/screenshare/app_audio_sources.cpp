// The picker's list of applications playing sound: one pass over the
// PipeWire registry (given 5 s), this program's own streams dropped, one
// entry per application key.

#include <unistd.h>

#include <charconv>

#include "base/siphash.hpp"
#include "base/unicode_text.hpp"
#include "screenshare/app_audio_linux.hpp"
#include "screenshare/app_audio_log.hpp"
#include "screenshare/app_icons.hpp"

// PipeWire's proxy macros compare a signed version with an unsigned one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace kestrune::screenshare::app_audio::platform {

namespace {

// Builds the list of applications that are playing sound. list_sources runs
// enumerate_output_streams, which lets an Enumerator collect registry announcements while a
// private loop runs, until the daemon answers a sync or a timer fires. group_sources then joins
// streams to clients, drops those of this process and merges the rest by key. The join waits until
// the loop has ended because a stream may be announced before its client.
std::string display_name(const Props& props) {
  if (auto* name = find_prop(props, "application.name")) return *name;
  if (auto* name = find_prop(props, "node.name")) return *name;
  return "Unknown";
}

// The state shared by the two listeners. Both callbacks run inside loop.run() on the calling
// thread, so nothing here needs a lock.
struct Enumerator {
  pipewire::MainLoop& loop;
  int sync_seq = 0;
  bool done = false;
  Enumeration result{};

  static void on_global(void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* dict) {
    auto* e = static_cast<Enumerator*>(self);
    if (!dict) return;
    const Props props = props_of(dict);
    if (std::string_view(type) == PW_TYPE_INTERFACE_Client) {
      // The global id is what a stream's "client.id" refers to. A client without a readable
      // process id is left out, and its streams then count as foreign.
      if (auto pid = client_pid_from_props(props)) e->result.clients[id] = *pid;
      return;
    }
    auto* media_class = find_prop(props, "media.class");
    if (!media_class || *media_class != "Stream/Output/Audio") return;
    RawSource raw;
    raw.name = display_name(props);
    auto* binary = find_prop(props, "application.process.binary");
    raw.icon = resolve_icon(raw.name, binary ? std::optional<std::string>(*binary) : std::nullopt);
    raw.key = stream_key(props);
    if (auto* media = find_prop(props, "media.name")) raw.media_name = *media;
    // An unreadable id leaves client_id empty, and group_sources keeps such a stream.
    if (auto* client = find_prop(props, "client.id")) raw.client_id = decimal_u32(*client);
    e->result.sources.push_back(std::move(raw));
  }

  static void on_done(void* self, std::uint32_t id, int seq) {
    auto* e = static_cast<Enumerator*>(self);
    // Only the answer to our own sync marks the end of the announcements, so other sequence
    // numbers are passed over.
    if (id == PW_ID_CORE && seq == e->sync_seq) {
      e->done = true;
      e->loop.quit();
    }
  }
};

}  // namespace

namespace {
template <class T>
std::optional<T> decimal(std::string_view text) {
  // from_chars takes no plus sign itself. "+42" reads as 42, while "+", "++5", "42x" and, for 32
  // bits, "4294967296" give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace

// The pointer leads into the map, so it is good only as long as the props live unchanged.
const std::string* find_prop(const Props& props, std::string_view key) {
  auto it = props.find(key);
  return it == props.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> decimal_u32(std::string_view text) { return decimal<std::uint32_t>(text); }
std::optional<std::uint64_t> decimal_u64(std::string_view text) { return decimal<std::uint64_t>(text); }

// Copies the strings, since the dictionary belongs to PipeWire and is only lent for the callback.
// The first of two equal keys wins.
Props props_of(const spa_dict* dict) {
  Props out;
  if (!dict) return out;
  const spa_dict_item* item;
  spa_dict_for_each(item, dict) {
    if (item->key && item->value) out.emplace(item->key, item->value);
  }
  return out;
}

std::optional<std::uint32_t> client_pid_from_props(const Props& props) {
  if (auto* pid = find_prop(props, "pipewire.sec.pid")) return decimal_u32(*pid);
  if (auto* pid = find_prop(props, "application.process.id")) return decimal_u32(*pid);
  return std::nullopt;
}

std::string stream_key(const Props& props) {
  if (auto* binary = find_prop(props, "application.process.binary")) return *binary;
  return base::unicode::lower(display_name(props));
}

std::uint64_t source_id(const std::string& key) { return base::siphash_1_3(base::SipKey{}, key + '\xff'); }

std::vector<AppAudioSource> group_sources(const std::vector<RawSource>& sources, const ClientTable& clients,
                                          std::uint32_t own_pid) {
  // The map sorts by key, so this list keeps the order in which the keys were first seen. The
  // groups hold pointers into sources, which must not change meanwhile.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const RawSource*>> groups;
  for (const auto& s : sources) {
    if (s.client_id) {
      auto client = clients.find(*s.client_id);
      if (client != clients.end() && client->second == own_pid) continue;
    }
    auto& group = groups[s.key];
    if (group.empty()) order.push_back(s.key);
    group.push_back(&s);
  }
  std::vector<AppAudioSource> out;
  for (const auto& key : order) {
    const auto& group = groups[key];
    const RawSource& first = *group.front();
    AppAudioSource entry;
    // One "Player" stream playing "Song" is labelled "Player — Song", three of them "Player (3
    // sources)". A media name equal to the stream's name is not repeated.
    if (group.size() > 1)
      entry.label = fmt::format("{} ({} sources)", first.name, group.size());
    else if (!first.media_name || *first.media_name == first.name)
      entry.label = first.name;
    else
      entry.label = fmt::format("{} \u2014 {}", first.name, *first.media_name);
    // The first stream in the group that has an icon lends it to the whole entry.
    for (const RawSource* s : group)
      if (s->icon) {
        entry.icon = s->icon;
        break;
      }
    entry.key = key;
    entry.id = source_id(key);
    out.push_back(std::move(entry));
  }
  return out;
}

Result<Enumeration> enumerate_output_streams(std::chrono::milliseconds limit) {
  auto loop = KESTRUNE_TRY(pipewire::MainLoop::connect());
  pw_registry* registry = pw_core_get_registry(loop.core(), PW_VERSION_REGISTRY, 0);
  if (!registry) return fail(pipewire::error_text(errno ? errno : EIO));
  // Declared after the loop, so it is destroyed first: the proxy must go while its core connection
  // still exists.
  struct RegistryOwner {
    pw_registry* registry;
    ~RegistryOwner() { pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry)); }
  } owner{registry};
  Enumerator e{loop, 0, false, {}};
  spa_hook core_listener{}, registry_listener{};
  static constexpr pw_core_events core_events = {.version = PW_VERSION_CORE_EVENTS,
                                                 .done = &Enumerator::on_done};
  static constexpr pw_registry_events registry_events = {.version = PW_VERSION_REGISTRY_EVENTS,
                                                         .global = &Enumerator::on_global};
  pw_core_add_listener(loop.core(), &core_listener, &core_events, &e);
  pw_registry_add_listener(registry, &registry_listener, &registry_events, &e);
  // Sent after the registry was requested and both listeners are in place. The daemon answers in
  // order, so the done event follows the announcements of everything that already existed.
  e.sync_seq = pw_core_sync(loop.core(), PW_ID_CORE, 0);
  if (e.sync_seq < 0) {
    // The hooks and the Enumerator live on this stack frame, so each way out from here must unhook
    // them first.
    spa_hook_remove(&registry_listener);
    spa_hook_remove(&core_listener);
    return fail("pipewire sync: " + pipewire::error_text(e.sync_seq));
  }
  // A daemon that never answers the sync must not hold a pool thread.
  spa_source* timer = pw_loop_add_timer(
      loop.loop(), [](void* data, std::uint64_t) { static_cast<pipewire::MainLoop*>(data)->quit(); }, &loop);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  // A limit of 1500 ms becomes 1 s and 500,000,000 ns. The zero interval makes the timer fire
  // once, and the false below makes the time relative.
  timespec when{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)}, never{0, 0};
  pw_loop_update_timer(loop.loop(), timer, &when, &never, false);
  loop.run();
  pw_loop_destroy_source(loop.loop(), timer);
  spa_hook_remove(&registry_listener);
  spa_hook_remove(&core_listener);
  // The timer and the answer both end the loop with quit(), so this flag is what tells them apart.
  if (!e.done)
    return fail(Error::timed_out(fmt::format("no answer from pipewire within {} s", limit.count() / 1000.0)));
  return std::move(e.result);
}

}  // namespace kestrune::screenshare::app_audio::platform

#pragma GCC diagnostic pop

namespace kestrune::screenshare::app_audio {

// Blocks while the registry is read. A failure is logged and looks to the caller like an empty
// list.
std::vector<AppAudioSource> list_sources() {
  auto found = platform::enumerate_output_streams();
  if (!found) {
    platform::log().warn("screenshare app-audio: failed to enumerate pipewire streams: {}",
                         found.error().message());
    return {};
  }
  return platform::group_sources(found->sources, found->clients, std::uint32_t(::getpid()));
}

}  // namespace kestrune::screenshare::app_audio
