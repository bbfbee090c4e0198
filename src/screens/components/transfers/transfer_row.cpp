/*
 * Draws one transfer as a row and turns its clicks into engine calls. TransferRow picks the bar,
 * the limit select and the buttons from the transfer's state, while the text helpers build strings
 * from the same record without touching the engine. Handlers that reach the engine hold their own
 * copies of the state handle and dialogs, and build the host when clicked. A list that wants
 * removable rows uses RowCallbacks in a fixed order on each render: set the action, ask for the
 * ids it shows, then prune once.
 */
#include "components/transfers/transfer_row.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/transfers/transfer_host.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::transfers {

using namespace ui::html;
using common::line_icon;
using transfer::Direction;
using transfer::State;
using transfer::Transfer;

namespace {

// In kilobits per second, with 0 for no limit. Keep the steps ascending: limit_options returns
// them unsorted when the value is already among them.
constexpr std::uint32_t kLimitSteps[] = {0,      1'000,   2'000,   5'000,   10'000,   20'000,
                                         50'000, 100'000, 200'000, 500'000, 1'000'000};

// A rate or a duration as a whole number: the fraction dropped, anything
// beyond the 64-bit range (infinity included) the largest value, and what is
// not a number (or not above 0) 0. A plain cast of such values is undefined.
std::uint64_t saturating_whole(double value) {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up here.
  if (!(value > 0)) return 0;
  // 2^64 is exactly representable; every double below it converts safely.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The peer's name as the sentences around it hold it: isolated, so that it
// cannot reorder them.
std::string peer(const Transfer& t) { return base::outside_name::isolated(t.peer_name); }

std::string peer_phrase(const Transfer& t) {
  return (t.direction == Direction::Send ? "to " : "from ") + peer(t);
}

// Shows at most two units and drops the rest: 3725 seconds is 1 hour and 125 seconds over, so it
// reads "1h 2m left".
std::string time_left(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s left", seconds);
  if (seconds < 3600) return fmt::format("{}m {}s left", seconds / 60, seconds % 60);
  return fmt::format("{}h {}m left", seconds / 3600, (seconds % 3600) / 60);
}

// A running transfer's status in pieces: done of all, the speed, the time left.
std::vector<std::string> active_pieces(const Transfer& t) {
  std::vector<std::string> pieces{fmt::format("{} of {}", human_size(t.bytes), human_size(t.size))};
  if (t.speed > 0) pieces.push_back(fmt::format("{}/s", human_size(saturating_whole(t.speed))));
  // The time left needs at least one byte per second, which keeps the division away from zero and
  // tiny speeds. With 5000 bytes left at 800 B/s the quotient is 6.25, shown as "6s left".
  if (t.speed >= 1) {
    // Both counts are unsigned, so a byte count past the size would wrap to a huge remainder; it
    // counts as nothing left instead.
    const std::uint64_t remaining = t.bytes > t.size ? 0 : t.size - t.bytes;
    pieces.push_back(time_left(saturating_whole(static_cast<double>(remaining) / t.speed)));
  }
  return pieces;
}

constexpr std::string_view kStatusSeparator = " · ";

// The plain-string form of the pieces that transfer_status_line lays out as elements; both use the
// same separator, so the two read alike.
std::string active_text(const Transfer& t) {
  std::string text;
  for (const auto& piece : active_pieces(t))
    text += (text.empty() ? "" : std::string(kStatusSeparator)) + piece;
  return text;
}

// The status line: a running transfer's pieces each on one line ("6s left"
// never breaks), the lines breaking between them.
ui::Element transfer_status_line(const Transfer& t) {
  if (t.status.state != State::Active) return span({common::cleaned_text()}, status_text(t));
  std::vector<ui::Element> parts;
  for (auto& piece : active_pieces(t)) {
    // The separator stands outside the spans, which leaves the line a place to break between two
    // pieces.
    if (!parts.empty()) parts.push_back(ui::text(std::string(kStatusSeparator)));
    parts.push_back(span({cls("transfer-status-piece"), common::cleaned_text()}, std::move(piece)));
  }
  return span(ui::fragment(std::move(parts)));
}

// Depends on the declaration order of State: whatever is declared up to and including Active
// counts as in progress, so a new state's position in the enum decides whether its row gets a
// limit select.
bool in_progress(State s) { return s <= State::Active; }

ui::Element route_label(const Transfer& t) {
  // Tests whether the route is known at all, not which one it is; the flag's own value is read
  // below. Until it is set, no label is drawn.
  if (!t.relayed) return ui::none();
  if (*t.relayed)
    return span({cls("transfer-via"), title("Through the server: they can't see your IP address")},
                line_icon("shield-check", 11), "Relayed");
  return span({cls("transfer-via"), title("Straight to them, not through the server")}, "Direct");
}

// Wraps the action so that callers can pass a function without an event parameter.
ui::Element icon_button(const char* icon, const char* tip, std::function<void()> action) {
  return button(
      {cls("icon-btn"), title(tip), on_click([action = std::move(action)](ui::Event&) { action(); })},
      line_icon(icon, 15));
}

}  // namespace

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double x = static_cast<double>(bytes) / 1024.0;
  const char* unit = "KB";
  if (x >= 1024) {
    x /= 1024;
    unit = "MB";
  }
  if (x >= 1024) {
    x /= 1024;
    unit = "GB";
  }
  return fmt::format("{:.1f} {}", x, unit);
}

