#pragma once
// The element builder screens write their markup with.
//
//   using namespace ui::html;
//   div({cls("row"), id("r1"), on_click([](ui::Event&) { ... })},
//       span({cls("name")}, name),
//       rows);                       // a std::vector<Element>: one keyed list among fixed siblings
//
// Classes given twice are joined with a space, styles are concatenated;
// boolean attributes (checked, disabled...) are present only when true.

#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "ui/capture_check.hpp"
#include "ui/element.hpp"
#include "ui/page_protocol.hpp"

namespace kestrune::ui::html {

// One item of an element's prop list.
struct Prop {
  enum class Kind : std::uint8_t { attribute, class_name, style, listener, key, inner_html, nothing };
  Kind kind = Kind::nothing;
  std::string name{};
  std::string value{};
  Listener listener{EventKind::click, nullptr};
  std::uint8_t controls = 0;  // Element::Controls
  bool outside_text = false;  // see outside_text() below
};

// On an element that shows someone else's words (a name, a status) as its
// own text: its text children, and its title, lose their control characters
// (base::outside_name::without_controls, one line). What the program holds
// stays as it came.
[[nodiscard]] inline Prop outside_text(Prop p) {
  p.outside_text = true;
  return p;
}

[[nodiscard]] inline Prop attr(std::string name, std::string value) {
  return {Prop::Kind::attribute, std::move(name), std::move(value), {}};
}
// Present (with an empty value) when `on`, absent otherwise.
[[nodiscard]] inline Prop bool_attr(std::string name, bool on) {
  return on ? attr(std::move(name), "") : Prop{};
}
[[nodiscard]] inline Prop cls(std::string names) {
  return {Prop::Kind::class_name, "class", std::move(names), {}};
}
// `cls_if("active", selected)`
[[nodiscard]] inline Prop cls_if(std::string names, bool on) { return on ? cls(std::move(names)) : Prop{}; }
[[nodiscard]] inline Prop style(std::string css) { return {Prop::Kind::style, "style", std::move(css), {}}; }
[[nodiscard]] inline Prop key(std::string k) { return {Prop::Kind::key, "", std::move(k), {}}; }
// Raw markup the program itself generated (icons, formatted text). Never
// pass outside text here: use children, which are always escaped.
[[nodiscard]] inline Prop inner_html(std::string markup) {
  return {Prop::Kind::inner_html, "", std::move(markup), {}};
}

[[nodiscard]] inline Prop id(std::string v) { return attr("id", std::move(v)); }
// An element that scripts find by id takes the page protocol's.
[[nodiscard]] inline Prop id(PageElement e) { return attr("id", std::string(wire_name(e))); }
[[nodiscard]] inline Prop type(std::string v) { return attr("type", std::move(v)); }
[[nodiscard]] inline Prop title(std::string v) { return attr("title", std::move(v)); }
[[nodiscard]] inline Prop href(std::string v) { return attr("href", std::move(v)); }
[[nodiscard]] inline Prop src(std::string v) { return attr("src", std::move(v)); }
[[nodiscard]] inline Prop alt(std::string v) { return attr("alt", std::move(v)); }
// A controlled value: the field shows `v`; what the user types reaches the
// listeners, and the field shows what the program renders next.
[[nodiscard]] inline Prop value(std::string v) {
  Prop p = attr("value", std::move(v));
  p.controls = Element::controls_value;
  return p;
}
[[nodiscard]] inline Prop placeholder(std::string v) { return attr("placeholder", std::move(v)); }
[[nodiscard]] inline Prop role(std::string v) { return attr("role", std::move(v)); }
[[nodiscard]] inline Prop tabindex(std::string v) { return attr("tabindex", std::move(v)); }
// A controlled check box or radio button, like value().
[[nodiscard]] inline Prop checked(bool on) {
  Prop p = bool_attr("checked", on);
  p.controls = Element::controls_checked;
  return p;
}
[[nodiscard]] inline Prop disabled(bool on) { return bool_attr("disabled", on); }
[[nodiscard]] inline Prop selected(bool on) { return bool_attr("selected", on); }
[[nodiscard]] inline Prop readonly(bool on) { return bool_attr("readonly", on); }
[[nodiscard]] inline Prop autofocus(bool on) { return bool_attr("autofocus", on); }

// A listener. It runs long after the render that made it: capture by value
// (debug builds stop at a `[&]` capture of the render's locals or props).
template <class F>
  requires std::is_invocable_v<F&, Event&>
[[nodiscard]] Prop on(EventKind kind, F handler) {
  ui::detail::check_captures(handler, "a listener");
  return {Prop::Kind::listener, "", "", Listener{kind, Handler(std::move(handler))}};
}

// `deciding(on_wheel(...))`: the page waits for the listener, so it may
// prevent the default action or stop propagation (each event then costs a
// synchronous round trip). `passive(on_click(...))`: the page only reports
// the event and goes on.
[[nodiscard]] inline Prop deciding(Prop p) {
  p.listener.decides = true;
  return p;
}
[[nodiscard]] inline Prop passive(Prop p) {
  p.listener.decides = false;
  return p;
}

// On an element whose key listeners decide only on some keys: the page waits
// for them on those keys, or while Ctrl, Alt or Meta is held; any other key,
// a typed character above all, is only reported, so typing never waits for
// the program. Names as the page's KeyboardEvent.key gives them:
// `decided_keys("Enter Escape ArrowUp")`.
[[nodiscard]] inline Prop decided_keys(std::string names) {
  return attr(std::string(wire_name(PageAttribute::decided_keys)), std::move(names));
}

// On an element whose key listeners act on some keys alone: the page tells
// them of the keys it does not wait on (a passive listener's, or those a
// listener does not decide on) only when named here, so that a field that
// acts on Enter and Escape sends nothing for what is typed into it.
// `reported_keys("Enter Escape")`.
[[nodiscard]] inline Prop reported_keys(std::string names) {
  return attr(std::string(wire_name(PageAttribute::reported_keys)), std::move(names));
}

// On a text field or editable element: each key the page waits on (every key,
// or those of decided_keys and with Ctrl, Alt or Meta) carries its text as it
// was at the key (Event::data().field_text), so a key that acts on the text
// (Enter sends it) needs no second request to read it. The element's
// page script may say how its text reads (kestruneUi.textReader); else a
// field gives its value and any other element its text content.
[[nodiscard]] inline Prop key_text() { return attr(std::string(wire_name(PageAttribute::key_text)), ""); }

// On a button that opens a modal: on a CPU-drawn glass page the picture of
// the page behind is taken while the button is pressed, off the click's path.
[[nodiscard]] inline Prop opens_modal() {
  return attr(std::string(wire_name(PageAttribute::opens_modal)), "");
}

// Any DOM event by its name: `on_event("paste", f)` (e.text() is the
// clipboard's text), "beforeinput", "compositionend", "pointerdown",
// "submit"... The page waits for the listener, so it may prevent the
// default; wrap frequent ones in passive(). A name of a kind above gives that kind.
template <class F>
  requires std::is_invocable_v<F&, Event&>
[[nodiscard]] Prop on_event(std::string name, F handler) {
  const auto kind = event_kind(name);
  Prop p = on(kind.value_or(EventKind::other), std::move(handler));
  if (!kind) p.listener.name = std::move(name);
  return p;
}

#define KESTRUNE_UI_EVENT(name)                     \
  template <class F>                                \
  [[nodiscard]] Prop on_##name(F handler) {         \
    return on(EventKind::name, std::move(handler)); \
  }
