#pragma once
// A long list that renders only the rows in view plus a margin, in a
// scroller the page keeps anchored: rows added or removed above the first
// row in view do not move it, and a list that sticks to the bottom stays
// there when rows are appended while it is scrolled down.
//
//   auto list = ui::use_virtual_list({.count = messages.size(), .row_height = 56, .stick_to_bottom = true},
//                                    [&](std::size_t i) { return messages[i].id; });
//   return list.view({cls("messages")}, [&](std::size_t i) {
//     return ui::component(MessageRow, MessageRowProps{messages[i]});
//   });
//   ...
//   list.scroll_to(index, ui::ScrollAlign::center);   // from a listener or a task
//
// Rows are known by their keys: each key names one row for as long as the
// row exists (older history prepended, rows appended or removed: the window
// follows its rows). The key and row functions are called during the render
// only, so they may capture by reference. Rows not rendered count
// `row_height` each in the spacers; the page's anchoring hides the
// difference when real rows replace them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ui/element.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"

namespace kestrune::ui {

// The view's height a list counts until its page reports it, where its
// owner knows no better.
inline constexpr double kUnreportedViewHeight = 800;

struct VirtualListOptions {
  std::size_t count = 0;      // rows in the list
  double row_height = 40;     // CSS pixels, the estimate for rows not rendered
  std::size_t overscan = 10;  // rows rendered beyond the view on either side
  // Screens of rows rendered beyond the view in the direction the user last
  // scrolled (at least `overscan` rows), so a fast scroll reaches rows that
  // are already on the page; the window moves again once half of them are
  // used up. 0: `overscan` on both sides.
  double ahead_screens = 0;
  double initial_height = kUnreportedViewHeight;  // the view's height until the page reports it
  bool stick_to_bottom = false;  // starts at the bottom and stays there while scrolled down (a chat)
  // The first render, and the first after all rows were replaced, holds only
  // the rows the view shows, no margin (a list whose first frame is waited
  // for: the window's first screen, a channel opened).
  bool first_frame_in_view = false;
  // Where rows differ in height (a message with its header, a grouped
  // follow-up), the least height a row can have, in CSS pixels: the first
  // frame in view then holds as many rows as surely fill the view by these,
  // never fewer, where `row_height` alone would build rows that do not show.
  // Called during the render only.
  std::function<double(std::size_t)> least_row_height = nullptr;
};

// Rows [first, last).
struct RowRange {
  std::size_t first = 0;
  std::size_t last = 0;
  [[nodiscard]] std::size_t size() const { return last - first; }
  [[nodiscard]] bool contains(std::size_t i) const { return i >= first && i < last; }
  bool operator==(const RowRange&) const = default;
};

namespace detail {
struct VirtualListState;
[[nodiscard]] Element virtual_row(const std::string& key, Element row);
[[nodiscard]] Element virtual_list_view(const std::shared_ptr<VirtualListState>& state,
                                        std::initializer_list<html::Prop> props, std::vector<Element> rows,
                                        std::vector<Element> before, std::vector<Element> after);
[[nodiscard]] RowRange rendered_rows(const VirtualListState& state);
[[nodiscard]] const std::string& rendered_key(const VirtualListState& state, std::size_t index);
}  // namespace detail

class VirtualList {
 public:
  explicit VirtualList(std::shared_ptr<detail::VirtualListState> state) : state_(std::move(state)) {}

  // The rows view() renders.
  [[nodiscard]] RowRange rendered() const { return detail::rendered_rows(*state_); }
  // The rows in view as the page last reported them (empty until it has).
  [[nodiscard]] RowRange in_view() const;
  // Whether the page reports the list scrolled to its end.
  [[nodiscard]] bool at_bottom() const;
  // The scroller's inner height in CSS pixels, as reported (initial_height before).
  [[nodiscard]] double view_height() const;

  // Renders the rows around `index` and scrolls that row into view.
  void scroll_to(std::size_t index, ScrollAlign align = ScrollAlign::start) const;

  // The scroller: a spacer, row(i) for every rendered row, a spacer. `props`
  // are the scroller's own (its class); the list adds what it needs.
  // `before` and `after` are the scroller's other children (a hint above the
  // history, a footer below it), outside the rows and their spacers.
  template <class F>
  [[nodiscard]] Element view(std::initializer_list<html::Prop> props, F&& row,
                             std::vector<Element> before = {}, std::vector<Element> after = {}) const {
    const RowRange r = rendered();
    std::vector<Element> rows;
    rows.reserve(r.size());
    for (std::size_t i = r.first; i < r.last; ++i)
      rows.push_back(detail::virtual_row(detail::rendered_key(*state_, i), row(i)));
    return detail::virtual_list_view(state_, props, std::move(rows), std::move(before), std::move(after));
  }

 private:
  std::shared_ptr<detail::VirtualListState> state_;
};

namespace detail {
using KeyOf = std::string (*)(const void* closure, std::size_t index);
[[nodiscard]] VirtualList use_virtual_list(const VirtualListOptions& options, const void* closure,
                                           KeyOf key_of);
}  // namespace detail

// The list's state for this component; `key(i)` gives row i's key as a string.
template <class F>
[[nodiscard]] VirtualList use_virtual_list(const VirtualListOptions& options, F&& key) {
  return detail::use_virtual_list(options, &key, [](const void* closure, std::size_t i) -> std::string {
    return std::string((*static_cast<const std::remove_reference_t<F>*>(closure))(i));
  });
}

}  // namespace kestrune::ui
