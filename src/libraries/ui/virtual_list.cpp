#include "ui/virtual_list.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "ui/log.hpp"
#include "ui/page_protocol.hpp"
#include "ui/tasks.hpp"

namespace kestrune::ui {

namespace detail {

struct VirtualListState {
  VirtualListOptions options;     // of the latest render
  RowRange window;                // the rows to render
  std::vector<std::string> keys;  // of the rows rendered last, from keys_first
  std::size_t keys_first = 0;
  std::size_t count = 0;          // rows at the last render
  Signal<std::uint64_t> changes;  // a listener moved the window: render again
  Signal<RowRange> in_view;
  Signal<bool> at_bottom;
  Signal<double> view_height;
  Signal<std::uint64_t> jumps;  // scroll_to calls, for the effect that scrolls
  std::size_t jump_index = 0;
  ScrollAlign jump_align = ScrollAlign::start;
  ElementRef scroller;
  bool scrolling_up = false;  // towards the first row, by the last reports
  RowRange last_seen;         // the rows in view at the last report, moved with its rows
  std::size_t most_seen = 0;  // the most rows any report found in view
  // The window was started afresh and nothing has moved it since: the renders
  // that follow (often in the same flush) keep it that small, so that the
  // first frame stays cheap, until a report or a jump moves it.
  bool afresh_window = false;
  std::size_t afresh_rows = 0;  // the rows it was started with

  // Rows rendered beyond the view in the scroll direction.
  [[nodiscard]] std::size_t rows_ahead() const {
    const double height = std::max(view_height.peek(), 1.0);
    const auto rows = static_cast<std::size_t>(
        std::ceil(options.ahead_screens * height / std::max(options.row_height, 1.0)));
    return std::max(options.overscan, rows);
  }

