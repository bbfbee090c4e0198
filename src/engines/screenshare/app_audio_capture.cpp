// The application-audio capture thread: the registry watched on a PipeWire
// main loop of its own, a capture stream on every output stream of the
// target, dropped when it goes; silence, never another source, otherwise.

#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/unicode_text.hpp"
#include "rt/owned_thread.hpp"
#include "screenshare/app_audio_linux.hpp"
#include "screenshare/app_audio_log.hpp"
#include "screenshare/app_icons.hpp"

// PipeWire's proxy macros compare a signed version with an unsigned one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace kestrune::screenshare::app_audio::platform {

namespace fs = std::filesystem;

namespace {

// "/proc" files report no size; read them up to a small bound.
std::optional<std::string> read_proc(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  // A short read is the normal case and sets the stream's fail bit, so the byte count decides what
  // is kept, not the stream state. Content past 4096 bytes is left out.
  text.resize(std::size_t(in.gcount()));
  return text;
}

// Programs that host many unrelated applications: two processes running the same one need not
// belong together. They are compared as lower-case prefixes, so "python3.11" falls under "python".
constexpr const char* kSharedRuntimes[] = {"wine", "python", "java",     "node",
                                           "mono", "dotnet", "electron", "bwrap"};

// Everything the loop's handlers share, on the loop's thread only.
struct AudioCapture {
  // Both references belong to the caller and must outlive this object.
  const AudioTarget& target;
  pipewire::MainLoop& loop;
  pw_registry* registry = nullptr;
  std::uint32_t own_pid = std::uint32_t(::getpid());
  std::optional<fs::path> target_exe;
  // Global id of a client to its process id. A node names its client by that id, so target_matches
  // needs this table to find the process behind a stream.
  ClientTable clients;
  std::map<std::uint32_t, std::uint64_t> serials;  // global id -> node serial
  std::map<std::uint64_t, std::unique_ptr<CaptureStream>> streams;
  Mixer mixer;

  AudioCapture(const AudioTarget& t, pipewire::MainLoop& l, SampleSender out)
      : target(t), loop(l), mixer(std::move(out)) {}

  // Called for globals that already exist when the listener is added as well as for later ones, so
  // streams that were playing before the capture began are found the same way.
  static void on_global(void* self, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* dict) {
    auto* c = static_cast<AudioCapture*>(self);
    if (!dict) return;
    const Props props = props_of(dict);
    if (std::string_view(type) == PW_TYPE_INTERFACE_Client) {
      if (auto pid = client_pid_from_props(props)) c->clients[id] = *pid;
      return;
    }
    auto* media_class = find_prop(props, "media.class");
    auto* serial_text = find_prop(props, "object.serial");
    if (!media_class || *media_class != "Stream/Output/Audio" || !serial_text) return;
    auto serial = decimal_u64(*serial_text);
    if (!serial) return;
    // Recorded before the match test, because the removal event carries just the global id while
    // the mixer and `streams` are keyed by serial.
    c->serials[id] = *serial;
    // A serial announced again must not get a second capture stream, which would put the same
    // sound into the mix twice.
    if (c->streams.contains(*serial)) return;
    if (!target_matches(c->target, *serial, props, c->clients, c->own_pid, c->target_exe)) return;
    log().info("screenshare app-audio: connecting to matching stream (serial {})", *serial);
    auto stream = connect_stream(c->loop.core(), *serial, c->mixer);
    // A failed connection costs this one stream; the loop and the other streams carry on.
    if (!stream) {
      log().warn("screenshare app-audio: failed to connect (serial {}): {}", *serial,
                 stream.error().message());
      return;
    }
    c->streams[*serial] = std::move(*stream);
  }

  // The id may be that of a client, an output stream or something never recorded, so each lookup
  // tolerates a miss. A stream that did not match the target has a serial here but no entry in
  // `streams`.
  static void on_global_remove(void* self, std::uint32_t id) {
    auto* c = static_cast<AudioCapture*>(self);
    c->clients.erase(id);
    auto it = c->serials.find(id);
    if (it == c->serials.end()) return;
    const std::uint64_t serial = it->second;
    c->serials.erase(it);
    c->mixer.remove(serial);
    if (auto stream = c->streams.find(serial); stream != c->streams.end()) {
      c->streams.erase(stream);
      log().info(
          "screenshare app-audio: a stream disappeared (serial {}) \u2014 capture continues with any other "
          "currently-connected stream(s), or goes silent (rather than falling back to a default source) if "
          "none "
          "remain",
          serial);
    }
  }
};

}  // namespace

