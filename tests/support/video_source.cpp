/*
 * Runs a PipeWire stream as its own driver and paints test frames into the buffers it is handed.
 * The constructor builds loop, context, core, stream and timer under the loop lock and starts the
 * thread last; from then on the timer triggers a cycle while the stream is streaming, and the
 * process callback paints, queues and counts a frame. Callbacks share the node id, the streaming
 * flag and the queue times with the test's threads under one mutex, while the frame count is
 * atomic. The static colour_at and counter_of let a test check a captured picture against what was
 * painted.
 */
#include "support/video_source.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/raw.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "screenshare/pipewire_loop.hpp"
#include "support/video_source_pods.h"

// PipeWire's loop macros compare a signed version with an unsigned one.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace kestrune::testing {

namespace {

constexpr std::array<std::array<std::uint8_t, 3>, 4> kQuadrants{{
    {255, 0, 0},     // top left: red
    {0, 255, 0},     // top right: green
    {0, 0, 255},     // bottom left: blue
    {255, 255, 255}  // bottom right: white
}};

std::uint32_t bytes_per_pixel(std::uint32_t format) { return format == SPA_VIDEO_FORMAT_RGB ? 3 : 4; }

// The x formats take four bytes and the default branch three. Red {255, 0, 0} becomes 00 00 FF 11
// in BGRx and FF 00 00 in RGB.
void put_pixel(std::uint8_t* p, std::uint32_t format, std::array<std::uint8_t, 3> rgb) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
      p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0], p[3] = 0x11;  // junk where alpha would be
      break;
    case SPA_VIDEO_FORMAT_RGBx:
      p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 0x11;
      break;
    default:
      p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
  }
}

}  // namespace

struct TestVideoSource::State {
  Options options;
  std::uint32_t stride = 0;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* timer = nullptr;
  std::atomic<std::uint64_t> frames{0};
  mutable std::mutex mutex;
  // A ring indexed by counter % 256, each entry holding its full counter so that a reader can tell
  // an overwritten one. A time of zero marks a slot not yet used.
  std::array<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>, 256> queued{};
  std::condition_variable changed;
  std::optional<std::uint32_t> node;
  bool streaming = false;

  // With the default 64 x 48 BGRx and no padding, the stride is 256 and this is 0 + 256 * 48 =
  // 12288 bytes.
  std::uint32_t buffer_size() const { return options.offset + stride * options.height; }

  void paint(std::uint8_t* base) {
    const std::uint32_t n = std::uint32_t(frames.load());
    std::memset(base, 0xEE, buffer_size());  // the bytes around the rows are junk
    for (std::uint32_t y = 0; y < options.height; ++y) {
      // Bottom-up puts picture row 0 in the last stored row: for height 48, y = 0 goes to 47 and y
      // = 47 to 0.
      const std::uint32_t stored = options.bottom_up ? options.height - 1 - y : y;
      std::uint8_t* row = base + options.offset + stored * stride;
      for (std::uint32_t x = 0; x < options.width; ++x) {
        auto rgb = colour_at(x, y, options.width, options.height);
        // Frame 300 (0x012C) paints red 44 and green 1. Only the low 16 bits are carried, so the
        // painted counter starts again at 0 after 65535.
        if (x < 8 && y < 8) rgb = {std::uint8_t(n & 0xff), std::uint8_t((n >> 8) & 0xff), 0x55};
        put_pixel(row + x * bytes_per_pixel(options.format), options.format, rgb);
      }
    }
  }

  // The node id is read once the stream is paused or streaming and is kept through later states.
  // The notification wakes wait_for_node.
  static void on_state(void* self, pw_stream_state, pw_stream_state state, const char*) {
    auto* s = static_cast<State*>(self);
    std::lock_guard lock(s->mutex);
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
      s->node = pw_stream_get_node_id(s->stream);
    s->streaming = state == PW_STREAM_STATE_STREAMING;
    s->changed.notify_all();
  }

  static void on_param(void* self, std::uint32_t id, const spa_pod* param) {
    auto* s = static_cast<State*>(self);
    // A null param means the format was cleared; the buffer layout is announced only in answer to
    // a format being set.
    if (id != SPA_PARAM_Format || !param) return;
    std::uint8_t buffer[512];
    spa_pod* pod = nullptr;
    const std::int32_t stride = s->options.bottom_up ? -std::int32_t(s->stride) : std::int32_t(s->stride);
    if (kestrune_shm_buffers_pod(buffer, sizeof buffer, s->buffer_size(), stride, &pod) == 0) {
      const spa_pod* params[] = {pod};
      pw_stream_update_params(s->stream, params, 1);
    }
  }

  static void on_process(void* self) {
    auto* s = static_cast<State*>(self);
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    // A buffer without mapped memory or with too little room is not painted; it goes back to the
    // stream below, and the frame count stays put.
    if (d.data && d.maxsize >= s->buffer_size()) {
      s->paint(static_cast<std::uint8_t*>(d.data));
      d.chunk->offset = s->options.offset;
      d.chunk->size = s->stride * s->options.height;
      d.chunk->stride = s->options.bottom_up ? -std::int32_t(s->stride) : std::int32_t(s->stride);
      // Taken before the increment, so it equals the counter that paint() just wrote into the
      // block.
      const auto counter = std::uint32_t(s->frames.load() & 0xffff);
      pw_stream_queue_buffer(s->stream, b);
      {
        std::lock_guard lock(s->mutex);
        s->queued[counter % s->queued.size()] = {counter, std::chrono::steady_clock::now()};
      }
      ++s->frames;
      return;
    }
    pw_stream_queue_buffer(s->stream, b);
  }

