#pragma once
// Hooks: per-component state, called during a component's render in the
// same order on every render (a change of order throws).
//
//   ui::Element Counter(const CounterProps& p) {
//     auto count = ui::use_signal([] { return 0; });
//     ui::use_effect([=] { log(count.get()); });           // after render; again when count changes
//     auto on_click = ui::use_callback([=] { count.set(count.peek() + 1); });
//     return html::button({html::on_click([=](ui::Event&) { on_click(); })}, std::to_string(count.get()));
//   }

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "ui/callback.hpp"
#include "ui/capture_check.hpp"
#include "ui/component_instance.hpp"
#include "ui/context.hpp"
#include "ui/reactive.hpp"

namespace kestrune::ui {

namespace detail {
[[nodiscard]] ComponentInstance& rendering_component(const char* hook);

template <class F>
struct CallbackOf;
template <class... A>
struct CallbackOf<std::function<void(A...)>> {
  using type = Callback<A...>;
};
}  // namespace detail

// A value made by `init` on the first render and kept for the component's life.
template <class Init>
auto& use_hook(Init&& init) {
  using T = std::decay_t<std::invoke_result_t<Init&>>;
  return detail::rendering_component("use_hook").next_hook<T>(std::forward<Init>(init));
}

// Local state: a signal owned by the component, made from `init()` on the first render.
template <class Init>
  requires std::is_invocable_v<Init&>
[[nodiscard]] auto use_signal(Init&& init) {
  using T = std::decay_t<std::invoke_result_t<Init&>>;
  return use_hook([&] { return Signal<T>(std::forward<Init>(init)()); });
}

// The same from a value (`use_signal(0)`, `use_signal(ui::ElementRef{})`); the
// value given on later renders is ignored, so pass a lambda where making it costs.
template <class T>
  requires(!std::is_invocable_v<T&>)
[[nodiscard]] auto use_signal(T&& value) {
  return use_hook([&] { return Signal<std::decay_t<T>>(std::forward<T>(value)); });
}

// A memo owned by the component. Like an effect it uses the closure of the
// latest render, so props it captured are never stale: it recomputes when a
// value it read changes and after each render of its component, and readers
// are told only when the value differs.
template <class F>
[[nodiscard]] auto use_memo(F&& fn) {
  using T = std::invoke_result_t<F&>;
  detail::check_captures(fn, "a memo");
  bool first = false;
  auto& memo = use_hook([&] {
    first = true;
    return create_memo(fn);
  });
  if (!first) memo.replace(std::function<T()>(std::forward<F>(fn)));
  return memo;
}

namespace detail {
// An effect's body: `fn` may return nothing or what undoes its run.
template <class F>
std::function<Effect::Cleanup()> effect_body(F fn) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>)
    return [fn = std::move(fn)]() mutable -> Effect::Cleanup {
      fn();
      return nullptr;
    };
  else
    return [fn = std::move(fn)]() mutable -> Effect::Cleanup { return Effect::Cleanup(fn()); };
}
}  // namespace detail

// An effect: runs after the render that mounted it and again when a value it
// read changes; every run uses the closure of the latest render. `fn` may
// return a cleanup, called before the next run and when the component unmounts.
template <class F>
void use_effect(F&& fn) {
  detail::check_captures(fn, "an effect");
  bool first = false;
  Effect& e = use_hook([&] {
    first = true;
    return Effect(Effect::Reads::tracked, detail::effect_body(fn));
  });
  if (!first) e.replace_body(detail::effect_body(std::forward<F>(fn)));
}

// An effect with dependencies: runs after the render that mounted it and
// after every render whose `deps` differ (==) from those of its last run,
// with that render's closure. What it reads is not tracked; props it
// captured belong in `deps` (`use_effect([=] { ... }, p.selected)`).
template <class F, class... Deps>
  requires(sizeof...(Deps) > 0)
void use_effect(F&& fn, Deps&&... deps) {
  detail::check_captures(fn, "an effect");
  using Tuple = std::tuple<std::decay_t<Deps>...>;
  struct State {
    Effect effect;
    Tuple deps;
  };
  bool first = false;
  State& s = use_hook([&] {
    first = true;
    return State{Effect(Effect::Reads::untracked, detail::effect_body(fn)), Tuple(deps...)};
  });
  if (first) return;
  Tuple next(std::forward<Deps>(deps)...);
  if (next == s.deps) return;
  s.deps = std::move(next);
  s.effect.replace_body(detail::effect_body(std::forward<F>(fn)));
  s.effect.rerun();
}

// A handler with one identity for the component's life that always calls
// the closure of the latest render. `F` must return void.
template <class F>
[[nodiscard]] auto use_callback(F&& fn) {
  using Fn = decltype(std::function{fn});
  using Cb = typename detail::CallbackOf<Fn>::type;
  bool first = false;
  Cb& cb = use_hook([&] {
    first = true;
    return Cb(fn);
  });
  if (!first) cb.replace(std::forward<F>(fn));
  return cb;
}

// Runs `fn` when the component unmounts (registered on the first render only).
template <class F>
void use_drop(F&& fn) {
  use_hook([&] {
    detail::rendering_component("use_drop").scope().on_cleanup(std::function<void()>(std::forward<F>(fn)));
    return true;
  });
}

// Makes `value` visible to every component below this one (use_context).
// A later render may give a new value: the components that read the old one
// render again (unless the two compare equal).
template <class T>
T& provide_context(T value) {
  ComponentInstance& self = detail::rendering_component("provide_context");
  bool first = false;
  auto& cell = use_hook([&] {
    first = true;
    return std::make_shared<detail::ContextCell<T>>(self.scope(), value);
  });
  if (!first) cell->update(std::move(value));
  self.provide(typeid(T), cell);
  return cell->value;
}

// The nearest value of type T provided above (or by Renderer::provide_root_context).
template <class T>
[[nodiscard]] std::optional<T> try_use_context() {
  auto found = detail::rendering_component("use_context").find_context(typeid(T));
  if (!found) return std::nullopt;
  return static_cast<const detail::ContextCell<T>*>(found.get())->read();
}

template <class T>
[[nodiscard]] T use_context() {
  auto v = try_use_context<T>();
  if (!v) throw std::logic_error(std::string("ui: no context of type ") + typeid(T).name() + " is provided");
  return *std::move(v);
}

}  // namespace kestrune::ui
