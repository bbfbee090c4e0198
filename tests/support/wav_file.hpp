#pragma once
// WAV files for players the tests start ("pw-cat"): 32-bit float stereo at
// 48 kHz, both channels the same signal.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace kestrune::testing {

// `seconds` of audio whose frame `i` holds `sample(i)` on both channels.
void write_stereo_wav(const std::filesystem::path& file, int seconds,
                      const std::function<float(std::uint32_t frame)>& sample);

}  // namespace kestrune::testing