  // on_process takes the same non-recursive mutex, so the flag is copied out and the lock released
  // before calling into PipeWire.
  static void on_timer(void* self, std::uint64_t) {
    auto* s = static_cast<State*>(self);
    bool streaming = false;
    {
      std::lock_guard lock(s->mutex);
      streaming = s->streaming;
    }
    if (streaming) pw_stream_trigger_process(s->stream);
  }
};

TestVideoSource::TestVideoSource(Options options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  s.stride = options.width * bytes_per_pixel(options.format) + options.row_padding;
  screenshare::pipewire::init();
  s.loop = pw_thread_loop_new("test-video-src", nullptr);
  // A failed setup step throws nothing: the pointers after it stay null, and wait_for_node runs
  // into its limit and returns none.
  if (!s.loop) return;
  pw_thread_loop_lock(s.loop);
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (s.context) s.core = pw_context_connect(s.context, nullptr, 0);
  if (s.core) {
    s.stream = pw_stream_new(
        s.core, "kestrune-test-screen",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_CLASS,
                          "Video/Source", PW_KEY_NODE_NAME, "kestrune-test-screen", nullptr));
  }
  if (s.stream) {
    // PipeWire keeps the pointer to this table rather than a copy, so it has to be static; the
    // hook and the user data live in the heap-allocated State for the same reason.
    static constexpr pw_stream_events events = {
        .version = PW_VERSION_STREAM_EVENTS,
        .state_changed = &State::on_state,
        .param_changed = &State::on_param,
        .process = &State::on_process,
    };
    pw_stream_add_listener(s.stream, &s.listener, &events, &s);
    std::uint8_t buffer[512];
    spa_pod* format = nullptr;
    if (kestrune_fixed_video_format_pod(buffer, sizeof buffer, options.format, options.width, options.height,
                                        options.fps, &format) == 0) {
      const spa_pod* params[] = {format};
      pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    }
    s.timer = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), &State::on_timer, &s);
    // The first expiry is 1 ns because a zero value would disarm the timer. At 30 fps the interval
    // is 33,333,333 ns.
    timespec first{0, 1}, interval{0, long(1'000'000'000 / std::max<std::uint32_t>(options.fps, 1))};
    pw_loop_update_timer(pw_thread_loop_get_loop(s.loop), s.timer, &first, &interval, false);
  }
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_start(s.loop);
}

// The timer goes before the stream it triggers, both under the loop lock as the loop thread is
// still running. Nulling the pointers makes a second call, such as the destructor's, do nothing.
// Core and context stay up.
void TestVideoSource::close() {
  State& s = *state_;
  if (!s.loop) return;
  pw_thread_loop_lock(s.loop);
  if (s.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(s.loop), s.timer);
  s.timer = nullptr;
  if (s.stream) pw_stream_destroy(s.stream);
  s.stream = nullptr;
  pw_thread_loop_unlock(s.loop);
}

TestVideoSource::~TestVideoSource() {
  State& s = *state_;
  if (!s.loop) return;
  close();
  // Stopping joins the loop thread, so it must happen without the loop lock held, which close()
  // has released. Core, context and loop then go in reverse order of creation.
  pw_thread_loop_stop(s.loop);
  if (s.core) pw_core_disconnect(s.core);
  if (s.context) pw_context_destroy(s.context);
  pw_thread_loop_destroy(s.loop);
}

std::optional<std::uint32_t> TestVideoSource::wait_for_node(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, limit, [&] { return state_->node.has_value(); });
  return state_->node;
}

std::uint64_t TestVideoSource::frames() const { return state_->frames.load(); }

std::optional<std::chrono::steady_clock::time_point> TestVideoSource::queued_at(std::uint32_t counter) const {
  std::lock_guard lock(state_->mutex);
  const auto& [stored, at] = state_->queued[counter % state_->queued.size()];
  // After frame 300 took slot 44, asking for 44 finds 300 and returns none. The time check keeps
  // counter 0 from matching a slot that was never filled.
  if (stored != counter || at == std::chrono::steady_clock::time_point{}) return std::nullopt;
  return at;
}

std::array<std::uint8_t, 3> TestVideoSource::colour_at(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                                       std::uint32_t height) {
  // Index 2 is added for the lower half and 1 for the right: in 64 x 48, (40, 10) gives 1, green,
  // and (10, 30) gives 2, blue.
  return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

std::optional<std::uint32_t> TestVideoSource::counter_of(std::span<const std::uint8_t> rgba,
                                                         std::uint32_t width) {
  // Eight full rows are required, since the far corner of the block is read too: 2048 bytes at
  // width 64.
  if (rgba.size() < std::size_t(width) * 4 * 8) return std::nullopt;
  const std::uint8_t* p = rgba.data();
  if (p[2] != 0x55 || p[3] != 255) return std::nullopt;
  // The whole block carries the same counter.
  const std::uint8_t* q = rgba.data() + (std::size_t(7) * width + 7) * 4;
  if (q[0] != p[0] || q[1] != p[1] || q[2] != p[2]) return std::nullopt;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

}  // namespace kestrune::testing
