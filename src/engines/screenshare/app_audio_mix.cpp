// Capture streams on the chosen applications' output streams, their samples
// as interleaved stereo, and the mixer that sums them into 5 ms chunks.

#include <cerrno>
#include <cstring>

#include "screenshare/app_audio_linux.hpp"
#include "screenshare/app_audio_log.hpp"
#include "screenshare/spa_pods.h"

namespace kestrune::screenshare::app_audio::platform {

// Turns the sound buffers of other applications into summed stereo chunks. connect_stream opens a
// capture on one node; PipeWire then reports the agreed format to on_param_changed and each filled
// buffer to on_process, whose bytes pass through plane_samples and to_stereo into Mixer::deliver.
// The mixer has no lock, so its calls must stay on one thread, and it must outlive the captures,
// which keep a plain pointer to it.
std::vector<float> to_stereo(const float* samples, std::size_t count, std::uint32_t channels) {
  const std::size_t c = channels == 0 ? 1 : channels;
  std::vector<float> out;
  if (c == 2) {
    out.assign(samples, samples + count);
  } else if (c == 1) {
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), {samples[i], samples[i]});
  } else {
    // With 6 channels and 14 samples there are 2 whole frames, so 4 floats come out and the last 2
    // samples are left.
    out.reserve(count / c * 2);
    for (std::size_t i = 0; i + c <= count; i += c) out.insert(out.end(), {samples[i], samples[i + 1]});
  }
  return out;
}

std::vector<float> plane_samples(const std::uint8_t* data, std::uint32_t maxsize, std::uint32_t offset,
                                 std::uint32_t size) {
  // The offset test keeps the unsigned subtraction below from wrapping. With maxsize 1024, offset
  // 1000 and size 100, only 24 bytes remain, which gives 6 floats.
  if (!data || offset >= maxsize) return {};
  const std::size_t bytes = std::min<std::size_t>(size, maxsize - offset) / 4 * 4;
  std::vector<float> out(bytes / 4);
  std::memcpy(out.data(), data + offset, bytes);  // the chunk may sit at any byte
  return out;
}

void Mixer::deliver(std::uint64_t serial, const std::vector<float>& samples, Clock::time_point now) {
  Entry& entry = table_[serial];
  entry.samples.insert(entry.samples.end(), samples.begin(), samples.end());
  // With 95,800 samples pending and 400 new ones, the 200 oldest go.
  if (entry.samples.size() > kMaxPending)
    entry.samples.erase(entry.samples.begin(),
                        entry.samples.begin() + std::ptrdiff_t(entry.samples.size() - kMaxPending));
  entry.last = now;
  // A stream that stopped delivering would hold the mix back for ever.
  std::erase_if(table_, [&](const auto& item) {
    // The stream just delivered has a time equal to now, so it stays; exactly 100 ms of silence is
    // enough to be dropped.
    return item.second.last <= now && now - item.second.last >= kSilence;
  });
  for (;;) {
    if (table_.empty()) return;
    // The stream with the least pending sets the pace. With 1000 and 600 samples pending, one
    // chunk goes out, 520 and 120 remain, and the loop ends here.
    for (const auto& [s, e] : table_)
      if (e.samples.size() < kChunk) return;
    std::vector<float> chunk(kChunk, 0.0f);
    for (auto& [s, e] : table_) {
      for (std::size_t i = 0; i < kChunk; ++i) chunk[i] += e.samples[i];
      e.samples.erase(e.samples.begin(), e.samples.begin() + kChunk);
    }
    (void)out_.send(std::move(chunk));  // a receiver that went away only loses the chunk
  }
}

// Sends nothing itself: chunks that the removed stream was holding back go out at the next
// deliver.
void Mixer::remove(std::uint64_t serial) { table_.erase(serial); }

std::optional<std::size_t> Mixer::pending(std::uint64_t serial) const {
  auto it = table_.find(serial);
  if (it == table_.end()) return std::nullopt;
  return it->second.samples.size();
}

struct CaptureStream::Events {
  static void on_param_changed(void* self, std::uint32_t id, const spa_pod* param) {
    auto* c = static_cast<CaptureStream*>(self);
    // A null param means the format was cleared; the last rate and channel count then stay.
    if (id != SPA_PARAM_Format || !param) return;
    kestrune_audio_info info{};
    if (kestrune_read_audio_format(param, &info) != 0) return;
    c->rate_ = info.rate;
    c->channels_ = info.channels;
    log().info("screenshare app-audio: negotiated rate {} channels {}", info.rate, info.channels);
  }

  static void on_process(void* self) {
    auto* c = static_cast<CaptureStream*>(self);
    pw_buffer* b = pw_stream_dequeue_buffer(c->stream_);
    if (!b) return;
    spa_buffer* buf = b->buffer;
    if (buf->n_datas > 0 && buf->datas[0].data && buf->datas[0].chunk) {
      const spa_data& d = buf->datas[0];
      const auto raw =
          plane_samples(static_cast<const std::uint8_t*>(d.data), d.maxsize, d.chunk->offset, d.chunk->size);
      c->mixer_->deliver(c->serial_, to_stereo(raw.data(), raw.size(), c->channels_), Clock::now());
    }
    // The buffer goes back even when it carried no data, or the stream would run out of buffers.
    pw_stream_queue_buffer(c->stream_, b);
  }
};

CaptureStream::~CaptureStream() {
  if (stream_) pw_stream_destroy(stream_);
}

Result<std::unique_ptr<CaptureStream>> connect_stream(pw_core* core, std::uint64_t serial, Mixer& mixer) {
  const std::string target = std::to_string(serial);
  // The node alone: when it goes, the session manager must not move this
  // stream to the microphone or another application.
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_TARGET_OBJECT, target.c_str(),
                                           PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
  std::unique_ptr<CaptureStream> capture(new CaptureStream());
  capture->serial_ = serial;
  capture->mixer_ = &mixer;
  capture->stream_ = pw_stream_new(core, "Kestrune app audio", props);
  if (!capture->stream_) return fail(pipewire::error_text(errno ? errno : EIO));
  // PipeWire keeps pointers to this table and to the capture, so the table is static, and the
  // capture keeps its heap address when its unique_ptr moves.
  static constexpr pw_stream_events events = {
      .version = PW_VERSION_STREAM_EVENTS,
      .param_changed = &CaptureStream::Events::on_param_changed,
      .process = &CaptureStream::Events::on_process,
  };
  pw_stream_add_listener(capture->stream_, &capture->listener_, &events, capture.get());

  std::uint8_t buffer[256];
  spa_pod* pod = nullptr;
  const int written = kestrune_audio_format_pod(buffer, sizeof buffer, &pod);
  if (written < 0) return fail("pod serialize: " + pipewire::error_text(written));
  if (!kestrune_pod_is_whole(buffer, std::size_t(written))) return fail("failed to build format pod");
  const spa_pod* params[] = {pod};
  // MAP_BUFFERS gives on_process a readable pointer. Without the RT_PROCESS flag PipeWire calls
  // on_process from the loop's thread, which the unlocked mixer relies on.
  const int res =
      pw_stream_connect(capture->stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  if (res < 0) return fail(Error::system(-res, "pipewire stream connect: "));
  return capture;
}

}  // namespace kestrune::screenshare::app_audio::platform
