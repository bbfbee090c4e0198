// One small picture of a source for the picker: its first frame, shrunk to
// fit 320 x 180 with a box filter, as a PNG data URL.

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <thread>

#include "base/base64.hpp"
#include "rt/owned_thread.hpp"
#include "screenshare/capture_linux.hpp"
#include "screenshare/capture_log.hpp"
#include "screenshare/kwin.hpp"

namespace kestrune::screenshare::capture::platform {

namespace {

using namespace std::chrono_literals;

// The source pixels one output pixel takes along one direction, with their weights.
struct Taps {
  bool uniform = true;  // a run of pixels averaged alike
  std::uint32_t start = 0, end = 0;
  std::uint32_t i0 = 0, i1 = 0;  // otherwise a blend of two
  float t = 0;
};

Taps taps(std::uint32_t out, float ratio, std::uint32_t size) {
  const float a = float(out) * ratio, b = float(out + 1) * ratio;
  Taps taps;
  taps.start = std::min<std::uint32_t>(std::uint32_t(std::ceil(a)), size - 1);
  taps.end = std::clamp<std::uint32_t>(std::uint32_t(std::ceil(b)), taps.start, size);
  if (taps.end > taps.start) return taps;
  // Empty through rounding: blend the pixels on either side of the boundary.
  taps.uniform = false;
  taps.i1 = taps.start;
  taps.i0 = taps.start > 0 ? taps.start - 1 : 0;
  taps.t = ((a - std::floor(a)) + (b - std::floor(b))) / 2;
  return taps;
}

std::vector<std::pair<std::uint32_t, float>> weights(const Taps& t) {
  if (!t.uniform) return {{t.i0, 1 - t.t}, {t.i1, t.t}};
  std::vector<std::pair<std::uint32_t, float>> out;
  for (std::uint32_t i = t.start; i < t.end; ++i) out.emplace_back(i, 1.0f / float(t.end - t.start));
  return out;
}

void write_png(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// libpng reports failures by a long jump; nothing between setjmp and the
// jump owns anything, so nothing is skipped but the encoder's own state.
bool encode_png(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, out, &write_png, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb + std::size_t(y) * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {1, 1};
  const float scale = std::min({320.0f / float(width), 180.0f / float(height), 1.0f});
  return {std::max<std::uint32_t>(std::uint32_t(float(width) * scale), 1),
          std::max<std::uint32_t>(std::uint32_t(float(height) * scale), 1)};
}

std::vector<std::uint8_t> box_resize(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h,
                                     std::uint32_t nw, std::uint32_t nh) {
  std::vector<std::uint8_t> out(std::size_t(nw) * nh * 4);
  if (w == 0 || h == 0 || nw == 0 || nh == 0 || rgba.size() < std::size_t(w) * h * 4) return out;
  const float rx = float(w) / float(nw), ry = float(h) / float(nh);
  std::vector<Taps> columns(nw);
  for (std::uint32_t x = 0; x < nw; ++x) columns[x] = taps(x, rx, w);
  for (std::uint32_t y = 0; y < nh; ++y) {
    const Taps row = taps(y, ry, h);
    for (std::uint32_t x = 0; x < nw; ++x) {
      const Taps& col = columns[x];
      std::uint8_t* o = out.data() + (std::size_t(y) * nw + x) * 4;
      if (row.uniform && col.uniform) {
        const std::uint64_t n = std::uint64_t(row.end - row.start) * (col.end - col.start);
        std::array<std::uint64_t, 4> sum{};
        for (std::uint32_t sy = row.start; sy < row.end; ++sy) {
          const std::uint8_t* p = rgba.data() + (std::size_t(sy) * w + col.start) * 4;
          for (std::uint32_t sx = col.start; sx < col.end; ++sx, p += 4)
            for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
        for (int c = 0; c < 4; ++c) o[c] = std::uint8_t(std::min<std::uint64_t>((sum[c] + n / 2) / n, 255));
        continue;
      }
      std::array<float, 4> sum{};
      for (auto [sy, wy] : weights(row))
        for (auto [sx, wx] : weights(col)) {
          const std::uint8_t* p = rgba.data() + (std::size_t(sy) * w + sx) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += float(p[c]) * wy * wx;
        }
      for (int c = 0; c < 4; ++c) o[c] = std::uint8_t(std::clamp(sum[c], 0.0f, 255.0f));
    }
  }
  return out;
}

std::optional<std::string> thumbnail_data_url(const Frame::Rgba& frame) {
  if (frame.width == 0 || frame.height == 0 ||
      frame.data.size() < std::size_t(frame.width) * frame.height * 4)
    return std::nullopt;
  const auto [nw, nh] = thumbnail_size(frame.width, frame.height);
  const auto small = box_resize(frame.data, frame.width, frame.height, nw, nh);
  std::vector<std::uint8_t> rgb(std::size_t(nw) * nh * 3);
  for (std::size_t i = 0, j = 0; i < small.size(); i += 4, j += 3) {
    rgb[j] = small[i];
    rgb[j + 1] = small[i + 1];
    rgb[j + 2] = small[i + 2];
  }
  std::string png;
  if (!encode_png(rgb.data(), nw, nh, &png)) return std::nullopt;
  return "data:image/png;base64," + base::base64::encode(png);
}

std::optional<std::string> thumbnail_of_node(std::uint32_t node_id) {
  auto [producer, consumer] = frame_mailbox();
  consumer.set_copy_only();
  auto [quit_tx, quit_rx] = pipewire::quit_channel();
  // The move-only loop inputs wait in a shared box: the thread's body is copied.
  auto inputs = std::make_shared<std::pair<FrameProducer, pipewire::QuitReceiver>>(std::move(producer),
                                                                                   std::move(quit_rx));
  rt::OwnedThread thread;
  try {
    thread = rt::OwnedThread(
        "screenshare-thumbnail",
        [node_id, inputs]() mutable {
          auto done = run_pipewire_video(node_id, 5, std::move(inputs->first), std::move(inputs->second));
          if (!done) log().debug("screenshare thumbnail: pipewire loop: {}", done.error().message());
        },
        [quit_tx] { (void)quit_tx.send(); });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  auto frame = consumer.recv_timeout(1500ms);
  thread.request_stop();
  thread.join();
  if (!frame) return std::nullopt;
  if (Frame::Rgba* rgba = frame->rgba()) return thumbnail_data_url(*rgba);
  return std::nullopt;  // a dma-buf: its descriptor closes with the frame
}

std::optional<std::string> thumbnail(std::uint64_t source_id) {
  // Only KWin's sources have a picture; the portal's are chosen in its dialog.
  auto target = kwin::target(source_id);
  if (!target) return std::nullopt;
  auto stream = kwin::start_stream(*target, false);
  if (!stream) {
    log().debug("screenshare thumbnail: {}", stream.error().message());
    return std::nullopt;
  }
  // The capture is over when this returns; closing the stop descriptor
  // afterwards ends the KWin stream.
  return thumbnail_of_node(stream->node_id);
}

}  // namespace kestrune::screenshare::capture::platform
