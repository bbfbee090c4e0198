#pragma once
// An image that may be animated: it plays three loops once loaded, then a
// still frame takes its place until the pointer rests on it again.

#include <cstdint>
#include <optional>
#include <string>

#include "rt/task.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::markup {

struct AnimatedImgProps {
  std::string src;
  std::string class_;  // of the img element
  std::optional<std::string> loading;
  std::optional<ui::Callback<>> onload;
  std::optional<ui::Callback<>> onerror;
  bool animated = false;  // the caller knows it may be animated (stickers)
  bool operator==(const AnimatedImgProps&) const = default;
};

[[nodiscard]] ui::Element AnimatedImg(const AnimatedImgProps& props);

// The loop length of the image at `src` in milliseconds, or none when it is
// not animated or cannot be read. Only the server's media is fetched; answers
// are kept in a bounded cache, failures retried after a while.
[[nodiscard]] rt::Task<std::optional<std::uint64_t>> animation_loop_ms(std::string src, bool animated);

}  // namespace kestrune::components::markup
