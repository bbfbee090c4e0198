/*
 * Holds the per-kind event table, turns an event's JSON into EventData, and assembles elements
 * from props. The event lookups all read kKinds, so a kind's name, bubbling and waiting are
 * decided in one row. JSON decoding is lenient: it goes through small typed readers that fall back
 * to zero, empty or false. make_element folds a list of props into one Element in the order given,
 * and strips control characters from its visible text only after the last prop is seen.
 */
#include "ui/element.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "base/outside_name.hpp"
#include "ui/html.hpp"

namespace kestrune::ui {

namespace {

// One row of the event table. An empty name marks a kind that has no DOM name of its own.
struct KindName {
  EventKind kind;
  std::string_view name;
  bool bubbles;
  bool waits;
};

// Indexed directly by the numeric value of EventKind, so the rows must stand in the enum's order
// and every kind needs one. A row out of place would give its neighbours the wrong name and flags
// without any error.
constexpr std::array kKinds{
    KindName{EventKind::click, "click", true, true},
    KindName{EventKind::dblclick, "dblclick", true, true},
    KindName{EventKind::input, "input", true, false},
    KindName{EventKind::change, "change", true, false},
    KindName{EventKind::keydown, "keydown", true, true},
    KindName{EventKind::keyup, "keyup", true, true},
    KindName{EventKind::mousedown, "mousedown", true, true},
    KindName{EventKind::mouseup, "mouseup", true, true},
    KindName{EventKind::mousemove, "mousemove", true, false},
    KindName{EventKind::mouseenter, "mouseenter", false, false},
    KindName{EventKind::mouseleave, "mouseleave", false, false},
    KindName{EventKind::wheel, "wheel", true, false},
    KindName{EventKind::contextmenu, "contextmenu", true, true},
    KindName{EventKind::focus, "focus", false, false},
    KindName{EventKind::blur, "blur", false, false},
    KindName{EventKind::scroll, "scroll", false, false},
    KindName{EventKind::dragstart, "dragstart", true, true},
    KindName{EventKind::dragenter, "dragenter", true, true},
    KindName{EventKind::dragover, "dragover", true, true},
    KindName{EventKind::dragleave, "dragleave", true, true},
    KindName{EventKind::drop, "drop", true, true},
    KindName{EventKind::load, "load", false, false},
    KindName{EventKind::error, "error", false, false},
    KindName{EventKind::resize, "resize", false, false},
    KindName{EventKind::visibility, "visibility", false, false},
    // Events by name may be cancelled (paste, submit, beforeinput): the page
    // waits unless the listener is passive.
    KindName{EventKind::other, "", true, true},
    KindName{EventKind::mounted, "mounted", false, false},
};

// Decided by the tag alone, because children are built before the parent that will hold them. The
// match is exact and case-sensitive: "clipPath" is found, "clippath" is not.
bool is_svg_tag(std::string_view tag) {
  static constexpr std::array<std::string_view, 16> kSvg{
      "svg",     "g",    "path", "circle", "ellipse",  "line", "rect",           "polyline",
      "polygon", "defs", "use",  "symbol", "clipPath", "mask", "linearGradient", "stop"};
  for (auto t : kSvg)
    if (t == tag) return true;
  return false;
}

// Nothing is converted: a missing key and a value of another type both give 0, so "button": "1"
// reads as 0, not 1.
double num(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}
std::string str(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool flag(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}
// These overloads take the JSON key from wire_name, so the decoder below spells out no key itself.
double num(const Json& j, EventField f) { return num(j, wire_name(f)); }
std::string str(const Json& j, EventField f) { return str(j, wire_name(f)); }
bool flag(const Json& j, EventField f) { return flag(j, wire_name(f)); }

// The text an element shows itself: its text children, also those inside
// fragments; the elements and components inside it are their own.
void clean_own_text(std::vector<Element>& children) {
  for (Element& child : children) {
    if (child.kind == Element::Kind::text)
      child.text = base::outside_name::without_controls(child.text);
    else if (child.kind == Element::Kind::fragment)
      clean_own_text(child.children);
  }
}

}  // namespace

std::string_view event_name(EventKind kind) { return kKinds[static_cast<std::size_t>(kind)].name; }

// The table is searched by name. An empty name is refused first, since it would otherwise match
// the row of `other`. A name without a row, such as "paste", gives nullopt.
std::optional<EventKind> event_kind(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const auto& k : kKinds)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

bool event_bubbles(EventKind kind) { return kKinds[static_cast<std::size_t>(kind)].bubbles; }

bool event_waits_by_default(EventKind kind) { return kKinds[static_cast<std::size_t>(kind)].waits; }

// Anything but an object yields a default EventData. EventData::name is not read from the JSON
// here.
EventData event_data_from_json(const Json& j) {
  using F = EventField;
  EventData d;
  if (!j.is_object()) return d;
  d.value = str(j, F::value);
  // Integers pass through double on the way, which holds whole numbers exactly up to 2^53.
  d.target = static_cast<NodeId>(num(j, F::target));
  d.edit = static_cast<std::uint64_t>(num(j, F::edit));
  d.key = str(j, F::key);
  d.code = str(j, F::code);
  d.repeat = flag(j, F::repeat);
  d.composing = flag(j, F::composing);
  // Kept apart from str() so that an absent field stays nullopt while an empty text arrives as "".
  if (auto it = j.find(wire_name(F::field_text)); it != j.end() && it->is_string())
    d.field_text = it->get<std::string>();
  d.modifiers = {flag(j, F::shift), flag(j, F::ctrl), flag(j, F::alt), flag(j, F::meta)};
  d.client_x = num(j, F::client_x);
  d.client_y = num(j, F::client_y);
  d.element_x = num(j, F::element_x);
  d.element_y = num(j, F::element_y);
  d.button = static_cast<int>(num(j, F::button));
  d.buttons = static_cast<std::uint16_t>(num(j, F::buttons));
  d.delta_x = num(j, F::delta_x);
  d.delta_y = num(j, F::delta_y);
  d.delta_z = num(j, F::delta_z);
  d.delta_mode = static_cast<int>(num(j, F::delta_mode));
  d.scroll_top = num(j, F::scroll_top);
  d.scroll_left = num(j, F::scroll_left);
  d.scroll_width = num(j, F::scroll_width);
  d.scroll_height = num(j, F::scroll_height);
  d.client_width = num(j, F::client_width);
  d.client_height = num(j, F::client_height);
  d.first_row = str(j, F::first_row);
  d.last_row = str(j, F::last_row);
  d.at_bottom = flag(j, F::at_bottom);
  d.visible = flag(j, F::visible);
  d.visible_ratio = num(j, F::visible_ratio);
  d.text = str(j, F::text);
  d.input_type = str(j, F::input_type);
  // Entries that are not unsigned integers are dropped one by one; the rest keep their order,
  // innermost first.
  if (auto it = j.find(wire_name(F::path)); it != j.end() && it->is_array())
    for (const Json& n : *it)
      if (n.is_number_unsigned()) d.path.push_back(n.get<NodeId>());
  if (auto it = j.find(wire_name(F::files)); it != j.end() && it->is_array()) {
    using D = DroppedFileField;
    // The braces fill DroppedFile by position, so they must follow its member order: name,
    // content_type, size, token.
    for (const Json& f : *it) {
      if (!f.is_object()) continue;
      d.files.push_back({str(f, wire_name(D::name)), str(f, wire_name(D::content_type)),
                         static_cast<std::uint64_t>(num(f, wire_name(D::size))),
                         static_cast<std::uint64_t>(num(f, wire_name(D::token)))});
    }
  }
  return d;
}

namespace html {

// For plain attributes and keys the last prop wins, while classes and styles accumulate.
Element make_element(std::string tag, std::span<const Prop> props, std::vector<Element> children) {
  Element e;
  e.kind = Element::Kind::element;
  // Must be read before the next line moves the tag away.
  e.svg = is_svg_tag(tag);
  e.tag = std::move(tag);
  e.children = std::move(children);
  // Joins onto an existing attribute or adds a new one. The separator goes in only between two
  // non-empty values: "a" then "b" gives "a b", but "" then "b" gives "b".
  auto append = [&](const std::string& name, const std::string& value, const char* sep) {
    for (auto& a : e.attributes) {
      if (a.name == name) {
        if (!a.value.empty() && !value.empty()) a.value += sep;
        a.value += value;
        return;
      }
    }
    e.attributes.push_back({name, value});
  };
  bool outside = false;
  for (const Prop& p : props) {
    // A bit mask, so a value prop and a checked prop together give 1 | 2 = 3.
    e.controls |= p.controls;
    outside = outside || p.outside_text;
    switch (p.kind) {
      case Prop::Kind::attribute: {
        // Overwriting in place keeps one entry per name and the position of the first. An
        // attribute named "class" therefore discards classes joined so far, while class props
        // after it are appended.
        bool replaced = false;
        for (auto& a : e.attributes)
          if (a.name == p.name) a.value = p.value, replaced = true;
        if (!replaced) e.attributes.push_back({p.name, p.value});
        break;
      }
      case Prop::Kind::class_name:
        append("class", p.value, " ");
        break;
      case Prop::Kind::style:
        // Joined by a space only, so each style part has to bring its own closing semicolon.
        append("style", p.value, " ");
        break;
      case Prop::Kind::listener:
        // Allocated at the first listener; an element without any keeps a null pointer.
        if (!e.listeners) e.listeners = std::make_shared<std::vector<Listener>>();
        e.listeners->push_back(p.listener);
        break;
      case Prop::Kind::key:
        e.key = p.value;
        // Set apart from the text, so an empty key still counts as a key.
        e.has_key = true;
        break;
      case Prop::Kind::inner_html:
        e.has_inner_html = true;
        e.inner_html = p.value;
        break;
      case Prop::Kind::nothing:
        break;
    }
  }
  // Waits until the loop ends because one flagged prop covers the whole element, including a title
  // set by an earlier or later prop. Other attributes stay as given.
  if (outside) {
    clean_own_text(e.children);
    for (auto& a : e.attributes)
      if (a.name == "title") a.value = base::outside_name::without_controls(a.value);
  }
  return e;
}

}  // namespace html

}  // namespace kestrune::ui
