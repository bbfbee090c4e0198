#include "transfer/envelope.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace kestrune::transfer::envelope {

std::string encode(std::string_view frame) {
  std::string out;
  out.reserve(frame.size() + 4);
  auto n = static_cast<std::uint32_t>(frame.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(frame);
  return out;
}

Result<void> Decoder::feed(std::string_view bytes) {
  if (broken_) return fail("the stream already failed");
  if (!preface_done_) {
    const std::size_t take = std::min(bytes.size(), kPreface.size() - preface_got_);
    if (bytes.substr(0, take) != kPreface.substr(preface_got_, take)) {
      broken_ = true;
      return fail("unexpected stream preface");
    }
    preface_got_ += take;
    bytes.remove_prefix(take);
    if (preface_got_ < kPreface.size()) return {};
    preface_done_ = true;
  }
  while (!bytes.empty() || in_frame_) {
    if (!in_frame_) {
      const std::size_t take = std::min(bytes.size(), length_.size() - length_got_);
      std::memcpy(length_.data() + length_got_, bytes.data(), take);
      length_got_ += take;
      bytes.remove_prefix(take);
      if (length_got_ < length_.size()) break;
      length_got_ = 0;
      std::uint32_t n = 0;
      for (char c : length_) n = (n << 8) | static_cast<std::uint8_t>(c);
      if (n > kMaxFrame) {
        broken_ = true;
        return fail(fmt::format("oversized frame ({} bytes)", n));
      }
      want_ = n;
      frame_.reserve(n);
      in_frame_ = true;
    }
    const std::size_t take = std::min(bytes.size(), want_ - frame_.size());
    frame_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (frame_.size() < want_) break;
    frames_.push_back(std::exchange(frame_, std::string()));
    in_frame_ = false;
  }
  return {};
}

}  // namespace kestrune::transfer::envelope
