#pragma once
// Still grey placeholders while a message list or a list loads. They do not
// animate (nothing repaints while the user waits) and fade in only after a
// delay, so a fast load never shows them.

#include <cstddef>

#include "ui/element.hpp"

namespace kestrune::components::common {

struct ListSkeletonProps {
  std::size_t rows = 0;
  bool avatars = false;  // each row starts with a small round avatar
  bool operator==(const ListSkeletonProps&) const = default;
};

[[nodiscard]] ui::Element ListSkeleton(const ListSkeletonProps& props);
[[nodiscard]] ui::Element MessageSkeleton();

}  // namespace kestrune::components::common
