#pragma once
// The picker's "Source" section (a screen, a window or sound only, with the
// snapshot grid where the client lists sources itself) and its "Picker"
// section (remembering the desktop dialog's choice), in the left column.

#include <cstdint>
#include <optional>

#include "components/screenshare/picker_values.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::screenshare {

[[nodiscard]] ui::Element source_section(const PickerView& view);
// Present only while the desktop's dialog will choose the source.
[[nodiscard]] ui::Element picker_section(const PickerView& view);

// The grid of snapshot cards; it alone follows the snapshots as they come.
struct SourceGridProps {
  PickerValues v;
  bool operator==(const SourceGridProps&) const = default;
};
[[nodiscard]] ui::Element SourceGrid(const SourceGridProps& props);

struct SourceCardProps {
  ListedSource source;
  std::optional<std::optional<ThumbnailUrl>> thumbnail;  // none: still loading
  bool active = false;
  ui::Callback<std::uint64_t> on_pick;
  bool operator==(const SourceCardProps&) const = default;
};
[[nodiscard]] ui::Element SourceCard(const SourceCardProps& props);

}  // namespace kestrune::components::screenshare