  // Rows a view of the current height shows, with the margin on both sides.
  [[nodiscard]] std::size_t rows_wanted() const {
    const double height = std::max(view_height.peek(), 1.0);
    return static_cast<std::size_t>(std::ceil(height / std::max(options.row_height, 1.0))) +
           2 * options.overscan;
  }
  // Rows that fill the view from one end, with the margin beyond its edge:
  // what a list shown afresh renders, so that its first frame is cheap. The
  // most rows the view has held tell best how many it takes: fewer would
  // have the next report render more before that frame.
  [[nodiscard]] std::size_t rows_to_fill() const {
    const double height = std::max(view_height.peek(), 1.0);
    const auto estimate = static_cast<std::size_t>(std::ceil(height / std::max(options.row_height, 1.0)));
    return std::max(estimate, most_seen) + options.overscan;
  }
  // Rows that fill the view by the estimate, without a margin.
  [[nodiscard]] std::size_t rows_in_view() const {
    const double height = std::max(view_height.peek(), 1.0);
    return static_cast<std::size_t>(std::ceil(height / std::max(options.row_height, 1.0)));
  }
  // Rows that fill the view from its end (or its start) by each row's least
  // height, without a margin.
  [[nodiscard]] std::size_t rows_surely_in_view(const std::function<double(std::size_t)>& least,
                                                bool from_end) const {
    const double height = std::max(view_height.peek(), 1.0);
    double filled = 0;
    std::size_t rows = 0;
    for (; rows < count && filled < height; ++rows)
      filled += std::max(least(from_end ? count - 1 - rows : rows), 1.0);
    return rows;
  }
  [[nodiscard]] RowRange clamp(RowRange r) const {
    r.last = std::min(r.last, count);
    r.first = std::min(r.first, r.last);
    return r;
  }
  // The index of the rendered row with `key`, if it is one.
  [[nodiscard]] std::optional<std::size_t> rendered_index(const std::string& key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return keys_first + i;
    return std::nullopt;
  }
  // The fewest rows the window holds while rows can fill it.
  [[nodiscard]] std::size_t rows_floor() const { return afresh_window ? afresh_rows : rows_wanted(); }
  void moved(RowRange next) {
    afresh_window = false;
    next = clamp(next);
    if (next == window) return;
    window = next;
    changes.set(changes.peek() + 1);
  }
};

namespace {

// The page told where the user is: render what is in view and a margin,
// moving the window only when the view nears its edge, so a scroll of a few
// pixels renders nothing.
void on_report(VirtualListState& s, const Event& e) {
  const EventData& d = e.data();
  if (d.client_height > 0 && d.client_height != s.view_height.peek()) s.view_height.set(d.client_height);
  if (d.at_bottom != s.at_bottom.peek()) s.at_bottom.set(d.at_bottom);
  if (d.first_row.empty()) {
    // No row in view: the user dragged the scroll bar into a spacer. The
    // spacers count `row_height` a row, so the offset names the row there.
    if (d.scroll_height <= 0 || s.count == 0) return;
    const auto at =
        static_cast<std::size_t>(std::max(0.0, d.scroll_top) / std::max(s.options.row_height, 1.0));
    const std::size_t index = std::min(at, s.count - 1);
    if (s.window.contains(index)) return;  // the rows are there; their report follows
    // The rows ahead in the scroll direction as well: the scroll goes on.
    const std::size_t ahead = s.rows_ahead(), margin = s.scrolling_up ? ahead : s.options.overscan;
    const std::size_t rows = s.rows_wanted() + ahead - s.options.overscan;
    std::size_t first = index > margin ? index - margin : 0;
    if (first + rows > s.count) first = s.count > rows ? s.count - rows : 0;
    s.moved({first, first + rows});
    return;
  }
  const auto first = s.rendered_index(d.first_row);
  const auto last = s.rendered_index(d.last_row);
  if (!first || !last) return;  // about rows of an older window; a newer report follows
  const RowRange seen{*first, *last + 1};
  const RowRange was = s.last_seen;
  if (was.size() > 0 && seen.first < was.first)
    s.scrolling_up = true;
  else if (was.size() > 0 && seen.last > was.last)
    s.scrolling_up = false;
  s.last_seen = seen;
  s.most_seen = std::max(s.most_seen, seen.size());
  if (seen != s.in_view.peek()) s.in_view.set(seen);
  const std::size_t margin = s.options.overscan, ahead = s.rows_ahead();
  const std::size_t above = s.scrolling_up ? ahead : margin, below = s.scrolling_up ? margin : ahead;
  const RowRange wanted = s.clamp({seen.first > above ? seen.first - above : 0, seen.last + below});
  // The window moves when the rows left on the page before the view's edge
  // run short: half the rows ahead in the scroll direction, a few behind.
  const std::size_t slack_above = above / 2, slack_below = below / 2;
  const bool near_top = s.window.first > 0 && seen.first < s.window.first + slack_above;
  const bool near_end = s.window.last < s.count && seen.last + slack_below > s.window.last;
  const bool too_wide = s.window.size() > wanted.size() + 4 * margin;
  if (near_top || near_end || too_wide) s.moved(wanted);
}

rt::Task<void> scroll_row_into_view(ElementRef scroller, std::string key, ScrollAlign align) {
  const std::string script = fmt::format(
      "for (const row of elements[0]?.children ?? []) if (row.dataset.kkey === {}) {{ "
      "row.scrollIntoView({{block: "
      "\"{}\"}}); return true; }} return false;",
      js_literal(key), scroll_name(align));
  Eval call = ui::eval(script, scroller);
  auto done = co_await call.result();
  if (!done) logger.warn("ui: a list could not scroll to its row: {}", done.error().message());
}

}  // namespace

Element virtual_row(const std::string& key, Element row) {
  return html::div({html::attr(std::string(wire_name(PageAttribute::list_row)), key)}, std::move(row))
      .with_key(key);
}

RowRange rendered_rows(const VirtualListState& state) { return state.window; }

const std::string& rendered_key(const VirtualListState& state, std::size_t index) {
  return state.keys.at(index - state.keys_first);
}

Element virtual_list_view(const std::shared_ptr<VirtualListState>& state,
                          std::initializer_list<html::Prop> props, std::vector<Element> rows,
                          std::vector<Element> before, std::vector<Element> after) {
  using namespace html;
  const VirtualListState& s = *state;
  const double above = static_cast<double>(s.window.first) * s.options.row_height;
  const double below = static_cast<double>(s.count - s.window.last) * s.options.row_height;
  std::vector<Prop> all(props.begin(), props.end());
  all.push_back(attr(std::string(wire_name(PageAttribute::virtual_list)),
                     std::string(wire_name(s.options.stick_to_bottom ? ListEnd::bottom : ListEnd::top))));
  all.push_back(on_scroll([state](Event& e) { on_report(*state, e); }));
  all.push_back(on_resize([state](Event& e) { on_report(*state, e); }));
  all.push_back(on_mounted([state](Event& e) { state->scroller = e.element(); }));
  std::vector<Element> children;
  children.reserve(5);
  // Fixed places, so that a hint coming or going does not shift the rows.
  children.push_back(fragment(std::move(before)));
  children.push_back(div({cls("kvlist-spacer"), style(fmt::format("height: {}px;", above))}));
  children.push_back(fragment(std::move(rows)));
  children.push_back(div({cls("kvlist-spacer"), style(fmt::format("height: {}px;", below))}));
  children.push_back(fragment(std::move(after)));
  return make_element("div", all, std::move(children));
}

VirtualList use_virtual_list(const VirtualListOptions& options, const void* closure, KeyOf key_of) {
  bool first_render = false;
  auto& state = use_hook([&] {
    first_render = true;
    auto s = std::make_shared<VirtualListState>();
    s->changes = Signal<std::uint64_t>(0);
    s->in_view = Signal<RowRange>(RowRange{});
    s->at_bottom = Signal<bool>(options.stick_to_bottom);
    s->view_height = Signal<double>(options.initial_height);
    s->jumps = Signal<std::uint64_t>(0);
    return s;
  });
  VirtualListState& s = *state;
  (void)s.changes.get();  // render again when a listener moves the window
  const std::size_t old_count = s.count;
  const std::string old_first = s.keys.empty() ? std::string() : s.keys.front();
  s.options = options;
  s.options.least_row_height = nullptr;  // it may hold the render's own values by reference
  s.count = options.count;
  const std::size_t n = s.count;
  auto key = [&](std::size_t i) { return key_of(closure, i); };
  RowRange w = s.window;
  const bool showed_end = !first_render && w.last == old_count;
  // Where the first row rendered last stands now.
  const std::size_t was = s.keys_first;
  std::optional<std::size_t> now;
  if (!first_render && !old_first.empty()) {
    if (n == old_count && was < n && key(was) == old_first) now = was;
    for (std::size_t guess : {was + n - old_count, was})
      if (!now && guess < n && key(guess) == old_first) now = guess;
    // Else nearest first: a row that moved from above the window to below
    // it (a member going offline) shifts the window's rows by one.
    for (std::size_t d = 1; !now && (d <= was || was + d < n); ++d) {
      if (d <= was && was - d < n && key(was - d) == old_first) now = was - d;
      if (!now && was + d < n && key(was + d) == old_first) now = was + d;
    }
  }
  // None of the rows it showed is left (another channel's messages), or the
  // first rows of an empty list came: it starts again at its end, with the
  // rows that fill the view and no more, so that the first frame is cheap.
  auto kept_last = [&] {
    for (std::size_t i = n; i-- > 0;)
      if (key(i) == s.keys.back()) return true;
    return false;
  };
  const bool afresh = !first_render && n > 0 && (old_first.empty() ? old_count == 0 : !now && !kept_last());
  if (first_render && options.first_frame_in_view) {
    // The rows that fill the view from its end, by the estimate, and no
    // margin: the page's first report, which comes after that frame, moves
    // the window as it would any other.
    const std::size_t rows = options.least_row_height
                                 ? s.rows_surely_in_view(options.least_row_height, options.stick_to_bottom)
                                 : s.rows_in_view();
    w = options.stick_to_bottom ? RowRange{n > rows ? n - rows : 0, n} : RowRange{0, rows};
    s.afresh_window = n > 0;
    s.afresh_rows = rows;
  } else if (first_render) {
    const std::size_t rows = s.rows_wanted();
    w = options.stick_to_bottom ? RowRange{n > rows ? n - rows : 0, n} : RowRange{0, rows};
  } else if (afresh) {
    // A list whose first frame is waited for (a channel opened) holds the
    // rows that fill the view and no margin, as on the first screen.
    const std::size_t rows =
        options.first_frame_in_view ? std::max(s.rows_in_view(), s.most_seen) : s.rows_to_fill();
    w = options.stick_to_bottom ? RowRange{n > rows ? n - rows : 0, n} : RowRange{0, rows};
    s.last_seen = {};
    s.scrolling_up = false;
    s.afresh_window = true;
    s.afresh_rows = rows;
  } else if (options.stick_to_bottom && s.at_bottom.peek() && w.last == old_count && n != old_count) {
    // Following the end: the window slides with it.
    const std::size_t rows = std::max(w.size(), s.rows_floor());
    w = {n > rows ? n - rows : 0, n};
  } else if (now && *now != was) {
    // Rows came or went above: the window follows the rows it showed.
    const std::size_t size = w.size();
    const bool showed_start = w.first == 0;
    const auto first = static_cast<std::ptrdiff_t>(w.first) + static_cast<std::ptrdiff_t>(*now) -
                       static_cast<std::ptrdiff_t>(was);
    w.first = first > 0 ? static_cast<std::size_t>(first) : 0;
    w.last = w.first + size;
    // The direction is told by the rows in view, wherever they are now.
    if (s.last_seen.size() > 0) {
      const auto shift = [&](std::size_t i) {
        const auto at = static_cast<std::ptrdiff_t>(i) + static_cast<std::ptrdiff_t>(*now) -
                        static_cast<std::ptrdiff_t>(was);
        return at > 0 ? static_cast<std::size_t>(at) : std::size_t{0};
      };
      s.last_seen = {shift(s.last_seen.first), shift(s.last_seen.last)};
    }
    // Rows put in front of a window that reached the first row: the user
    // is heading there, so the nearest of them are rendered at once (the
    // page keeps the rows in view in place).
    if (showed_start && *now > was && s.scrolling_up) {
      const std::size_t ahead = s.rows_ahead();
      w.first = w.first > ahead ? w.first - ahead : 0;
    }
  }
  // A window that reached the end takes in what is appended, even a little
  // above the bottom: the page keeps the rows in view where they are.
  if (options.stick_to_bottom && showed_end && n > old_count && w.last < n && w.last >= old_count) w.last = n;
  w = s.clamp(w);
  if (const std::size_t floor = s.rows_floor(); !afresh && w.size() < floor && w.size() < n) {
    // Rows went away: fill the view again.
    w.last = std::min(n, w.first + floor);
    if (w.size() < floor) w.first = w.last > floor ? w.last - floor : 0;
  }
  s.window = w;
  s.keys_first = w.first;
  s.keys.clear();
  s.keys.reserve(w.size());
  for (std::size_t i = w.first; i < w.last; ++i) s.keys.push_back(key(i));

  // After the render that put the row on the page, scroll it into view.
  use_effect(
      [state] {
        if (state->jumps.peek() == 0 || !state->window.contains(state->jump_index) || !state->scroller)
          return;
        ui::spawn(scroll_row_into_view(state->scroller, rendered_key(*state, state->jump_index),
                                       state->jump_align));
      },
      s.jumps.get());
  return VirtualList(state);
}

}  // namespace detail

RowRange VirtualList::in_view() const { return state_->in_view.get(); }
bool VirtualList::at_bottom() const { return state_->at_bottom.get(); }
double VirtualList::view_height() const { return state_->view_height.get(); }

void VirtualList::scroll_to(std::size_t index, ScrollAlign align) const {
  detail::VirtualListState& s = *state_;
  if (index >= s.count) return;
  const std::size_t rows = s.rows_wanted();
  // Rows before the target: it must be among the rendered ones, with the margin after it.
  const std::size_t at_end = rows > s.options.overscan + 1 ? rows - s.options.overscan - 1 : 0;
  const std::size_t before = align == ScrollAlign::end      ? at_end
                             : align == ScrollAlign::center ? rows / 2
                                                            : s.options.overscan;
  const std::size_t first = index > before ? index - before : 0;
  s.jump_index = index;
  s.jump_align = align;
  if (s.at_bottom.peek()) s.at_bottom.set(false);
  s.moved({first, first + rows});
  s.jumps.set(s.jumps.peek() + 1);
}

}  // namespace kestrune::ui
