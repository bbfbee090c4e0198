#include "transfer/envelope.hpp"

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
  pending_.append(bytes);
  std::size_t at = 0;
  if (!preface_done_) {
    if (pending_.size() < kPreface.size()) {
      if (std::string_view(pending_) != kPreface.substr(0, pending_.size())) {
        broken_ = true;
        return fail("unexpected stream preface");
      }
      return {};
    }
    if (std::string_view(pending_).substr(0, kPreface.size()) != kPreface) {
      broken_ = true;
      return fail("unexpected stream preface");
    }
    preface_done_ = true;
    at = kPreface.size();
  }
  while (pending_.size() - at >= 4) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<std::uint8_t>(pending_[at + i]);
    if (n > kMaxFrame) {
      broken_ = true;
      return fail(fmt::format("oversized frame ({} bytes)", n));
    }
    if (pending_.size() - at - 4 < n) break;
    frames_.emplace_back(pending_, at + 4, n);
    at += 4 + n;
  }
  pending_.erase(0, at);
  return {};
}

}  // namespace kestrune::transfer::envelope
