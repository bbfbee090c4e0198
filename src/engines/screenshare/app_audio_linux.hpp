#pragma once
// Application audio on PipeWire: the registry's output streams and clients,
// the rules that group streams into applications and pick the ones a
// capture takes, the capture streams and the mixer that sums them.

#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "screenshare/app_audio.hpp"
#include "screenshare/pipewire_loop.hpp"

namespace kestrune::screenshare::app_audio::platform {

using Clock = std::chrono::steady_clock;

// A global's properties as the registry announced them.
using Props = std::map<std::string, std::string, std::less<>>;
[[nodiscard]] Props props_of(const spa_dict* dict);

// A property, or null.
[[nodiscard]] const std::string* find_prop(const Props& props, std::string_view key);
// A decimal number as PipeWire writes ids and serials (a leading "+" allowed).
[[nodiscard]] std::optional<std::uint32_t> decimal_u32(std::string_view text);
[[nodiscard]] std::optional<std::uint64_t> decimal_u64(std::string_view text);

// "pipewire.sec.pid", else "application.process.id", as a decimal u32 (a
// leading "+" allowed); none when the chosen one does not read.
[[nodiscard]] std::optional<std::uint32_t> client_pid_from_props(const Props& props);

// The application key of an output stream: "application.process.binary",
// else the lower-cased name ("application.name", "node.name", "Unknown").
// The listing and a capture by key both use it.
[[nodiscard]] std::string stream_key(const Props& props);

// One output stream seen during the listing's enumeration.
struct RawSource {
  std::string name;
  std::string key;
  std::optional<std::string> media_name;
  std::optional<std::string> icon;
  std::optional<std::uint32_t> client_id;
};

// client global id -> process id
using ClientTable = std::map<std::uint32_t, std::uint32_t>;

// Everything the registry held at one moment: the output streams (in
// announcement order) and the clients. Fails after 5 s without an answer.
struct Enumeration {
  std::vector<RawSource> sources;
  ClientTable clients;
};
[[nodiscard]] Result<Enumeration> enumerate_output_streams(
    std::chrono::milliseconds limit = std::chrono::seconds(5));

// The listing's grouping: this program's own streams dropped, one entry per
// key, labelled "{name}", "{name} — {media}" or "{name} ({n} sources)".
[[nodiscard]] std::vector<AppAudioSource> group_sources(const std::vector<RawSource>& sources,
                                                        const ClientTable& clients, std::uint32_t own_pid);
// SipHash-1-3 (zero key) over the key and a 0xFF byte.
[[nodiscard]] std::uint64_t source_id(const std::string& key);

// The executable behind a process when it names one application; none for
// interpreters and runtimes (wine, python, java, node, mono, dotnet,
// electron, bwrap) and for a link that cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> distinct_exe(std::uint32_t pid);
// Whether a stream's process `q` belongs to the target process `p`: `p`
// itself or an ancestor within 32 steps, else the same distinctive executable.
[[nodiscard]] bool process_matches(std::uint32_t q, std::uint32_t p,
                                   const std::optional<std::filesystem::path>& target_exe);
// The parent of a process from "/proc/{pid}/stat".
[[nodiscard]] std::optional<std::uint32_t> parent_pid(std::uint32_t pid);

// Whether an announced output stream belongs to the target.
[[nodiscard]] bool target_matches(const AudioTarget& target, std::uint64_t serial, const Props& node,
                                  const ClientTable& clients, std::uint32_t own_pid,
                                  const std::optional<std::filesystem::path>& target_exe);

// Interleaved stereo from `channels` interleaved channels (0 counts as 1):
// mono doubled, more than two cut to the first two, a partial frame dropped.
[[nodiscard]] std::vector<float> to_stereo(const float* samples, std::size_t count, std::uint32_t channels);

// The buffer table and the sum of the captured streams into 480-sample chunks.
class Mixer {
 public:
  static constexpr std::size_t kChunk = 480;
  static constexpr std::size_t kMaxPending = 96'000;  // one second of stereo
  static constexpr auto kSilence = std::chrono::milliseconds(100);

  explicit Mixer(SampleSender out) : out_(std::move(out)) {}
  // A stream's delivery: appended (the oldest dropped past one second),
  // streams silent for 100 ms evicted, and every chunk that all streams can
  // fill sent.
  void deliver(std::uint64_t serial, const std::vector<float>& samples, Clock::time_point now);
  void remove(std::uint64_t serial);
  [[nodiscard]] std::optional<std::size_t> pending(std::uint64_t serial) const;

 private:
  struct Entry {
    std::deque<float> samples;
    Clock::time_point last;
  };
  std::map<std::uint64_t, Entry> table_;
  SampleSender out_;
};

// A capture stream attached to one node ("Kestrune app audio").
class CaptureStream {
 public:
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  ~CaptureStream();
  [[nodiscard]] std::uint32_t rate() const { return rate_; }
  [[nodiscard]] std::uint32_t channels() const { return channels_; }

  struct Events;

 private:
  friend Result<std::unique_ptr<CaptureStream>> connect_stream(pw_core* core, std::uint64_t serial,
                                                               Mixer& mixer);
  CaptureStream() = default;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  std::uint64_t serial_ = 0;
  Mixer* mixer_ = nullptr;
  std::uint32_t rate_ = 0, channels_ = 0;
};
[[nodiscard]] Result<std::unique_ptr<CaptureStream>> connect_stream(pw_core* core, std::uint64_t serial,
                                                                    Mixer& mixer);

// The float samples of one buffer's first plane: the chunk's region within
// the mapped plane, in whole samples.
[[nodiscard]] std::vector<float> plane_samples(const std::uint8_t* data, std::uint32_t maxsize,
                                               std::uint32_t offset, std::uint32_t size);

// The capture thread's loop on `loop`: until a quit message, attaching a
// capture to every announced stream of the target and dropping it when it goes.
[[nodiscard]] Result<void> run_pipewire_audio(pipewire::MainLoop& loop, const AudioTarget& target,
                                              SampleSender samples, pipewire::QuitReceiver quit);

}  // namespace kestrune::screenshare::app_audio::platform
