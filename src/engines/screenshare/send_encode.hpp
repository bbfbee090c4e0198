#pragma once
// The share's encode thread ("screenshare-encode"): capture, pacing,
// keyframes, the local preview, stream snapshots and statistics, handing
// every encoded access unit to the paced sender. The size rules live here
// too, since the GStreamer path's caps probe scales by the same rule.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "base/error.hpp"
#include "rt/channel.hpp"
#include "screenshare/capture.hpp"
#include "screenshare/gpu_component.hpp"
#include "screenshare/send.hpp"

namespace kestrune::desktop::portal {
class Stop;
}

namespace kestrune::screenshare::send {

// The encoded size of a width x height source under a maximum height: scaled
// down to fit, never enlarged, each side rounded (halves away from zero),
// below 3 taken as 2, then even.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> output_size(std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t max_height);

// The preview and snapshot size: at most 200 pixels high by the same rule.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> fit_dims(std::uint32_t width, std::uint32_t height);

// The next captured frame, waiting in 500 ms steps: "capture ended" when the
// capture closes the mailbox, "session ended while waiting for capture
// frames" when the paced sender's queue is found closed after a wait.
[[nodiscard]] Result<capture::Frame> wait_for_frame(capture::FrameConsumer& consumer,
                                                    const rt::Sender<EncodedFrame>& frames);

// The body of "screenshare-encode"; blocks until the capture ends, the
// encoded-frame queue closes (success) or a fatal error. `dialog_stop` ends
// a wait on the system's share dialog; `video` codes the frames.
[[nodiscard]] Result<void> run_encode(
    ScreenShareConfig config, SnapshotSink snapshot, rt::Sender<EncodedFrame> frames, KeyframeFlag keyframe,
    rt::Sender<SendEvent> events, const desktop::portal::Stop* dialog_stop = nullptr,
    std::shared_ptr<gpu::VideoComponent> video = gpu::vulkan_video_component());

class EncodeGpu;
struct EncodeSetup;
// The Vulkan path of run_encode on a GPU half of the caller's (tests).
[[nodiscard]] Result<void> run_encode_on(
    ScreenShareConfig config, SnapshotSink snapshot, rt::Sender<EncodedFrame> frames, KeyframeFlag keyframe,
    rt::Sender<SendEvent> events,
    const std::function<Result<std::unique_ptr<EncodeGpu>>(const EncodeSetup&)>& open_gpu,
    const desktop::portal::Stop* dialog_stop = nullptr);

}  // namespace kestrune::screenshare::send
