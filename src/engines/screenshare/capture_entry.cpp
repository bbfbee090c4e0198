// The capture entry of the encode thread: a node from KWin for a source it
// listed, else from the portal, a mailbox, and the "screenshare-capture"
// thread that fills it.

#include <algorithm>

#include "rt/owned_thread.hpp"
#include "screenshare/capture_linux.hpp"
#include "screenshare/capture_log.hpp"
#include "screenshare/kwin.hpp"

namespace kestrune::screenshare::capture::platform {

CaptureHandle::CaptureHandle(std::optional<std::string> restore_token, SessionGuard session,
                             pipewire::QuitSender quit)
    : restore_token_(std::move(restore_token)), session_(std::move(session)), quit_(std::move(quit)) {}

CaptureHandle::~CaptureHandle() {
  // In this order: the quit message, then the session (the portal's
  // connection or the KWin stop descriptor), then the channel.
  if (quit_) (void)quit_->send();
  session_.reset();
  quit_.reset();
}

Result<CaptureGrant> negotiate(const CaptureRequest& request, const desktop::portal::Stop* stop) {
  if (auto target = request.kwin_target ? kwin::target(*request.kwin_target) : std::nullopt) {
    // A source KWin listed is KWin's to stream; its failure is not retried
    // through the portal's dialog.
    kwin::Stream stream = KESTRUNE_TRY(kwin::start_stream(*target, true));
    log().info("screenshare: KWin streaming {} (pipewire node {})", kwin::debug_text(*target),
               stream.node_id);
    return CaptureGrant{SessionGuard{SessionGuard::Kwin{std::move(stream.stop)}}, stream.node_id,
                        std::nullopt};
  }
  auto portal = KESTRUNE_TRY(negotiate_portal(request, stop));
  return CaptureGrant{SessionGuard{SessionGuard::Portal{std::move(portal.connection)}}, portal.node_id,
                      std::move(portal.restore_token)};
}

Result<std::pair<CaptureHandle, FrameConsumer>> start_capture(const CaptureRequest& request,
                                                              const desktop::portal::Stop* stop) {
  CaptureGrant grant = KESTRUNE_TRY(negotiate(request, stop));
  auto [producer, consumer] = frame_mailbox();
  auto [quit_tx, quit_rx] = pipewire::quit_channel();
  const std::uint32_t node = grant.node_id, fps = std::max<std::uint32_t>(request.fps, 1);
  // Quit's stop is the handle's own: the quit message to the loop.
  const bool started = rt::spawn_owned(
      "screenshare-capture",
      [node, fps, producer = std::move(producer), quit = std::move(quit_rx)]() mutable {
        auto done = run_pipewire_video(node, fps, std::move(producer), std::move(quit));
        if (!done) log().error("screenshare capture: pipewire loop: {}", done.error().message());
      },
      [quit_tx] { (void)quit_tx.send(); });
  // Nothing keeps running when the thread cannot be made: the grant is released here.
  if (!started) return fail("failed to spawn screenshare-capture thread");
  return std::pair<CaptureHandle, FrameConsumer>{
      CaptureHandle(std::move(grant.restore_token), std::move(grant.session), std::move(quit_tx)),
      std::move(consumer)};
}

}  // namespace kestrune::screenshare::capture::platform
