#pragma once
// Opening a capture on Linux: the desktop portal's ScreenCast negotiation
// (CreateSession, SelectSources, Start), which yields the PipeWire node of
// the screen or window the user picked, and the PipeWire video capture that
// puts the node's frames into the mailbox.

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "desktop/dbus.hpp"
#include "desktop/portal.hpp"
#include "screenshare/capture.hpp"
#include "screenshare/capture_listing.hpp"
#include "screenshare/pipewire_loop.hpp"

namespace kestrune::screenshare::capture::platform {

inline constexpr const char* kScreenCastIface = "org.freedesktop.portal.ScreenCast";

// One stream of Start's answer; read, then not used.
struct StartStreamProperties {
  std::optional<std::string> id;
  std::optional<std::string> mapping_id;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  std::optional<std::pair<std::int32_t, std::int32_t>> size;
  std::optional<std::uint32_t> source_type;
};

// Start's results; every key optional.
struct StartResponse {
  std::optional<std::vector<std::pair<std::uint32_t, StartStreamProperties>>> streams;
  std::optional<std::string> restore_token;
};
[[nodiscard]] Result<StartResponse> read_start_response(GVariant* results);

// SelectSources' options: the handle token, the source-type mask (1 screen,
// 2 window), one source, the cursor drawn in; "persist_mode" 2 when asked to
// remember, the restore token when one is given and not empty.
[[nodiscard]] GVariant* select_sources_options(const std::string& handle_token, std::uint32_t types,
                                               bool remember,
                                               const std::optional<std::string>& restore_token);

// The second request of the negotiation; nothing but success or the error.
[[nodiscard]] Result<void> select_sources(GDBusConnection* bus, const std::string& session_handle,
                                          std::uint32_t types, bool remember,
                                          const std::optional<std::string>& restore_token,
                                          const desktop::portal::Stop* stop = nullptr);

// What the portal granted: the connection that keeps the session alive (the
// session ends when it closes), the node and the new restore token.
struct PortalGrant {
  desktop::dbus::Connection connection;
  std::uint32_t node_id = 0;
  std::optional<std::string> restore_token;
};

// The whole negotiation on a connection of its own; blocks while the user
// answers the system dialog (no time limit), until the portal leaves the bus
// or `stop` is pulled.
[[nodiscard]] Result<PortalGrant> negotiate_portal(const CaptureRequest& request,
                                                   const desktop::portal::Stop* stop = nullptr);

}  // namespace kestrune::screenshare::capture::platform

// ---------------------------------------------------------------------------
// PipeWire video capture

namespace kestrune::screenshare::capture::platform {

// SPA video format numbers of the six formats handled.
namespace video_format {
inline constexpr std::uint32_t RGBx = 7, BGRx = 8, RGBA = 11, BGRA = 12, RGB = 15, BGR = 16;
}

// width x 4 x height bytes of packed RGBA, alpha 255, from rows of `format`;
// `stride` is the row pitch (0: packed rows; negative: the rows are stored
// bottom-up). Nothing for another format, a height or width of 0, a pitch
// shorter than a row, or too few bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> normalize_to_rgba(std::uint32_t format,
                                                                         std::span<const std::uint8_t> bytes,
                                                                         std::uint32_t width,
                                                                         std::uint32_t height,
                                                                         std::int64_t stride);

// The picture of one mapped plane: the chunk's region (offset, then size
// bytes, or the rest of the plane when the size is 0) within the plane,
// converted with the chunk's stride. Nothing when the region lies outside.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> plane_to_rgba(
    std::uint32_t format, std::span<const std::uint8_t> plane, std::uint32_t width, std::uint32_t height,
    std::uint32_t chunk_offset, std::uint32_t chunk_size, std::int32_t chunk_stride);

// The DRM code of a format's zero-copy plane ("AB24", "XB24", "AR24",
// "XR24"), or 0 for the formats without one.
[[nodiscard]] std::uint32_t drm_fourcc(std::uint32_t format);

// What a stream's callbacks share.
struct StreamData {
  Clock::duration normalize_time{};
  std::optional<Clock::time_point> window_start;
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frames = 0;
  std::uint32_t skipped = 0;
  bool warned = false;  // one of the once-only errors has been logged
  bool first_frame_logged = false;
  bool streamed = false;
};

