#pragma once
// The one emoji popup of the program: category tabs, search, the open
// server's custom emoji and, for callers that take them, its stickers.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "models/emoji.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"
#include "ui/event.hpp"
#include "ui/page_protocol.hpp"

namespace kestrune::components::markup {

struct EmojiPickerProps {
  state::AppState state;
  double x = 0;                        // from the left, or from the right with from_bottom_right
  double y = 0;                        // from the top, or from the bottom with from_bottom_right
  ui::Callback<std::string> onselect;  // a Unicode emoji or a "<:name:id>" token
  ui::Callback<> onclose;
  bool custom = false;  // offer the open server's custom emoji
  bool from_bottom_right = false;
  std::optional<ui::Callback<models::Sticker>> onsticker;  // enables the sticker mode
  bool operator==(const EmojiPickerProps&) const = default;
};

struct PickerTab {
  enum class Kind : std::uint8_t { Custom, Category };
  Kind kind = Kind::Category;
  std::size_t index = 0;  // into CATEGORIES
  bool operator==(const PickerTab&) const = default;
};

[[nodiscard]] ui::Element EmojiPicker(const EmojiPickerProps& props);

// A pick: onselect(text), then onclose unless Shift is held.
void pick(const ui::Callback<std::string>& onselect, const ui::Callback<>& onclose, const std::string& text,
          const ui::Event& click);

// The picker's corner above the composer holding `element_id`: (right, bottom).
[[nodiscard]] rt::Task<std::optional<std::pair<double, double>>> above_input(std::string element_id);

// The picker's place next to an element: (x, y, from_bottom_right).
[[nodiscard]] rt::Task<std::optional<std::tuple<double, double, bool>>> near_element(std::string element_id);

// "left: {}px; top: {}px;" or the bottom-right form, numbers in shortest form.
[[nodiscard]] std::string picker_style(double x, double y, bool from_bottom_right);

// A number written in plain decimal with as few digits as read back exactly.
[[nodiscard]] std::string css_number(double v);

// The rows of a picker grid, CSS pixels. The grid's virtual list counts the
// rows out of view by their pitch, and the grid element hands the same
// numbers to the stylesheet, which sizes the rows by them.
struct PickerGridRows {
  std::size_t columns = 1;
  double row_height = 0;
  double gap = 0;
  [[nodiscard]] constexpr double pitch() const { return row_height + gap; }
  // "--grid-columns: 7; --row-height: 34px; --row-gap: 2px;"
  [[nodiscard]] std::string style() const;
};
inline constexpr PickerGridRows kEmojiGridRows{
    ui::PickerGrid::emoji_columns, ui::PickerGrid::emoji_row_height, ui::PickerGrid::emoji_row_gap};
inline constexpr PickerGridRows kStickerGridRows{
    ui::PickerGrid::sticker_columns, ui::PickerGrid::sticker_row_height, ui::PickerGrid::sticker_row_gap};

}  // namespace kestrune::components::markup
