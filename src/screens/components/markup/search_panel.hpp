#pragma once
// The chat header's message search: the field and the results panel.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/message.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::markup {

struct Results {
  std::string query;
  std::vector<models::Message> messages;
  std::optional<std::string> error;
  bool this_channel = false;
  bool loading = false;
  bool has_more = false;  // the last page held exactly 25
  // The request these results wait for: only its answer is applied, so a
  // repeated Enter or a slow earlier page can neither double nor overwrite.
  std::uint64_t request = 0;
  bool operator==(const Results&) const = default;
};

struct SearchBoxProps {
  state::AppState state;
  ui::Callback<std::string> on_jump;  // a result of the open channel was picked
  bool clock_24h = false;
  bool operator==(const SearchBoxProps&) const = default;
};

[[nodiscard]] ui::Element SearchBox(const SearchBoxProps& props);

// Starts a search (offset 0) or fetches the next page of the one shown; only
// the answer to the newest request is applied.
void run_search(const state::AppState& state, ui::Signal<std::optional<Results>> results,
                const std::string& query, bool this_channel, std::uint64_t offset);

}  // namespace kestrune::components::markup
