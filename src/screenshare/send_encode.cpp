// Until the encoders are built, a share's encode thread ends at once: the
// send session then ends the share with "capture/encode ended".

#include "screenshare/send.hpp"

namespace kestrune::screenshare::send {

Result<void> run_encode(ScreenShareConfig, SnapshotSink, rt::Sender<EncodedFrame>, KeyframeFlag,
                        rt::Sender<SendEvent>) {
  return fail("no screen encoder in this build");
}

}  // namespace kestrune::screenshare::send
