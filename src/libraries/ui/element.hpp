#pragma once
// The virtual element tree that components return. Build it with the
// functions of ui/html.hpp; the renderer turns differences between two trees
// into DOM edits.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/event.hpp"

namespace kestrune::ui {

class ComponentInstance;
struct Element;

// Every member has an initializer, so designated initializers may leave any
// out without a -Wextra warning (the same in every public record here).
struct Attribute {
  std::string name{};
  std::string value{};
  bool operator==(const Attribute&) const = default;
};

using Handler = std::function<void(Event&)>;

struct Listener {
  EventKind kind = EventKind::click;
  Handler handler{};
  // The page waits for this listener's prevent-default and stop-propagation.
  bool decides = event_waits_by_default(kind);
  std::string name{};  // the DOM event of an EventKind::other listener

  // The DOM event it listens to.
  [[nodiscard]] std::string_view dom_name() const {
    return kind == EventKind::other ? name : event_name(kind);
  }
  [[nodiscard]] bool hears(const Event& e) const {
    return kind == e.kind() && (kind != EventKind::other || name == e.name());
  }
};

// One call of a component with its props. Two calls are the same component
// when they name the same render function; equal props then skip the render.
class ComponentCall {
 public:
  virtual ~ComponentCall() = default;
  [[nodiscard]] virtual const void* identity() const = 0;
  [[nodiscard]] virtual bool same_props(const ComponentCall& other) const = 0;
  [[nodiscard]] virtual Element render() const = 0;
  // Where the props live, for the debug check of closures made by the render.
  struct Bytes {
    const void* data = nullptr;
    std::size_t size = 0;
  };
  [[nodiscard]] virtual Bytes props_bytes() const { return {}; }
};

struct Element {
  enum class Kind : std::uint8_t { empty, element, text, fragment, component };

  Kind kind = Kind::empty;
  bool has_key = false;
  bool svg = false;  // created in the SVG namespace
  std::string key;
  std::string tag;   // element
  std::string text;  // text
  std::vector<Attribute> attributes;
  std::shared_ptr<std::vector<Listener>> listeners;  // shared with the renderer's event table
  std::vector<Element> children;
  bool has_inner_html = false;
  std::string inner_html;
  // Form state the program controls (html::value, html::checked): after the
  // user edits the control, the page is brought back to what was rendered.
  enum Controls : std::uint8_t { controls_value = 1, controls_checked = 2 };
  std::uint8_t controls = 0;
  std::shared_ptr<const ComponentCall> component;

  // Set by the renderer while the element is mounted.
  NodeId node = 0;
  std::shared_ptr<ComponentInstance> instance;

  // A new key gives the element (and any component in it) fresh state.
  Element&& with_key(std::string k) && {
    key = std::move(k);
    has_key = true;
    return std::move(*this);
  }
};

// Nothing: renders no visible node (an empty text node keeps the place).
[[nodiscard]] inline Element none() { return {}; }

[[nodiscard]] inline Element text(std::string t) {
  Element e;
  e.kind = Element::Kind::text;
  e.text = std::move(t);
  return e;
}

[[nodiscard]] Element fragment(std::vector<Element> children);

template <class... C>
[[nodiscard]] Element fragment(C&&... children);

namespace detail {

template <class Props>
class ComponentCallOf final : public ComponentCall {
 public:
  using Fn = Element (*)(const Props&);
  ComponentCallOf(Fn fn, Props props) : fn_(fn), props_(std::move(props)) {}
  const void* identity() const override { return reinterpret_cast<const void*>(fn_); }
  bool same_props(const ComponentCall& other) const override {
    return props_ == static_cast<const ComponentCallOf&>(other).props_;
  }
  Element render() const override { return fn_(props_); }
  Bytes props_bytes() const override { return {&props_, sizeof(Props)}; }

 private:
  Fn fn_;
  Props props_;
};

class ComponentCallNoProps final : public ComponentCall {
 public:
  using Fn = Element (*)();
  explicit ComponentCallNoProps(Fn fn) : fn_(fn) {}
  const void* identity() const override { return reinterpret_cast<const void*>(fn_); }
  bool same_props(const ComponentCall&) const override { return true; }
  Element render() const override { return fn_(); }

 private:
  Fn fn_;
};

// Children given to a builder: elements, texts, lists (kept as one fragment,
// so a keyed list sits beside fixed siblings) and optional elements.
inline void add_child(std::vector<Element>& out, Element e) { out.push_back(std::move(e)); }
inline void add_child(std::vector<Element>& out, std::string s) { out.push_back(text(std::move(s))); }
inline void add_child(std::vector<Element>& out, const char* s) { out.push_back(text(s)); }
inline void add_child(std::vector<Element>& out, std::string_view s) { out.push_back(text(std::string(s))); }
inline void add_child(std::vector<Element>& out, std::vector<Element> list) {
  out.push_back(fragment(std::move(list)));
}
inline void add_child(std::vector<Element>& out, std::optional<Element> e) {
  out.push_back(e ? std::move(*e) : none());
}

}  // namespace detail

// A component call: `component(Switch, SwitchProps{...})`. Props need ==.
template <class Props>
[[nodiscard]] Element component(Element (*fn)(const Props&), Props props) {
  Element e;
  e.kind = Element::Kind::component;
  e.component = std::make_shared<detail::ComponentCallOf<Props>>(fn, std::move(props));
  return e;
}

[[nodiscard]] inline Element component(Element (*fn)()) {
  Element e;
  e.kind = Element::Kind::component;
  e.component = std::make_shared<detail::ComponentCallNoProps>(fn);
  return e;
}

template <class... C>
Element fragment(C&&... children) {
  std::vector<Element> list;
  list.reserve(sizeof...(children));
  (detail::add_child(list, std::forward<C>(children)), ...);
  return fragment(std::move(list));
}

inline Element fragment(std::vector<Element> children) {
  Element e;
  e.kind = Element::Kind::fragment;
  e.children = std::move(children);
  return e;
}

// `when(cond, [&] { return ...; })`: the element while `cond` holds, else none().
template <class F>
[[nodiscard]] Element when(bool cond, F&& make) {
  return cond ? Element(std::forward<F>(make)()) : none();
}

// A keyed list: one element per item, keyed by `key(item)` (a string or an
// integer), so rows keep their state and move instead of re-rendering.
//   ul(ui::keyed(members, [](const Member& m) { return m.id; },
//                [](const Member& m) { return ui::component(MemberRow, MemberRowProps{m}); }))
template <class Range, class Key, class Render>
[[nodiscard]] std::vector<Element> keyed(const Range& items, Key&& key, Render&& render) {
  std::vector<Element> out;
  for (const auto& item : items) {
    auto k = key(item);
    std::string name;
    if constexpr (std::is_integral_v<decltype(k)>)
      name = std::to_string(k);
    else
      name = std::string(std::move(k));
    out.push_back(Element(render(item)).with_key(std::move(name)));
  }
  return out;
}

}  // namespace kestrune::ui