KESTRUNE_UI_EVENT(click)
KESTRUNE_UI_EVENT(dblclick)
KESTRUNE_UI_EVENT(input)
KESTRUNE_UI_EVENT(change)
KESTRUNE_UI_EVENT(keydown)
KESTRUNE_UI_EVENT(keyup)
KESTRUNE_UI_EVENT(mousedown)
KESTRUNE_UI_EVENT(mouseup)
KESTRUNE_UI_EVENT(mousemove)
KESTRUNE_UI_EVENT(mouseenter)
KESTRUNE_UI_EVENT(mouseleave)
KESTRUNE_UI_EVENT(wheel)
KESTRUNE_UI_EVENT(contextmenu)
KESTRUNE_UI_EVENT(focus)
KESTRUNE_UI_EVENT(blur)
KESTRUNE_UI_EVENT(scroll)
KESTRUNE_UI_EVENT(dragstart)
KESTRUNE_UI_EVENT(dragenter)
KESTRUNE_UI_EVENT(dragover)
KESTRUNE_UI_EVENT(dragleave)
KESTRUNE_UI_EVENT(drop)
KESTRUNE_UI_EVENT(load)
KESTRUNE_UI_EVENT(error)
KESTRUNE_UI_EVENT(resize)
KESTRUNE_UI_EVENT(visibility)
KESTRUNE_UI_EVENT(mounted)
#undef KESTRUNE_UI_EVENT

