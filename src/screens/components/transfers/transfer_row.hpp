#pragma once
// One transfer as the popover and the panel show it: direction, name,
// progress, status line, route, the live speed limit and the buttons that fit
// its status. Also the speed-limit select (rows, the panel's defaults, the
// send dialog) and the size and status texts, kept apart so they can be
// checked on their own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/transfer_record.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::transfers {

struct TransferRowPropsWithOwner {
  state::AppState state;
  transfer::Transfer transfer;
  ui::Callback<> on_remove;  // when set, the row offers "Remove from list"
  bool operator==(const TransferRowPropsWithOwner&) const = default;
};

[[nodiscard]] ui::Element TransferRow(const TransferRowPropsWithOwner& props);

struct LimitSelectPropsWithOwner {
  std::uint32_t value = 0;  // kilobits per second; 0 = no limit
  std::string title;
  ui::Callback<std::uint32_t> onchange;
  bool operator==(const LimitSelectPropsWithOwner&) const = default;
};

[[nodiscard]] ui::Element LimitSelect(const LimitSelectPropsWithOwner& props);

// "{} B" below 1024, else KB, MB or GB in steps of 1024 with one decimal.
[[nodiscard]] std::string human_size(std::uint64_t bytes);
// The size with the file count of a batch: "3 files · 1.5 MB".
[[nodiscard]] std::string size_text(const transfer::Transfer& transfer);
// The row's status line (without the route label).
[[nodiscard]] std::string status_text(const transfer::Transfer& transfer);
// The width of the progress bar's fill, "width: 42.0%;".
[[nodiscard]] std::string progress_style(const transfer::Transfer& transfer);

// The limits the select offers for `value`: the fixed steps, and `value`
// among them in order when it is none of them.
[[nodiscard]] std::vector<std::uint32_t> limit_options(std::uint32_t value);
// "No limit", "{} Gbit/s", "{} Mbit/s" or "{} kbit/s".
[[nodiscard]] std::string limit_label(std::uint32_t kbps);
// An option's value text: decimal digits with an optional leading "+".
[[nodiscard]] std::optional<std::uint32_t> parse_limit(std::string_view text);

// A hook: one callback per row id that calls `action` with that id, kept
// across renders so that rows whose transfer did not change keep equal props
// and are not rendered again. Callbacks of ids no longer asked for go.
class RowCallbacks {
 public:
  void set_action(std::function<void(const std::string&)> action);
  [[nodiscard]] ui::Callback<> for_id(const std::string& id);
  // Drops the callbacks of ids not asked for since the last call.
  void prune();

 private:
  struct Entry {
    ui::Callback<> callback;
    bool used = false;
  };
  std::shared_ptr<std::function<void(const std::string&)>> action_ =
      std::make_shared<std::function<void(const std::string&)>>();
  std::map<std::string, Entry, std::less<>> by_id_;
};

[[nodiscard]] RowCallbacks& use_row_callbacks(std::function<void(const std::string&)> action);

}  // namespace kestrune::components::transfers
