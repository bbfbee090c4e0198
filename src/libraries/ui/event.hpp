#pragma once
// Page events as the handlers of elements receive them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ui/page.hpp"

namespace kestrune::ui {

enum class EventKind : std::uint8_t {
  click,
  dblclick,
  input,
  change,
  keydown,
  keyup,
  mousedown,
  mouseup,
  mousemove,
  mouseenter,
  mouseleave,
  wheel,
  contextmenu,
  focus,
  blur,
  scroll,
  dragstart,
  dragenter,
  dragover,
  dragleave,
  drop,
  load,        // an image or other resource finished loading
  error,       // ... or failed to load
  resize,      // the element's size changed (and once when listening starts)
  visibility,  // the element came into view or left it
  other,       // any other DOM event, by its name (html::on_event)
  mounted,
};

// The DOM name ("click"); `mounted` has no DOM event, `other` none of its
// own (the event's name is in EventData::name).
[[nodiscard]] std::string_view event_name(EventKind kind);
[[nodiscard]] std::optional<EventKind> event_kind(std::string_view name);
// Whether the page passes the event on to enclosing elements.
[[nodiscard]] bool event_bubbles(EventKind kind);
// Whether the page, by default, waits for a listener of this kind to decide
// on prevent-default and stop-propagation. Kinds that cannot be cancelled
// (scroll, focus, input...) and the frequent pointer kinds (mousemove, wheel)
// are only reported, so they never hold the page up; `html::deciding` asks
// for the wait where a listener needs it.
[[nodiscard]] bool event_waits_by_default(EventKind kind);

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  bool operator==(const Modifiers&) const = default;
};

// A file dropped on the page. Its bytes are read on request (ElementRef
// owner's page), so a large drop costs nothing until it is used.
struct DroppedFile {
  std::string name{};
  std::string content_type{};  // empty when the page does not know it
  std::uint64_t size = 0;
  std::uint64_t token = 0;  // names the file in the page for read_dropped_file
  bool operator==(const DroppedFile&) const = default;
};

// Everything an event can carry; each kind fills its own part. Every member
// has an initializer, so `EventData{.key = "Escape"}` warns of nothing.
struct EventData {
  // input, change: the form value; a checkbox or radio gives "true" or "false".
  std::string value{};
  // input, change: the control the user edited and how many of its edits the
  // page has reported with this one. The renderer keeps the count, so a value
  // it renders from older input never overwrites what the user typed since.
  NodeId target = 0;
  std::uint64_t edit = 0;
  // keys
  std::string key{};
  std::string code{};
  bool repeat = false;
  bool composing = false;  // part of an input method's composition: the input method's key
  // the keys the page waits on, of an element marked html::key_text: its text
  // at the key, so a handler acts on what the user saw without asking again
  std::optional<std::string> field_text{};
  Modifiers modifiers{};  // also for mouse and wheel events
  // pointer: client (viewport) and element-relative coordinates in CSS pixels
  double client_x = 0, client_y = 0;
  double element_x = 0, element_y = 0;
  int button = 0;             // 0 primary, 1 middle, 2 secondary
  std::uint16_t buttons = 0;  // bit mask of pressed buttons
  // wheel
  double delta_x = 0, delta_y = 0, delta_z = 0;
  int delta_mode = 0;  // 0 pixels, 1 lines, 2 pages
  // scroll: the element's scroll position and sizes
  double scroll_top = 0, scroll_left = 0;
  double scroll_width = 0, scroll_height = 0;
  double client_width = 0, client_height = 0;
  // scroll and resize of a virtual list's scroller: the keys of the first and
  // last rows in view, and whether it is scrolled to the bottom
  std::string first_row{}, last_row{};
  bool at_bottom = false;
  // visibility: in view at all, and which share of the element is
  bool visible = false;
  double visible_ratio = 0;
  // drop
  std::vector<DroppedFile> files{};
  // other: the DOM event's name ("paste", "pointerdown", "submit"...)
  std::string name{};
  // paste, copy, cut: the clipboard's text; beforeinput, input and the
  // composition events: the text they insert
  std::string text{};
  std::string input_type{};  // beforeinput, input: "insertText", "deleteContentBackward"...
  // every event: the rendered elements it passed on its way out, innermost first
  std::vector<NodeId> path{};
  bool operator==(const EventData&) const = default;
};

// The record's data as the page posts it (EventField in ui/page_protocol.txt);
// a field missing or of another type keeps its default.
[[nodiscard]] EventData event_data_from_json(const nlohmann::json& j);

class Event {
 public:
  Event(EventKind kind, EventData data, ElementRef target = {})
      : kind_(kind), data_(std::move(data)), element_(target) {}

  [[nodiscard]] EventKind kind() const { return kind_; }
  // The DOM name, for every kind ("click", or an `other` event's own name).
  [[nodiscard]] std::string_view name() const {
    return kind_ == EventKind::other ? data_.name : event_name(kind_);
  }
  [[nodiscard]] const EventData& data() const { return data_; }

  [[nodiscard]] const std::string& value() const { return data_.value; }
  [[nodiscard]] const std::string& key() const { return data_.key; }
  [[nodiscard]] const std::string& code() const { return data_.code; }
  [[nodiscard]] const Modifiers& modifiers() const { return data_.modifiers; }
  [[nodiscard]] bool repeat() const { return data_.repeat; }
  [[nodiscard]] double client_x() const { return data_.client_x; }
  [[nodiscard]] double client_y() const { return data_.client_y; }
  [[nodiscard]] double element_x() const { return data_.element_x; }
  [[nodiscard]] double element_y() const { return data_.element_y; }
  [[nodiscard]] int button() const { return data_.button; }
  [[nodiscard]] const std::vector<DroppedFile>& files() const { return data_.files; }
  [[nodiscard]] const std::string& text() const { return data_.text; }
  // Whether the event started inside `element` (a click outside a menu does not).
  [[nodiscard]] bool came_from(const ElementRef& element) const {
    for (NodeId n : data_.path)
      if (n == element.id()) return true;
    return false;
  }

  // The element whose listener runs (for `mounted`: the new element).
  [[nodiscard]] const ElementRef& element() const { return element_; }

  // Decided by the listener while it runs; the page applies them before the
  // event goes on, if it waited for the listener (see event_waits_by_default).
  void prevent_default() { default_prevented_ = true; }
  void stop_propagation() { propagation_stopped_ = true; }
  [[nodiscard]] bool default_prevented() const { return default_prevented_; }
  [[nodiscard]] bool propagation_stopped() const { return propagation_stopped_; }

 private:
  EventKind kind_;
  EventData data_;
  ElementRef element_;
  bool default_prevented_ = false;
  bool propagation_stopped_ = false;
};

}  // namespace kestrune::ui
