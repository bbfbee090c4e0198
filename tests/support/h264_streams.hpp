#pragma once
// Real H.264 streams for tests: a moving test pattern encoded by libx264
// through libavcodec, and libavcodec's own decoding of a stream, whose
// output order (the timestamps of the frames it returns) is the reference
// our parser and picture buffer are checked against.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace kestrune::testing {

struct H264StreamOptions {
  std::string profile = "high";  // "baseline", "main" or "high"
  int width = 320;
  int height = 240;
  int frames = 30;
  int key_interval = 250;   // frames from one IDR picture to the next
  int b_frames = 0;         // consecutive B-frames allowed (baseline has none)
  std::string x264_params;  // further libx264 options, "key=value:key=value"
};

struct H264Stream {
  // One Annex B access unit per entry, in decoding order, with the index of
  // its frame in the source (its presentation order) and whether it is an IDR.
  std::vector<std::vector<std::uint8_t>> access_units;
  std::vector<std::int64_t> frame_index;
  std::vector<bool> idr;
};

[[nodiscard]] Result<H264Stream> encode_h264_stream(const H264StreamOptions& options);

struct H264Decoded {
  std::vector<std::int64_t> output_order;  // frame indexes as libavcodec outputs the pictures
  int width = 0;
  int height = 0;
};

[[nodiscard]] Result<H264Decoded> decode_h264_stream(const H264Stream& stream);

}  // namespace kestrune::testing
