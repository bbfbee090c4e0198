// The program as the screen-share journey drives it: the same start-up, with
// the stand-in H.264 component handed to the program's owner, for the share,
// the viewers and the graphics probe. Mesa's software Vulkan has no
// Vulkan Video, so without it neither the share nor the viewer could code a
// picture on the test machines; everything else (capture, windows, transport)
// is the program's own.

#include "app/startup.hpp"
#include "screenshare/hw_probe.hpp"
#include "support/test_video_codec.hpp"

int main(int argc, char** argv) {
  kestrune::app::Outside outside;
  outside.video = kestrune::testing::test_video_codec();
  outside.probe_hardware = [video = outside.video] {
    return kestrune::screenshare::hw_probe::build_report(*video);
  };
  return kestrune::app::run(argc, argv, std::move(outside));
}
