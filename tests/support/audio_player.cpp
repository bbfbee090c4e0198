/*
 * Plays one constant sample value through a PipeWire stream, giving tests a known sound. The
 * constructor builds loop, context, core and stream, each only if the one before succeeded, and
 * then starts the loop's thread. From there PipeWire calls on_process to fill buffers and on_state
 * when the stream changes, which wakes wait_until_playing. A failed setup does not throw; it shows
 * as that wait timing out with false.
 */
#include "support/audio_player.hpp"

#include <pipewire/pipewire.h>

#include <condition_variable>
#include <mutex>

#include "screenshare/pipewire_loop.hpp"
#include "screenshare/spa_pods.h"

// PipeWire's loop macros compare a signed version with an unsigned one.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace kestrune::testing {

// PipeWire keeps raw pointers to this object and its listener, so it lives on the heap at a fixed
// address until the stream is gone.
struct TestAudioPlayer::State {
  float value = 0;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  std::mutex mutex;
  std::condition_variable changed;
  bool playing = false;

  static void on_state(void* self, pw_stream_state, pw_stream_state state, const char*) {
    auto* s = static_cast<State*>(self);
    std::lock_guard lock(s->mutex);
    // Leaving the streaming state sets this back to false.
    s->playing = state == PW_STREAM_STATE_STREAMING;
    s->changed.notify_all();
  }

  static void on_process(void* self) {
    auto* s = static_cast<State*>(self);
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    if (d.data) {
      // A frame is two 4-byte floats, 8 bytes. A 4096-byte buffer thus holds 512 frames; if 256
      // are requested, 512 floats are written and size becomes 2048.
      std::uint32_t frames = d.maxsize / 8;
      if (b->requested > 0 && b->requested < frames) frames = std::uint32_t(b->requested);
      auto* samples = static_cast<float*>(d.data);
      for (std::uint32_t i = 0; i < frames * 2; ++i) samples[i] = s->value;
      d.chunk->offset = 0;
      d.chunk->stride = 8;
      d.chunk->size = frames * 8;
    }
    // Queued again even if there was no memory to fill, or the stream would run out of buffers.
    pw_stream_queue_buffer(s->stream, b);
  }
};

TestAudioPlayer::TestAudioPlayer(float value, std::map<std::string, std::string> props)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.value = value;
  screenshare::pipewire::init();
  s.loop = pw_thread_loop_new("test-audio-out", nullptr);
  if (!s.loop) return;
  pw_thread_loop_lock(s.loop);
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (s.context) s.core = pw_context_connect(s.context, nullptr, 0);
  if (s.core) {
    pw_properties* p = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                         PW_KEY_MEDIA_ROLE, "Communication", nullptr);
    // Applied after the defaults, so a test's own value for a key replaces them. The stream then
    // takes ownership of p.
    for (const auto& [key, v] : props) pw_properties_set(p, key.c_str(), v.c_str());
    s.stream = pw_stream_new(s.core, "kestrune-test-playback", p);
  }
  if (s.stream) {
    // Static because the listener keeps a pointer to this table, not a copy.
    static constexpr pw_stream_events events = {
        .version = PW_VERSION_STREAM_EVENTS,
        .state_changed = &State::on_state,
        .process = &State::on_process,
    };
    pw_stream_add_listener(s.stream, &s.listener, &events, &s);
    std::uint8_t buffer[256];
    spa_pod* format = nullptr;
    if (kestrune_audio_format_pod(buffer, sizeof buffer, &format) >= 0) {
      const spa_pod* params[] = {format};
      pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    }
  }
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_start(s.loop);
}

bool TestAudioPlayer::wait_until_playing(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  // The predicate covers a stream that was already playing before the wait, as well as spurious
  // wake-ups.
  return s.changed.wait_for(lock, limit, [&] { return s.playing; });
}

TestAudioPlayer::~TestAudioPlayer() {
  State& s = *state_;
  if (!s.loop) return;
  // The lock keeps callbacks out while the stream is destroyed. It must be released before the
  // stop, which waits for a thread that may need it; after that the core, context and loop can go,
  // in that order.
  pw_thread_loop_lock(s.loop);
  if (s.stream) pw_stream_destroy(s.stream);
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_stop(s.loop);
  if (s.core) pw_core_disconnect(s.core);
  if (s.context) pw_context_destroy(s.context);
  pw_thread_loop_destroy(s.loop);
}

}  // namespace kestrune::testing
