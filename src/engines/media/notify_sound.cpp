/*
 * Plays short sounds, each on its own thread with its own output stream. play_on works out volume
 * and file, takes one of a limited number of places and starts the thread; play_blocking then
 * fetches the samples, fits them to the device rate and waits while the device callback reads
 * them. Decoded sounds are 48 kHz mono behind shared pointers to const data, so a cache entry can
 * be replaced or removed while its sound is still playing. A custom file that cannot be decoded
 * falls back to the built-in sound.
 */
#include "media/notify_sound.hpp"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/assets.hpp"
#include "base/config_dir.hpp"
#include "media/device.hpp"
#include "media/log.hpp"
#include "media/resampler.hpp"
#include "rt/owned_thread.hpp"

namespace kestrune::media::notify_sound {

using models::notify_sound::Sound;
using models::notify_sound::SOUND_EVENTS;

namespace {

using Samples = std::shared_ptr<const std::vector<float>>;

// Counts places taken, from before the thread starts until its work is done. Each increment in
// play_on needs exactly one decrement on whichever path follows.
std::atomic<int> g_playing{0};

struct CustomCache {
  std::mutex mutex;
  std::map<std::filesystem::path, Samples> entries;
};
CustomCache& custom_cache() {
  static CustomCache cache;
  return cache;
}

// The built-in table, decoded once on the first sound thread that needs it.
const std::map<unsigned, Samples>& builtin_cache() {
  // The language runs this initialiser once, and other threads arriving meanwhile wait for it. An
  // event whose asset is absent, unreadable or empty gets no entry and stays silent.
  static const std::map<unsigned, Samples> cache = [] {
    std::map<unsigned, Samples> out;
    for (unsigned kind = 0; kind < SOUND_EVENTS.size(); ++kind) {
      auto asset = base::assets::find(std::string("sounds/") + std::string(SOUND_EVENTS[kind].key) + ".wav");
      if (!asset) continue;
      auto samples = read_wav(std::span<const std::uint8_t>(asset->bytes.data(), asset->bytes.size()));
      if (samples && !samples->empty())
        out[kind] = std::make_shared<const std::vector<float>>(std::move(*samples));
    }
    return out;
  }();
  return cache;
}

// Little-endian, as WAV stores its numbers: 0x34 0x12 reads as 0x1234. The caller has to make sure
// that the bytes exist.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before the shift; as an int, a top byte of 0x80 or more would not fit
  // after shifting by 24.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// `step` is input samples per output sample, and `reserve` only saves reallocations; it does not
// limit the result.
std::vector<float> resample_to(std::span<const float> in, double step, std::size_t reserve) {
  std::vector<float> out;
  out.reserve(reserve);
  LinearResampler r(step);
  r.process(in, out);
  return out;
}

struct Job {
  std::optional<std::filesystem::path> custom;
  std::optional<std::string> device;
  Sound sound;
  float volume;
};

// Shared by the device callback and the waiting thread. `position` counts frames, not single
// channel values.
struct Playing {
  Samples samples;
  float volume = 0;
  unsigned channels = 1;
  std::atomic<std::size_t> position{0};
  std::atomic<bool> done{false};
};

// Without a sound card every pushed message would write the same failure:
// it is a warning once, then quiet until a sound has played again.
std::atomic<bool> g_output_failed{false};

void output_failed(std::string_view detail) {
  // exchange returns the former value, so of several threads failing together just one writes the
  // warning.
  if (g_output_failed.exchange(true))
    audio_logger.debug("notify_sound: playback failed again: {}", detail);
  else
    audio_logger.warn("notify_sound: no speaker could be opened, sounds stay silent: {}", detail);
}

// `stop` (quit) cuts the sound short.
void play_blocking(Host& host, Job job, const std::atomic<bool>& stop) {
  auto samples = samples_for(job.sound, job.custom);
  if (!samples || samples->empty()) return;
  auto device = select_output_device(host, job.device);
  if (!device) {
    output_failed("no output device");
    return;
  }
  auto config = device->default_output_config();
  if (!config) {
    output_failed(config.error().message());
    return;
  }
  if (config->rate != kRate) {
    const auto n = samples->size();
    const std::size_t reserve = n * config->rate < kRate ? 0 : n * config->rate / kRate;
    // The source is at 48 kHz here, so a 44.1 kHz device gives a step of about 1.088. The result
    // is a copy for this playback; the cached samples keep their rate.
    auto resampled = resample_to(*samples, static_cast<double>(kRate) / config->rate, reserve);
    if (resampled.empty()) return;
    samples = std::make_shared<const std::vector<float>>(std::move(resampled));
  }
  auto state = std::make_shared<Playing>();
  state->samples = samples;
  state->volume = job.volume;
  // At least one, since the callback advances by this number and would never finish with zero.
  state->channels = std::max(config->channels, 1u);
  auto stream = device->open_output(
      *config,
      [state](std::span<float> out, const StreamTimes&) {
        const auto& s = *state->samples;
        for (std::size_t at = 0; at < out.size(); at += state->channels) {
          // One step per frame, with the same value written to every channel. Past the end the
          // callback writes silence, and `done` is set with the last sample: for 3 samples, at i =
          // 2.
          const std::size_t i = state->position.fetch_add(1, std::memory_order_relaxed);
          const float v = i < s.size() ? s[i] * state->volume : 0.0f;
          for (std::size_t c = 0; c < state->channels && at + c < out.size(); ++c) out[at + c] = v;
          if (i + 1 >= s.size()) state->done.store(true, std::memory_order_relaxed);
        }
      },
      [](const StreamError& e) { audio_logger.error("notify_sound output stream: {}", e.text); });
  if (!stream) {
    output_failed(stream.error().message());
    return;
  }
  if (g_output_failed.exchange(false)) audio_logger.info("notify_sound: the speaker plays again");
  // An upper limit in case the device stops calling back: 24000 samples at 48 kHz wait at most
  // about 0.55 s. The samples are at the device rate by now, so dividing by it gives their length.
  const auto deadline =
      std::chrono::duration<double>(static_cast<double>(samples->size()) / config->rate + 0.05);
  const auto start = std::chrono::steady_clock::now();
  while (!state->done.load() && !stop.load() && std::chrono::steady_clock::now() - start < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

// Plays for real, on a thread per sound.
void play_on(std::shared_ptr<Host> host, PlayRequest request) {
  std::optional<std::filesystem::path> custom;
  if (request.choice && request.choice->use_custom && request.choice->file)
    custom = custom_path(*request.choice->file);
  const float gain = request.choice ? request.choice->volume : 1.0f;
  const float volume = std::clamp(request.master_volume * gain, 0.0f, 4.0f);
  // Written as a negation so that NaN, which passes through the clamp, is turned away along with
  // zero.
  if (!(volume > 0.0f)) return;
  // One thread and one output stream per sound: a burst must not open dozens.
  if (g_playing.fetch_add(1) >= kMaxConcurrentSounds) {
    // The place is taken first and tested afterwards, so two callers at once cannot both get the
    // last one; the one turned away gives its place back.
    g_playing.fetch_sub(1);
    audio_logger.debug("notify_sound: {} sounds already playing; {} dropped", kMaxConcurrentSounds,
                       SOUND_EVENTS[static_cast<unsigned>(request.sound)].key);
    return;
  }
  // Shared by the sound's thread and the stop callback. The playing loop looks at it every 10 ms.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (!rt::spawn_owned(
          "notify-sound",
          [host = std::move(host),
           job = Job{std::move(custom), std::move(request.output_device), request.sound, volume},
           stop]() mutable {
            play_blocking(*host, std::move(job), *stop);
            g_playing.fetch_sub(1);
          },
          [stop] { stop->store(true); }))
    g_playing.fetch_sub(1);
}

int playing() { return g_playing.load(); }

// Appends to `out` without clearing it. A short last group is still divided by the full channel
// count: stereo 0.2, 0.4, 0.6 gives 0.3 and 0.3.
void mix_down(std::span<const float> interleaved, unsigned channels, std::vector<float>& out) {
  if (channels <= 1) {
    out.insert(out.end(), interleaved.begin(), interleaved.end());
    return;
  }
  for (std::size_t i = 0; i < interleaved.size(); i += channels) {
    float sum = 0;
    for (std::size_t c = 0; c < channels && i + c < interleaved.size(); ++c) sum += interleaved[i + c];
    out.push_back(sum / static_cast<float>(channels));
  }
}

// Walks the chunks of a RIFF file and returns 48 kHz mono. A sample format other than 8-bit or
// 16-bit integer or 32-bit float leaves the data empty and so yields nullopt, as does a missing
// rate or channel count.
std::optional<std::vector<float>> read_wav(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  bool is_float = false;
  unsigned channels = 0, rate = 0, bits = 0;
  std::optional<std::vector<float>> data;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = u32(b, at + 4);
    const std::size_t body = at + 8;
    // The size comes from the file and may promise more than is there; a file cut short still
    // yields the samples it has.
    const std::size_t present = std::min<std::size_t>(size, b.size() - body);
    const auto chunk = b.subspan(body, present);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      if (present < 16) return std::nullopt;
      is_float = u16(chunk, 0) == 3;
      channels = u16(chunk, 2);
      rate = u32(chunk, 4);
      bits = u16(chunk, 14);
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      // Uses the format read so far, so the "fmt " chunk has to come before "data"; otherwise
      // `bits` is still 0 and no samples result.
      std::vector<float> samples;
      if (bits == 8 && !is_float) {
        // 8-bit WAV is unsigned with its middle at 128: 0 becomes -1.0 and 128 becomes 0. The
        // 16-bit form below is signed, and an incomplete last sample is skipped.
        for (auto v : chunk) samples.push_back((static_cast<float>(v) - 128.0f) / 128.0f);
      } else if (bits == 16 && !is_float) {
        for (std::size_t i = 0; i + 2 <= chunk.size(); i += 2)
          samples.push_back(static_cast<float>(static_cast<std::int16_t>(u16(chunk, i))) / 32768.0f);
      } else if (bits == 32 && is_float) {
        for (std::size_t i = 0; i + 4 <= chunk.size(); i += 4) {
          const std::uint32_t raw = u32(chunk, i);
          float f;
          std::memcpy(&f, &raw, 4);
          samples.push_back(f);
        }
      }
      data = std::move(samples);
    }
    // Chunks are padded to an even length: a body at 20 with size 5 puts the next header at 26.
    at = body + size + (size % 2);
    if (at < body) break;  // size wrapped
  }
  if (!data || channels == 0 || rate == 0 || data->empty()) return std::nullopt;
  std::vector<float> mono;
  mix_down(*data, channels, mono);
  if (rate == kRate) return mono;
  const std::size_t reserve = mono.size() * kRate / rate;
  return resample_to(mono, static_cast<double>(rate) / kRate, reserve);
}

