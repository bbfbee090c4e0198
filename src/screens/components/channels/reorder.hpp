#pragma once
// Reordering channels and categories by drag and drop: the pure order
// computation and the drops that apply it and tell the server.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/channels/panel_values.hpp"

namespace kestrune::components::channels {

// The new channel order after dropping `dragged` at `target`: (id, category)
// for every channel of a known group, uncategorised first, then by category.
[[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> compute_reorder(
    const std::vector<models::Channel>& channels, const std::vector<models::Category>& categories,
    const std::string& dragged, const DropTarget& target);

// Applies the new order to the state's lists as they are when the drop
// happens and sends it; a refused order is logged and the server's lists are
// loaded again.
void apply_reorder(const state::AppState& state, const std::string& dragged, const DropTarget& target);
void apply_category_reorder(const state::AppState& state, const std::string& dragged,
                            const CategoryDropTarget& target);

}  // namespace kestrune::components::channels
