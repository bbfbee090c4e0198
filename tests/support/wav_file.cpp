/*
 * Writes a fixed 44-byte header, then all samples from memory in one go.
 */
#include "support/wav_file.hpp"

#include <fstream>
#include <vector>

namespace kestrune::testing {

void write_stereo_wav(const std::filesystem::path& file, int seconds,
                      const std::function<float(std::uint32_t frame)>& sample) {
  // Eight bytes a frame, two floats of four: one second is 384000 bytes.
  const std::uint32_t frames = 48000u * std::uint32_t(seconds), data = frames * 8;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // Counts what follows this field: WAVE 4, the fmt chunk 24 and the data header 8 make 36.
  u32(36 + data);
  out << "WAVEfmt ";
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(48000);
  u32(48000 * 8);
  u16(8);
  u16(32);
  out << "data";
  u32(data);
  std::vector<float> stereo(2 * std::size_t(frames));
  for (std::uint32_t i = 0; i < frames; ++i)
    stereo[2 * std::size_t(i)] = stereo[2 * std::size_t(i) + 1] = sample(i);
  out.write(reinterpret_cast<const char*>(stereo.data()), std::streamsize(stereo.size() * sizeof(float)));
}

}  // namespace kestrune::testing
