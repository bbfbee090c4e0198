#pragma once
// The direct path's byte stream: each direction starts with the preface
// "KTF1", then every frame travels behind its 4-byte big-endian length. The
// decoder takes bytes as the stream delivers them, in any pieces.

#include <array>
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
  std::size_t preface_got_ = 0;
  std::array<char, 4> length_{};
  std::size_t length_got_ = 0;
  // The frame being filled: its length is known, so its bytes are copied
  // once, straight from the stream into a buffer of exactly that size.
  bool in_frame_ = false;
  std::size_t want_ = 0;
  std::string frame_;
  std::deque<std::string> frames_;
  bool preface_done_ = false;
  bool broken_ = false;
};

}  // namespace kestrune::transfer::envelope
