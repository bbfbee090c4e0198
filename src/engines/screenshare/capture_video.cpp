// The PipeWire video capture: an input stream on the granted node, frames
// put into the mailbox as dma-bufs (zero copy) or packed RGBA.

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/env.hpp"
#include "screenshare/capture_linux.hpp"
#include "screenshare/capture_log.hpp"
#include "screenshare/spa_pods.h"

namespace kestrune::screenshare::capture::platform {

namespace {

// Runs a PipeWire input stream and turns its buffers into frames for the mailbox.
// run_pipewire_video owns the loop, the stream and the Capture that the callbacks share, and
// blocks while the loop dispatches them. A format event stores the pixel format and size; each
// buffer then passes the producer's rate gate and goes to deliver_plane, which hands over a
// dma-buf or converts the pixels to RGBA. Until a format is known its number is 0, which matches
// no table row, so no frame is put. One format table serves the conversion, the DRM codes and the
// log names.
struct FormatInfo {
  std::uint32_t format;
  std::uint32_t bytes_per_pixel;
  std::array<std::uint8_t, 3> rgb;  // the source bytes of R, G and B
  std::uint32_t fourcc;
  const char* name;
};

// BGRA's {2, 1, 0} means red is byte 2 of a pixel. convert_row looks only at the red index of
// four-byte formats, so a new one must be in plain RGB or BGR order. A code of 0 keeps the
// three-byte formats off the zero-copy path.
constexpr FormatInfo kFormats[] = {
    {video_format::RGBA, 4, {0, 1, 2}, fourcc('A', 'B', '2', '4'), "RGBA"},
    {video_format::RGBx, 4, {0, 1, 2}, fourcc('X', 'B', '2', '4'), "RGBx"},
    {video_format::BGRA, 4, {2, 1, 0}, fourcc('A', 'R', '2', '4'), "BGRA"},
    {video_format::BGRx, 4, {2, 1, 0}, fourcc('X', 'R', '2', '4'), "BGRx"},
    {video_format::RGB, 3, {0, 1, 2}, 0, "RGB"},
    {video_format::BGR, 3, {2, 1, 0}, 0, "BGR"},
};

const FormatInfo* find_format(std::uint32_t format) {
  for (const auto& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

std::string format_name(std::uint32_t format) {
  if (const FormatInfo* f = find_format(format)) return f->name;
  return "format " + std::to_string(format);
}

std::string data_type_name(std::uint32_t type) {
  switch (type) {
    case SPA_DATA_MemPtr:
      return "MemPtr";
    case SPA_DATA_MemFd:
      return "MemFd";
    case SPA_DATA_DmaBuf:
      return "DmaBuf";
    case SPA_DATA_MemId:
      return "MemId";
    default:
      return "type " + std::to_string(type);
  }
}

// The largest picture a plane may hold; beyond the offer's 8192 x 8192.
constexpr std::uint64_t kMaxSide = 16384;

// One row to RGBA. The four-byte formats go a pixel word at a time, which
// the compiler turns into vector code; a frame at 4K is 8 million pixels.
static_assert(std::endian::native == std::endian::little, "pixel words are read little-endian");

// The caller guarantees a full source row and width x 4 bytes of output; nothing is checked here.
void convert_row(const FormatInfo& f, const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  if (f.bytes_per_pixel == 4) {
    const bool swap = f.rgb[0] == 2;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t p;
      // memcpy rather than a pointer cast, since a row may start at an address that is not a
      // multiple of four.
      std::memcpy(&p, in + std::size_t(x) * 4, 4);
      // Little-endian words: byte 0 is the lowest.
      p = swap ? ((p & 0xffu) << 16) | (p & 0xff00u) | ((p >> 16) & 0xffu) : p & 0xffffffu;
      // Both branches cleared the top byte, so the source's alpha or padding is replaced by 255.
      // BGRA bytes 10 20 30 80 (hex) read as 0x80302010, swap to 0x00102030, become 0xff102030
      // here and are stored as 30 20 10 ff.
      p |= 0xff000000u;
      std::memcpy(out + std::size_t(x) * 4, &p, 4);
    }
    return;
  }
  for (std::uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
    out[0] = in[f.rgb[0]];
    out[1] = in[f.rgb[1]];
    out[2] = in[f.rgb[2]];
    out[3] = 255;
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> normalize_to_rgba(std::uint32_t format,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::uint32_t width, std::uint32_t height,
                                                           std::int64_t stride) {
  const FormatInfo* f = find_format(format);
  // The side limit also bounds the output: at most 16384 x 16384 x 4 bytes, 1 GiB. Refusing height
  // 0 keeps height - 1 below from wrapping.
  if (!f || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  const std::uint64_t row_bytes = std::uint64_t(width) * f->bytes_per_pixel;
  const std::uint64_t pitch = stride == 0 ? row_bytes : std::uint64_t(stride < 0 ? -stride : stride);
  if (pitch < row_bytes) return std::nullopt;
  // The last row needs no padding: 100 x 2 RGB pixels at a pitch of 304 need 300 + 304 = 604
  // bytes, not 608.
  if (bytes.size() < row_bytes + pitch * (height - 1)) return std::nullopt;
  std::vector<std::uint8_t> out(std::size_t(width) * 4 * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows stored bottom-up come last to first.
    const std::uint32_t source_row = stride < 0 ? height - 1 - y : y;
    // The 64-bit pitch makes the offset 64-bit too. With height 3 and stride -304, output row 0 is
    // read from row 2, at byte 608.
    convert_row(*f, bytes.data() + source_row * pitch, out.data() + std::size_t(y) * width * 4, width);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> plane_to_rgba(std::uint32_t format,
                                                       std::span<const std::uint8_t> plane,
                                                       std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t chunk_offset, std::uint32_t chunk_size,
                                                       std::int32_t chunk_stride) {
  // An offset equal to the plane's size passes and leaves an empty region, which normalize_to_rgba
  // refuses.
  if (chunk_offset > plane.size()) return std::nullopt;
  auto region = plane.subspan(chunk_offset);
  // Cut to what the plane holds, because first() with a count beyond the span is undefined.
  if (chunk_size != 0) region = region.first(std::min<std::size_t>(chunk_size, region.size()));
  return normalize_to_rgba(format, region, width, height, chunk_stride);
}

std::uint32_t drm_fourcc(std::uint32_t format) {
  const FormatInfo* f = find_format(format);
  return f ? f->fourcc : 0;
}

namespace {

// "once": the single `warned` flag of the stream guards all four messages.
template <class... Args>
void error_once(StreamData& data, fmt::format_string<Args...> format, Args&&... args) {
  // Buffers arrive many times a second, and a lasting condition would otherwise log its message
  // for each one.
  if (data.warned) return;
  data.warned = true;
  log().error(format, std::forward<Args>(args)...);
}

std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

// A dma-buf read through the CPU: the mapping bracketed by the sync ioctl.
std::optional<std::vector<std::uint8_t>> read_dma_buf(const StreamData& data, const VideoPlane& plane) {
  // Widened before the sign is turned, as the lowest 32-bit value has no positive counterpart.
  const std::uint64_t pitch = std::uint64_t(plane.stride < 0 ? -std::int64_t(plane.stride) : plane.stride);
  // Counted from the start of the descriptor, because mmap takes only page-aligned offsets;
  // plane_to_rgba skips plane.offset later.
  const std::uint64_t length = std::uint64_t(plane.offset) + pitch * data.height;
  // The limit is 2 GiB, so pitch x height also fits the 32-bit chunk size passed at the end.
  if (plane.fd < 0 || pitch == 0 || length == 0 || length > (kMaxSide * kMaxSide * 4 * 2))
    return std::nullopt;
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, plane.fd, 0);
  if (map == MAP_FAILED) return std::nullopt;
  std::vector<std::uint8_t> copy(length);
  dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
  (void)::ioctl(plane.fd, DMA_BUF_IOCTL_SYNC, &sync);
  // Everything is copied out first, so the conversion runs after the sync bracket and the mapping
  // are closed.
  std::memcpy(copy.data(), map, length);
  // The end call must name the same access, READ, as the start call.
  sync.flags = DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ;
  (void)::ioctl(plane.fd, DMA_BUF_IOCTL_SYNC, &sync);
  ::munmap(map, length);
  return plane_to_rgba(data.format, copy, data.width, data.height, plane.offset,
                       std::uint32_t(pitch * data.height), plane.stride);
}

void statistics(StreamData& data, Clock::time_point now, bool dma_buf) {
  const double seconds = std::chrono::duration<double>(now - *data.window_start).count();
  if (seconds < 2.0 || static_cast<long>(seconds) < 2) return;
  if (dma_buf) {
    log().info(
        "screenshare capture: compositor delivered {} frames/sec over the last {}s ({}x{}, dma-buf, "
        "zero-copy; "
        "{}/sec more skipped by the rate gate)",
        one_decimal(data.frames / seconds), one_decimal(seconds), data.width, data.height,
        one_decimal(data.skipped / seconds));
  } else {
    const double ms = std::chrono::duration<double, std::milli>(data.normalize_time).count();
    log().info(
        "screenshare capture: compositor delivered {} frames/sec over the last {}s ({}x{}, avg "
        "normalize_to_rgba "
        "{}ms/frame; {}/sec more skipped by the rate gate)",
        one_decimal(data.frames / seconds), one_decimal(seconds), data.width, data.height,
        one_decimal(ms / std::max<std::uint32_t>(data.frames, 1)), one_decimal(data.skipped / seconds));
    data.normalize_time = {};
  }
  data.frames = 0;
  data.skipped = 0;
  data.window_start = now;
}

}  // namespace

void deliver_plane(StreamData& data, FrameProducer& producer, const VideoPlane& plane) {
  const auto now = Clock::now();
  ++data.frames;
  // The first window opens with the first frame, so the time spent connecting does not lower the
  // rate.
  if (!data.window_start) data.window_start = now;

  // A plane whose rows run bottom-up (or have no stride) cannot be handed
  // to the importer as it stands; it goes through the CPU instead.
  if (plane.dma_buf && !producer.copy_only() && plane.stride > 0) {
    const std::uint32_t code = drm_fourcc(data.format);
    if (code == 0) {
      error_once(data, "screenshare capture: dma-buf delivered in unsupported format {}",
                 format_name(data.format));
    } else if (const int dup = ::fcntl(plane.fd, F_DUPFD_CLOEXEC, 0); dup < 0) {
      log().error("screenshare capture: failed to dup dma-buf fd: {}", std::strerror(errno));
    } else {
      // The frame owns only the duplicate, which stays open when PipeWire closes its own
      // descriptor; plane.fd goes along as a plain number.
      producer.put(Frame{Frame::DmaBuf{data.width, data.height, plane.fd, std::uint32_t(plane.stride),
                                       plane.offset, code, base::UniqueFd(dup)}});
      if (!data.first_frame_logged) {
        data.first_frame_logged = true;
        log().info("screenshare capture: first frame received ({}x{}, dma-buf)", data.width, data.height);
      }
    }
    statistics(data, now, true);
    return;
  }

  // Taken for a copy-only mailbox, as thumbnail_of_node sets up since it can use only RGBA frames,
  // and for rows stored bottom-up.
  if (plane.dma_buf) {
    const auto start = Clock::now();
    auto pixels = read_dma_buf(data, plane);
    data.normalize_time += Clock::now() - start;
    if (pixels)
      producer.put(Frame{Frame::Rgba{data.width, data.height, std::move(*pixels)}});
    else
      error_once(data, "screenshare capture: couldn't read dma-buf through the CPU either (format {})",
                 format_name(data.format));
    return;
  }

  // PW_STREAM_FLAG_MAP_BUFFERS, given at connect, is what makes PipeWire map shared memory and
  // fill this pointer.
  if (!plane.data) {
    error_once(data, "screenshare capture: buffer has no mappable data (unexpected data type {})",
               data_type_name(plane.data_type));
    return;
  }
  const auto start = Clock::now();
  // The span covers the whole mapping; plane_to_rgba narrows it to the chunk's offset and size.
  auto pixels = plane_to_rgba(data.format, {plane.data, plane.maxsize}, data.width, data.height, plane.offset,
                              plane.size, plane.stride);
  data.normalize_time += Clock::now() - start;
  statistics(data, now, false);
  if (!pixels) {
    error_once(data, "screenshare capture: unsupported pipewire format {}", format_name(data.format));
    return;
  }
  if (!data.first_frame_logged) {
    data.first_frame_logged = true;
    log().info("screenshare capture: first frame received ({}x{})", data.width, data.height);
  }
  producer.put(Frame{Frame::Rgba{data.width, data.height, std::move(*pixels)}});
}

namespace {

// The user data of every callback. It lives on run_pipewire_video's stack, and its pointers are
// borrowed from there.
struct Capture {
  pw_stream* stream = nullptr;
  pw_main_loop* loop = nullptr;
  FrameProducer* producer = nullptr;
  StreamData data;
};

void on_state_changed(void* self, pw_stream_state old, pw_stream_state state, const char* error) {
  auto* c = static_cast<Capture*>(self);
  auto name = [](pw_stream_state s, const char* e) {
    return s == PW_STREAM_STATE_ERROR && e ? fmt::format("error ({})", e)
                                           : std::string(pw_stream_state_as_string(s));
  };
  // The error text belongs to the new state, so the old one is named without it.
  log().info("screenshare capture: stream state {} -> {}", name(old, nullptr), name(state, error));
  if (state == PW_STREAM_STATE_ERROR) {
    log().warn("screenshare capture: stream entered an error state, ending capture");
    // Only asks the loop to stop; run_pipewire_video then returns success, as its errors are those
    // of setting up.
    pw_main_loop_quit(c->loop);
  } else if (state == PW_STREAM_STATE_UNCONNECTED && c->data.streamed) {
    log().info(
        "screenshare capture: stream disconnected after streaming (captured window/source likely closed), "
        "ending "
        "capture");
    pw_main_loop_quit(c->loop);
  } else if (state == PW_STREAM_STATE_STREAMING) {
    // Never cleared. It tells a stream that has lost its source from one that is unconnected
    // because it has not started yet.
    c->data.streamed = true;
  }
}

void on_param_changed(void* self, std::uint32_t id, const spa_pod* param) {
  auto* c = static_cast<Capture*>(self);
  // A null parameter withdraws the format; the last known one stays in place.
  if (id != SPA_PARAM_Format || !param) return;
  kestrune_video_info info{};
  const int res = kestrune_read_video_format(param, &info);
  if (res == 1) return;
  if (res < 0) {
    log().error("screenshare capture: failed to parse video format: {}", pipewire::error_text(res));
    return;
  }
  // May happen again in mid-stream, for instance when a window is resized; the buffers after it
  // are read with the new size.
  c->data.format = info.format;
  c->data.width = info.width;
  c->data.height = info.height;
  log().info("screenshare capture: negotiated {} {}x{}", format_name(info.format), info.width, info.height);
}

void on_process(void* self) {
  auto* c = static_cast<Capture*>(self);
  pw_buffer* b = pw_stream_dequeue_buffer(c->stream);
  if (!b) return;
  spa_buffer* buf = b->buffer;
  // Asked before the pixels are touched, so a buffer over the rate costs no conversion.
  if (!c->producer->should_deliver()) {
    ++c->data.skipped;
  } else if (buf->n_datas > 0 && buf->datas[0].chunk) {
    const spa_data& d = buf->datas[0];
    VideoPlane plane{.dma_buf = d.type == SPA_DATA_DmaBuf,
                     .fd = static_cast<int>(d.fd),
                     .data = static_cast<const std::uint8_t*>(d.data),
                     .maxsize = d.maxsize,
                     .data_type = d.type,
                     .offset = d.chunk->offset,
                     .size = d.chunk->size,
                     .stride = d.chunk->stride};
    // Must be done with the plane's memory on return, since the buffer goes back to PipeWire next.
    deliver_plane(c->data, *c->producer, plane);
  }
  // Reached for skipped and unusable buffers too; a dequeued buffer that is not queued again is
  // lost to the stream, which would run dry.
  pw_stream_queue_buffer(c->stream, b);
}

// PipeWire keeps a pointer to this table, so it needs static storage. Events left out stay null
// and are not called.
constexpr pw_stream_events kEvents = {
    .version = PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

}  // namespace

Result<void> run_pipewire_video(std::uint32_t node_id, std::uint32_t fps, FrameProducer producer,
                                pipewire::QuitReceiver quit) {
  auto loop = KESTRUNE_TRY(pipewire::MainLoop::connect());
  Capture capture;
  capture.loop = loop.main_loop();
  capture.producer = &producer;
  // Never moved to another source: when the granted node goes, the session
  // manager must end this stream rather than link it to a camera.
  capture.stream = pw_stream_new(
      loop.core(), "Kestrune",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                        "Screen", PW_KEY_NODE_DONT_RECONNECT, "true", nullptr));
  if (!capture.stream) return fail(pipewire::error_text(errno ? errno : EIO));
  spa_hook listener{};  // outlives the stream, which unhooks it when destroyed
  // Declared after the loop, the capture and the hook, so it is destroyed before them, on the
  // early returns below as well.
  struct StreamOwner {
    pw_stream* stream;
    ~StreamOwner() { pw_stream_destroy(stream); }
  } owner{capture.stream};
  pw_stream_add_listener(capture.stream, &listener, &kEvents, &capture);

  // The pods point into these buffers, which must stay in place until pw_stream_connect has taken
  // them.
  std::array<std::uint8_t, 1024> dma_buffer{}, shm_buffer{};
  spa_pod* dma_pod = nullptr;
  spa_pod* shm_pod = nullptr;
  const int dma_size = kestrune_video_format_pod(dma_buffer.data(), dma_buffer.size(), fps, true, &dma_pod);
  if (dma_size < 0) return fail("pod serialize: " + pipewire::error_text(dma_size));
  if (!kestrune_pod_is_whole(dma_buffer.data(), std::size_t(dma_size)))
    return fail("failed to build dma-buf format pod");
  const int shm_size = kestrune_video_format_pod(shm_buffer.data(), shm_buffer.size(), fps, false, &shm_pod);
  if (shm_size < 0) return fail("pod serialize: " + pipewire::error_text(shm_size));
  if (!kestrune_pod_is_whole(shm_buffer.data(), std::size_t(shm_size)))
    return fail("failed to build shm format pod");

  // Offers in order of preference, dma-buf before shared memory. The latter is added in either
  // case, so the list is never empty.
  std::vector<const spa_pod*> params;
  if (base::env::is_one_of("KESTRUNE_DMABUF", {"0", "off", "false"})) {
    log().info("screenshare capture: KESTRUNE_DMABUF disables zero-copy, offering SHM only");
  } else {
    params.push_back(dma_pod);
  }
  params.push_back(shm_pod);

  // Without PW_STREAM_FLAG_RT_PROCESS, on_process runs on this loop's thread like the other
  // callbacks, so StreamData needs no lock.
  const int res = pw_stream_connect(capture.stream, PW_DIRECTION_INPUT, node_id,
                                    pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                    params.data(), std::uint32_t(params.size()));
  if (res < 0) return fail("pipewire stream connect: " + pipewire::error_text(res));

  quit.attach(loop.loop(), [&loop](std::uint64_t) { loop.quit(); });
  loop.run();
  // The callback holds a reference to the local loop, so it is taken off before the loop goes
  // away.
  quit.detach();
  return {};
}

}  // namespace kestrune::screenshare::capture::platform