// The first data plane of a buffer as PipeWire hands it over.
struct VideoPlane {
  bool dma_buf = false;
  int fd = -1;                         // the plane's descriptor (dma-buf)
  const std::uint8_t* data = nullptr;  // the mapping PipeWire made (shared memory)
  std::uint32_t maxsize = 0;
  std::uint32_t data_type = 0;  // for the log
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::int32_t stride = 0;
};

// One buffer that passed the gate: a dma-buf handed over or copied, or a
// shared-memory plane converted, put into the mailbox; statistics and the
// once-only errors as the capture logs them.
void deliver_plane(StreamData& data, FrameProducer& producer, const VideoPlane& plane);

// Captures `node_id` into `producer` until `quit` gets a message or the
// stream ends; an error when setting up fails. Blocks the calling thread.
[[nodiscard]] Result<void> run_pipewire_video(std::uint32_t node_id, std::uint32_t fps,
                                              FrameProducer producer, pipewire::QuitReceiver quit);

}  // namespace kestrune::screenshare::capture::platform

// ---------------------------------------------------------------------------
// The capture entry: what the encode thread opens

namespace kestrune::screenshare::capture::platform {

// What keeps the granted stream alive on the desktop's side: the portal's
// connection (its session ends when it closes) or the KWin stream's stop
// descriptor (closing it ends the stream).
struct SessionGuard {
  struct Portal {
    desktop::dbus::Connection connection;
  };
  struct Kwin {
    base::UniqueFd stop;
  };
  std::variant<Portal, Kwin> held;
};

struct CaptureGrant {
  SessionGuard session;
  std::uint32_t node_id = 0;
  std::optional<std::string> restore_token;
};

// Keeps an open capture alive. Dropping it sends the capture thread's quit
// message (not waiting for the thread), then releases the session.
class CaptureHandle {
 public:
  CaptureHandle(std::optional<std::string> restore_token, SessionGuard session, pipewire::QuitSender quit);
  CaptureHandle(CaptureHandle&&) noexcept = default;
  CaptureHandle& operator=(CaptureHandle&&) = delete;
  ~CaptureHandle();

  // The grant's restore token, for the UI to save.
  [[nodiscard]] const std::optional<std::string>& restore_token() const { return restore_token_; }

 private:
  std::optional<std::string> restore_token_;
  std::optional<SessionGuard> session_;
  std::optional<pipewire::QuitSender> quit_;
};

// A PipeWire node for the request: from KWin for a KWin source, else from
// the portal's dialog. Blocks while the desktop asks the user.
[[nodiscard]] Result<CaptureGrant> negotiate(const CaptureRequest& request,
                                             const desktop::portal::Stop* stop = nullptr);

// Negotiates, then captures the node on the "screenshare-capture" thread
// into a new mailbox: the handle and the consumer half. `stop` ends a
// portal dialog the user keeps open.
[[nodiscard]] Result<std::pair<CaptureHandle, FrameConsumer>> start_capture(
    const CaptureRequest& request, const desktop::portal::Stop* stop = nullptr);

}  // namespace kestrune::screenshare::capture::platform

// ---------------------------------------------------------------------------
// Source thumbnails

namespace kestrune::screenshare::capture::platform {

// Fits 320 x 180, never enlarged, each side at least 1 (single precision).
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width,
                                                                     std::uint32_t height);

// A box-filter shrink of packed RGBA from w x h to nw x nh (nw <= w, nh <= h).
[[nodiscard]] std::vector<std::uint8_t> box_resize(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                                   std::uint32_t h, std::uint32_t nw, std::uint32_t nh);

// "data:image/png;base64,..." of an RGBA frame shrunk to its thumbnail size,
// as 8-bit RGB; nothing when the frame is short of its size or PNG fails.
[[nodiscard]] std::optional<std::string> thumbnail_data_url(const Frame::Rgba& frame);

// The thumbnail of a PipeWire node: its first frame within 1.5 s, captured
// at 5 frames a second into a copy-only mailbox on "screenshare-thumbnail".
[[nodiscard]] std::optional<std::string> thumbnail_of_node(std::uint32_t node_id);

}  // namespace kestrune::screenshare::capture::platform