// Only the last component of the name counts, so "a/b.wav" gives b.wav directly in the sounds
// folder. A name without a usable last part gives the folder itself.
std::filesystem::path custom_path(const std::string& name) {
  const auto folder = base::config_dir() / "sounds";
  const auto last = std::filesystem::path(name).filename();
  const auto text = last.string();
  if (text.empty() || text == "." || text == "..") return folder / "";
  return folder / last;
}

// The cache entry goes too, or samples_for would keep serving the deleted sound. The error code is
// ignored, so a file already gone is no failure.
void remove_custom(const std::string& name) {
  const auto path = custom_path(name);
  {
    auto& cache = custom_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.erase(path);
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Replaces an existing entry for the path, so a newly chosen file under the same name is heard at
// once.
void cache_custom(const std::filesystem::path& path, std::vector<float> samples) {
  auto shared = std::make_shared<const std::vector<float>>(std::move(samples));
  auto& cache = custom_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries[path] = std::move(shared);
}

std::shared_ptr<const std::vector<float>> samples_for(Sound sound,
                                                      const std::optional<std::filesystem::path>& custom) {
  if (custom) {
    auto& cache = custom_cache();
    {
      std::lock_guard lock(cache.mutex);
      auto hit = cache.entries.find(*custom);
      if (hit != cache.entries.end()) return hit->second;
    }
    // Decoding runs without the lock so that other sounds are not held up. Two threads may then
    // decode the same file; the later one simply replaces the equal entry. A failure is not
    // cached, so the next play tries the file again.
    auto decoded = decode_file(*custom);
    if (decoded) {
      auto shared = std::make_shared<const std::vector<float>>(std::move(*decoded));
      std::lock_guard lock(cache.mutex);
      cache.entries[*custom] = shared;
      return shared;
    }
    audio_logger.warn("notify_sound: custom sound {} unusable, using the default: {}", custom->string(),
                      decoded.error().message());
  }
  const auto& table = builtin_cache();
  auto found = table.find(static_cast<unsigned>(sound));
  // Null means there is nothing to play; play_blocking then returns without opening a device.
  return found == table.end() ? nullptr : found->second;
}

}  // namespace kestrune::media::notify_sound
