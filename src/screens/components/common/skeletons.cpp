/*
 * Builds placeholder rows whose bar widths come from a fixed table and the row's index, so the
 * rows differ from each other but every render gives the same ones.
 */
#include "components/common/skeletons.hpp"

#include <array>
#include <string>
#include <vector>

#include "ui/html.hpp"

namespace kestrune::components::common {

using namespace ui::html;

namespace {

// Bar widths in percent, shared by both skeletons so the rows look varied.
constexpr std::array<int, 8> kWidths{62, 85, 40, 74, 55, 90, 33, 68};

ui::Element bar(const std::string& classes, int percent) {
  return div({cls(classes), style("width: " + std::to_string(percent) + "%;")});
}

}  // namespace

ui::Element ListSkeleton(const ListSkeletonProps& p) {
  std::vector<ui::Element> rows;
  // The index wraps over the eight widths, and the scaling narrows them to 39 to 82 percent: 62
  // gives 62 * 3 / 4 + 15 = 61 in whole numbers.
  for (std::size_t i = 0; i < p.rows; ++i)
    rows.push_back(div({cls("skeleton-row")}, p.avatars ? div({cls("skeleton-avatar small")}) : ui::none(),
                       bar("skeleton-bar", kWidths[i % 8] * 3 / 4 + 15))
                       .with_key(std::to_string(i)));
  return div({cls("skeleton skeleton-list")}, std::move(rows));
}

ui::Element MessageSkeleton() {
  std::vector<ui::Element> rows;
  for (int i = 0; i < 6; ++i) {
    // Rows 1 and 4 have one text bar; the others get a second from another table entry: row 0
    // takes entry 3, 74 / 2 + 20 = 57 percent.
    const bool two_lines = i != 1 && i != 4;
    rows.push_back(
        div({cls("skeleton-message")}, div({cls("skeleton-avatar")}),
            div({cls("skeleton-lines")}, bar("skeleton-bar skeleton-name", 18 + (7 * i) % 15),
                bar("skeleton-bar", kWidths[static_cast<std::size_t>(i)]),
                two_lines ? bar("skeleton-bar", kWidths[static_cast<std::size_t>((i + 3) % 8)] / 2 + 20)
                          : ui::none()))
            .with_key(std::to_string(i)));
  }
  return div({cls("skeleton skeleton-messages")}, std::move(rows));
}

}  // namespace kestrune::components::common