std::string size_text(const Transfer& t) {
  // Without a file count the transfer is a single file; a batch has a count even when it holds
  // just one file.
  if (!t.files) return human_size(t.size);
  if (*t.files == 1) return "1 file · " + human_size(t.size);
  return fmt::format("{} files · {}", *t.files, human_size(t.size));
}

std::string status_text(const Transfer& t) {
  const bool send = t.direction == Direction::Send;
  switch (t.status.state) {
    case State::Offered:
      return fmt::format("{} wants to send you this ({})", peer(t), size_text(t));
    case State::Waiting:
      // Only a sender with no bytes moved is still waiting for a first yes. With bytes already
      // counted, or on the receiving side, the wait is for the peer to resume.
      if (send && t.bytes == 0) return fmt::format("Waiting for {} to accept…", peer(t));
      return fmt::format("Waiting for {} to resume…", peer(t));
    case State::Connecting:
      return fmt::format("Connecting {}…", peer_phrase(t));
    case State::Active:
      return active_text(t);
    case State::Done:
      return fmt::format("{} {} · {}", send ? "Sent" : "Received", peer_phrase(t), size_text(t));
    case State::Declined:
      // Only the receiver declines: on an offer received, that was the user.
      return send ? fmt::format("{} declined", peer(t)) : std::string("You declined");
    case State::Cancelled:
      return t.status.detail ? "Cancelled: " + *t.status.detail : std::string("Cancelled");
    case State::Failed:
      return "Failed: " + t.status.detail.value_or("");
    case State::Interrupted:
      return fmt::format("Interrupted at {} of {}", human_size(t.bytes), human_size(t.size));
  }
  // Every case above returns, so this is reached only by a value outside the listed states.
  return {};
}

// An empty file counts as full, which also avoids dividing by zero. The casts come before the
// division because an integer quotient would be 0 until the end; 42 of 100 bytes gives "width:
// 42.0%;".
std::string progress_style(const Transfer& t) {
  const double percent =
      t.size == 0 ? 100.0 : static_cast<double>(t.bytes) / static_cast<double>(t.size) * 100.0;
  return fmt::format("width: {:.1f}%;", percent);
}

std::vector<std::uint32_t> limit_options(std::uint32_t value) {
  std::vector<std::uint32_t> options(std::begin(kLimitSteps), std::end(kLimitSteps));
  // Adding a missing value means the select has an option to mark as selected. For 3000 the list
  // gains an entry between 2000 and 5000; for 5000 it stays as it is, without a duplicate.
  if (std::ranges::find(options, value) == options.end()) {
    options.push_back(value);
    std::ranges::sort(options);
  }
  return options;
}

std::string limit_label(std::uint32_t kbps) {
  // Zero has to be tested first, since it is divisible by everything and would read "0 Gbit/s".
  // The larger unit is used only when it divides evenly: 20000 gives "20 Mbit/s", 1500 stays "1500
  // kbit/s".
  if (kbps == 0) return "No limit";
  if (kbps % 1'000'000 == 0) return fmt::format("{} Gbit/s", kbps / 1'000'000);
  if (kbps % 1000 == 0) return fmt::format("{} Mbit/s", kbps / 1000);
  return fmt::format("{} kbit/s", kbps);
}

std::optional<std::uint32_t> parse_limit(std::string_view text) {
  // std::from_chars does not accept a leading plus, so it is removed here. Only one is: "+500"
  // gives 500, "++500" fails the digit check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow 32 bits: "4294967296" reports an out-of-range error and gives
  // no value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ui::Element LimitSelect(const LimitSelectPropsWithOwner& p) {
  std::vector<ui::Element> options;
  for (const auto kbps : limit_options(p.value))
    options.push_back(option({value(std::to_string(kbps)), selected(kbps == p.value)}, limit_label(kbps)));
  return select({cls("text-input transfer-limit"), title(p.title), on_change([cb = p.onchange](ui::Event& e) {
                   // Text that does not parse is dropped, so the callback receives only numbers.
                   if (auto kbps = parse_limit(e.value())) cb(*kbps);
                 })},
                std::move(options));
}

