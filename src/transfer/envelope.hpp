#pragma once
// The direct path's byte stream: each direction starts with the preface
// "KTF1", then every frame travels behind its 4-byte big-endian length. The
// decoder takes bytes as the stream delivers them, in any pieces.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kestrune::transfer::envelope {

inline constexpr std::string_view kPreface = "KTF1";
inline constexpr std::size_t kMaxFrame = 1'048'576;

// The length-prefixed form of one frame.
[[nodiscard]] std::string encode(std::string_view frame);

class Decoder {
 public:
  // Takes the next bytes; an error (wrong preface, a length over the limit)
  // ends the stream, and every later call fails too.
  [[nodiscard]] Result<void> feed(std::string_view bytes);
  // The frames completed so far, oldest first.
  [[nodiscard]] std::deque<std::string>& frames() { return frames_; }
  [[nodiscard]] bool preface_seen() const { return preface_done_; }

 private:
  std::string pending_;
  std::deque<std::string> frames_;
  bool preface_done_ = false;
  bool broken_ = false;
};

}  // namespace kestrune::transfer::envelope
