// The program as the screen-share journey drives it: the same start-up, with
// the stand-in H.264 component installed first. Mesa's software Vulkan has no
// Vulkan Video, so without it neither the share nor the viewer could code a
// picture on the test machines; everything else (capture, windows, transport)
// is the program's own.

#include "app/startup.hpp"
#include "screenshare/gpu_component.hpp"
#include "support/test_video_codec.hpp"

int main(int argc, char** argv) {
  kestrune::screenshare::gpu::install_video_component(kestrune::testing::test_video_codec());
  return kestrune::app::run(argc, argv);
}