ui::Element TransferRow(const TransferRowPropsWithOwner& p) {
  // The hooks run here, ahead of the branches on the state, so they are called in the same order
  // on every render. The copies below let the handlers outlive the props reference.
  const auto dialogs = use_transfer_dialogs();
  const state::AppState s = p.state;
  const Transfer& t = p.transfer;
  const std::string id = t.id;
  const State st = t.status.state;
  const bool send = t.direction == Direction::Send;
  auto on_limit = ui::use_callback([s, id, dialogs](std::uint32_t kbps) {
    engine_control::transfers::set_limit(engine(s, dialogs), id, kbps);
  });

  ui::Element bar = ui::none();
  if (st == State::Active || st == State::Interrupted)
    bar = div({cls("transfer-bar")}, div({cls("transfer-bar-fill"), style(progress_style(t))}));

  ui::Element limit_row = ui::none();
  if (in_progress(st)) {
    const auto& prefs = s->transfers.prefs.read();
    // The transfer's own limit wins, even when it is 0 for no limit; the default for its direction
    // fills in only when none was set.
    const std::uint32_t value =
        t.limit_kbps.value_or(send ? prefs.upload_limit_kbps : prefs.download_limit_kbps);
    limit_row =
        div({cls("transfer-limit-row")}, span(send ? "Upload limit" : "Download limit"),
            ui::component(
                LimitSelect,
                LimitSelectPropsWithOwner{
                    value,
                    send ? "Cap how fast this file is sent — e.g. to keep a game or call smooth. Takes "
                           "effect right away."
                         : "Cap how fast this file comes in — e.g. to keep a game or call smooth. Takes "
                           "effect right away.",
                    on_limit}));
  }

  std::vector<ui::Element> actions;
  switch (st) {
    case State::Offered:
      actions.push_back(button({cls("primary-btn small"), on_click([s, t, dialogs](ui::Event&) {
                                  // The engine's own task: a dialog left open while the popover
                                  // gives way to the panel still completes the accept.
                                  ui::spawn_root(engine_control::transfers::accept(engine(s, dialogs), t));
                                })},
                               "Accept"));
      actions.push_back(button({cls("ghost-btn small"), on_click([s, id, dialogs](ui::Event&) {
                                  engine_control::transfers::decline(engine(s, dialogs), id);
                                })},
                               "Decline"));
      break;
    case State::Waiting:
    case State::Connecting:
    case State::Active:
      actions.push_back(icon_button(
          "x", "Cancel", [s, id, dialogs] { engine_control::transfers::cancel(engine(s, dialogs), id); }));
      break;
    case State::Interrupted:
      actions.push_back(icon_button("rotate-cw", "Resume", [s, id, dialogs] {
        engine_control::transfers::resume(engine(s, dialogs), id);
      }));
      actions.push_back(icon_button("x", "Cancel (deletes what was received so far)", [s, id, dialogs] {
        engine_control::transfers::cancel(engine(s, dialogs), id);
      }));
      break;
    default:
      break;
  }
  // A sent file can be shown in any state, as it is the user's own; a received one only once it is
  // complete.
  if (t.path && (send || st == State::Done))
    actions.push_back(icon_button("folder-open", "Show in folder", [s, t, dialogs] {
      // The click does nothing when the path yields no folder.
      if (auto folder = folder_to_show(t))
        dialogs->open(*folder, [s](std::string why) { s->desktop.show_notice(std::move(why)); });
    }));
  if (p.on_remove) actions.push_back(icon_button("trash", "Remove from list", [cb = p.on_remove] { cb(); }));

  const char* mark = st == State::Done ? "done" : st == State::Failed ? "failed" : "";
  return div({cls(fmt::format("transfer-row {}", mark))},
             div({cls("transfer-icon")}, line_icon(send ? "arrow-up" : "arrow-down", 16)),
             div({cls("transfer-main")},
                 div({cls("transfer-name"), common::isolated_name(), title(t.file_name)}, t.file_name),
                 std::move(bar),
                 div({cls("transfer-status")}, transfer_status_line(t),
                     st == State::Active ? route_label(t) : ui::none()),
                 std::move(limit_row)),
             div({cls("transfer-actions")}, std::move(actions)));
}

// Replaces the function behind the shared pointer rather than the pointer itself, so callbacks
// handed out on earlier renders run the newest action.
void RowCallbacks::set_action(std::function<void(const std::string&)> action) {
  *action_ = std::move(action);
}

ui::Callback<> RowCallbacks::for_id(const std::string& id) {
  auto it = by_id_.find(id);
  if (it == by_id_.end())
    it = by_id_
             .emplace(id, Entry{ui::Callback<>([action = action_, id] {
                                  if (*action) (*action)(id);
                                }),
                                false})
             .first;
  it->second.used = true;
  return it->second.callback;
}

// Clears the marks after dropping unmarked entries, so each round starts afresh. Calling it twice
// with no for_id in between empties the map.
void RowCallbacks::prune() {
  std::erase_if(by_id_, [](auto& entry) { return !entry.second.used; });
  for (auto& [id, entry] : by_id_) entry.used = false;
}

RowCallbacks& use_row_callbacks(std::function<void(const std::string&)> action) {
  // The object is created on the first render and kept, while the action is replaced on each one
  // so that it sees current captures.
  auto& callbacks = ui::use_hook([] { return RowCallbacks{}; });
  callbacks.set_action(std::move(action));
  return callbacks;
}

}  // namespace kestrune::components::transfers