std::optional<std::uint32_t> parent_pid(std::uint32_t pid) {
  auto text = read_proc(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!text) return std::nullopt;
  return parent_pid_from_stat(*text);
}

// Gives the executable when it can identify an application. Nothing comes back when the link
// cannot be read, for instance because the process has ended, or when the name belongs to a shared
// runtime.
std::optional<fs::path> distinct_exe(std::uint32_t pid) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec) return std::nullopt;
  const std::string file = exe.filename().string();
  if (file.empty() || file == "." || file == ".." || file == "/") return std::nullopt;
  const std::string name = base::unicode::lower(file);
  for (const char* runtime : kSharedRuntimes)
    if (name.starts_with(runtime)) return std::nullopt;
  return exe;
}

// True when q is p, descends from p, or runs the same distinctive executable. With q 300, its
// parent 200 and p 100 the parent of 200, the third round matches.
bool process_matches(std::uint32_t q, std::uint32_t p, const std::optional<fs::path>& target_exe) {
  std::uint32_t current = q;
  // The bound of 32 covers q and 31 ancestors. It guarantees an end even if process ids are reused
  // between reads and the chain loops.
  for (int i = 0; i < 32; ++i) {
    if (current == p) return true;
    auto parent = parent_pid(current);
    if (!parent || *parent == 0 || *parent == 1) break;
    current = *parent;
  }
  // Reached for a process outside p's descent, such as a second instance started elsewhere.
  // Without a distinctive target executable there is nothing to compare, so it is refused.
  if (!target_exe) return false;
  auto exe = distinct_exe(q);
  return exe && std::equal(exe->begin(), exe->end(), target_exe->begin(), target_exe->end());
}

bool target_matches(const AudioTarget& target, std::uint64_t serial, const Props& node,
                    const ClientTable& clients, std::uint32_t own_pid,
                    const std::optional<fs::path>& target_exe) {
  // Goes from the node's "client.id" to the client's process id through the table. A missing or
  // malformed id and an unknown client all give nothing.
  auto client_pid = [&]() -> std::optional<std::uint32_t> {
    auto* id = find_prop(node, "client.id");
    if (!id) return std::nullopt;
    auto client = decimal_u32(*id);
    if (!client) return std::nullopt;
    auto it = clients.find(*client);
    if (it == clients.end()) return std::nullopt;
    return it->second;
  };
  return std::visit(
      [&](const auto& t) -> bool {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, AudioTarget::Serial>) {
          return serial == t.serial;
        } else if constexpr (std::is_same_v<T, AudioTarget::AllExceptSelf>) {
          // A stream whose client is not known yet is not taken.
          auto pid = client_pid();
          return pid && *pid != own_pid;
        } else if constexpr (std::is_same_v<T, AudioTarget::Process>) {
          auto pid = client_pid();
          // The node's own properties are the fallback here when the client gives no process id.
          // AllExceptSelf has no such fallback and refuses the stream instead.
          if (!pid) pid = client_pid_from_props(node);
          return pid && process_matches(*pid, t.pid, target_exe);
        } else {
          // The listing's own key rule, so that every listed application can be captured.
          return stream_key(node) == t.key;
        }
      },
      target.value);
}

// Blocks the calling thread in loop.run() until a quit message arrives; the registry handlers run
// on this same thread, so `capture` needs no lock. The only error is a registry that cannot be
// obtained, and a normal quit returns success.
Result<void> run_pipewire_audio(pipewire::MainLoop& loop, const AudioTarget& target, SampleSender samples,
                                pipewire::QuitReceiver quit) {
  AudioCapture capture(target, loop, std::move(samples));
  // Read once, before any stream is matched, so the comparison still works if the target process
  // exits while others with the same executable keep playing.
  if (auto* process = std::get_if<AudioTarget::Process>(&target.value))
    capture.target_exe = distinct_exe(process->pid);
  capture.registry = pw_core_get_registry(loop.core(), PW_VERSION_REGISTRY, 0);
  if (!capture.registry) return fail(pipewire::error_text(errno ? errno : EIO));
  // PipeWire links this hook into its listener list and keeps the pointer to the events, so the
  // hook must be removed before the function returns and the events are static.
  spa_hook registry_listener{};
  static constexpr pw_registry_events events = {.version = PW_VERSION_REGISTRY_EVENTS,
                                                .global = &AudioCapture::on_global,
                                                .global_remove = &AudioCapture::on_global_remove};
  pw_registry_add_listener(capture.registry, &registry_listener, &events, &capture);
  // Runs on the loop's thread. `pending` can exceed one, since both the handle and the thread's
  // stop callback may send; repeated quits do no more than the first.
  quit.attach(loop.loop(), [&loop](std::uint64_t pending) {
    for (std::uint64_t i = 0; i < pending; ++i) {
      log().info("screenshare app-audio: quit signal received, stopping main loop");
      loop.quit();
    }
  });
  loop.run();
  log().info("screenshare app-audio: pipewire main loop exited, capture stopped");
  quit.detach();
  spa_hook_remove(&registry_listener);
  // Cleared by hand while the mixer still exists: members are destroyed in reverse order, so
  // otherwise the mixer would go before the streams that were connected to it.
  capture.streams.clear();
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(capture.registry));
  return {};
}

