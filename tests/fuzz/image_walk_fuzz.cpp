// Feeds arbitrary bytes to the GIF, WebP and APNG walks of the animation
// detection. Besides crashes and hangs, a walk that reads outside the bytes
// (the sanitizers catch it) or calls a file with fewer than two frames
// animated is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "chat_content/animation.hpp"

namespace animation = kestrune::chat_content::animation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)animation::gif_loop_ms(bytes);
  (void)animation::apng_loop_ms(bytes);
  if (size >= 20) (void)animation::webp_loop_ms(bytes);
  if (auto ms = animation::loop_ms(bytes)) {
    // Two counted frames take at least 2 x 11 ms.
    if (*ms < 2 * animation::kMinFrameMs) std::abort();
  }
  return 0;
}