// An element with any tag name.
[[nodiscard]] Element make_element(std::string tag, std::span<const Prop> props,
                                   std::vector<Element> children);
[[nodiscard]] inline Element make_element(std::string tag, std::initializer_list<Prop> props,
                                          std::vector<Element> children) {
  return make_element(std::move(tag), std::span<const Prop>(props.begin(), props.size()),
                      std::move(children));
}

template <class... C>
[[nodiscard]] Element el(std::string tag, std::initializer_list<Prop> props, C&&... children) {
  std::vector<Element> list;
  list.reserve(sizeof...(children));
  (ui::detail::add_child(list, std::forward<C>(children)), ...);
  return make_element(std::move(tag), props, std::move(list));
}

#define KESTRUNE_UI_TAG(fn, tag)                                                 \
  template <class... C>                                                          \
  [[nodiscard]] Element fn(std::initializer_list<Prop> props, C&&... children) { \
    return el(tag, props, std::forward<C>(children)...);                         \
  }                                                                              \
  template <class... C>                                                          \
  [[nodiscard]] Element fn(C&&... children) {                                    \
    return el(tag, {}, std::forward<C>(children)...);                            \
  }
KESTRUNE_UI_TAG(div, "div")
KESTRUNE_UI_TAG(span, "span")
KESTRUNE_UI_TAG(p, "p")
KESTRUNE_UI_TAG(a, "a")
KESTRUNE_UI_TAG(button, "button")
KESTRUNE_UI_TAG(input, "input")
KESTRUNE_UI_TAG(textarea, "textarea")
KESTRUNE_UI_TAG(select, "select")
KESTRUNE_UI_TAG(option, "option")
KESTRUNE_UI_TAG(label, "label")
KESTRUNE_UI_TAG(form, "form")
KESTRUNE_UI_TAG(img, "img")
KESTRUNE_UI_TAG(video, "video")
KESTRUNE_UI_TAG(audio, "audio")
KESTRUNE_UI_TAG(canvas, "canvas")
KESTRUNE_UI_TAG(ul, "ul")
KESTRUNE_UI_TAG(ol, "ol")
KESTRUNE_UI_TAG(li, "li")
KESTRUNE_UI_TAG(h1, "h1")
KESTRUNE_UI_TAG(h2, "h2")
KESTRUNE_UI_TAG(h3, "h3")
KESTRUNE_UI_TAG(h4, "h4")
KESTRUNE_UI_TAG(strong, "strong")
KESTRUNE_UI_TAG(em, "em")
KESTRUNE_UI_TAG(small, "small")
KESTRUNE_UI_TAG(code, "code")
KESTRUNE_UI_TAG(pre, "pre")
KESTRUNE_UI_TAG(br, "br")
KESTRUNE_UI_TAG(hr, "hr")
KESTRUNE_UI_TAG(section, "section")
KESTRUNE_UI_TAG(header, "header")
KESTRUNE_UI_TAG(footer, "footer")
KESTRUNE_UI_TAG(nav, "nav")
KESTRUNE_UI_TAG(main_, "main")
KESTRUNE_UI_TAG(aside, "aside")
KESTRUNE_UI_TAG(table, "table")
KESTRUNE_UI_TAG(tr, "tr")
KESTRUNE_UI_TAG(td, "td")
KESTRUNE_UI_TAG(th, "th")
// SVG (created in the SVG namespace)
KESTRUNE_UI_TAG(svg, "svg")
KESTRUNE_UI_TAG(g, "g")
KESTRUNE_UI_TAG(path, "path")
KESTRUNE_UI_TAG(circle, "circle")
KESTRUNE_UI_TAG(ellipse, "ellipse")
KESTRUNE_UI_TAG(line, "line")
KESTRUNE_UI_TAG(rect, "rect")
KESTRUNE_UI_TAG(polyline, "polyline")
KESTRUNE_UI_TAG(polygon, "polygon")
#undef KESTRUNE_UI_TAG

// fmt-formatted text: `textf("{} members", n)`.
template <class... A>
[[nodiscard]] Element textf(fmt::format_string<A...> f, A&&... args) {
  return ui::text(fmt::format(f, std::forward<A>(args)...));
}
using ui::fragment;
using ui::none;
using ui::text;
using ui::when;

}  // namespace kestrune::ui::html