std::string debug_text(const AudioTarget& target) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, AudioTarget::Serial>)
          return fmt::format("Serial({})", t.serial);
        else if constexpr (std::is_same_v<T, AudioTarget::AllExceptSelf>)
          return "AllExceptSelf";
        else if constexpr (std::is_same_v<T, AudioTarget::Process>)
          return fmt::format("Process({})", t.pid);
        else {
          // Quoted with escapes, as a debug form shows text.
          std::string quoted = "\"";
          for (const char ch : t.key) {
            // Plain char may be signed, and then bytes from 0x80 up would compare as below 0x20.
            // As unsigned they pass through unchanged, which keeps UTF-8 text intact.
            const auto byte = static_cast<unsigned char>(ch);
            switch (ch) {
              case '"':
                quoted += "\\\"";
                break;
              case '\\':
                quoted += "\\\\";
                break;
              case '\n':
                quoted += "\\n";
                break;
              case '\r':
                quoted += "\\r";
                break;
              case '\t':
                quoted += "\\t";
                break;
              case '\0':
                quoted += "\\0";
                break;
              default:
                if (byte < 0x20 || byte == 0x7f)
                  quoted += fmt::format("\\u{{{:x}}}", byte);
                else
                  quoted += ch;
            }
          }
          return "MatchKey(" + quoted + "\")";
        }
      },
      target.value);
}

// Defined here so that the header gets by with a forward declaration and needs no PipeWire type.
struct QuitLink {
  pipewire::QuitSender sender;
};

PlatformAudioHandle::~PlatformAudioHandle() {
  // A moved-from handle holds null and must not stop the capture that now belongs to another
  // handle.
  if (!quit_) return;
  log().info("screenshare app-audio: sending quit signal to pipewire audio thread");
  // A false result means the receiving side has already gone, so there is no loop left to stop; it
  // is logged and otherwise ignored.
  const bool sent = quit_->sender.send();
  log().info("screenshare app-audio: quit signal send result: {}", sent ? "ok" : "channel already closed");
}

}  // namespace kestrune::screenshare::app_audio::platform

#pragma GCC diagnostic pop

namespace kestrune::screenshare::app_audio {

Result<AppAudioHandle> start_capture(platform::AudioTarget target, SampleSender samples) {
  // Connected here, so that a daemon that is not running fails the start
  // with its reason instead of a capture that just ends.
  auto loop = KESTRUNE_TRY(pipewire::MainLoop::connect());
  // The sender ends up in two places: a copy in the stop callback given to spawn_owned, and the
  // original in the returned handle. The copy is made before the move at the end, so either one
  // can end the loop.
  auto [quit_tx, quit_rx] = pipewire::quit_channel();
  // Quit's stop is the handle's own: the quit message to the loop.
  const bool started = rt::spawn_owned(
      "screenshare-app-audio",
      [loop = std::move(loop), target = std::move(target), samples = std::move(samples),
       quit = std::move(quit_rx)]() mutable {
        platform::log().info("screenshare app-audio: starting capture, target: {}",
                             platform::debug_text(target));
        // The thread's own sender goes last, after the error line: the consumer
        // sees the queue close once the thread has said why.
        auto done = platform::run_pipewire_audio(loop, target, samples, std::move(quit));
        if (!done) platform::log().error("screenshare app-audio: pipewire loop: {}", done.error().message());
      },
      [quit_tx] { (void)quit_tx.send(); });
  // No handle exists yet at this point, so the failure is reported without a quit message being
  // sent.
  if (!started) return fail("failed to spawn screenshare-app-audio thread");
  return AppAudioHandle(
      platform::PlatformAudioHandle(std::make_shared<platform::QuitLink>(std::move(quit_tx))));
}

}  // namespace kestrune::screenshare::app_audio
