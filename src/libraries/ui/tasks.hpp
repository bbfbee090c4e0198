#pragma once
// UI tasks owned by components, and the hooks built on them.
//
//   ui::spawn(send_message(state, text));       // cancelled when the component unmounts
//   ui::spawn_root(connection(state, address)); // lives as long as the runtime
//
//   auto pins = ui::use_resource([=] { return load_pins(api, channel.get()); });   // a Task<Result<Pins>>
//   if (pins.pending()) ...; if (auto& v = pins.read()) show(*v);   // the last value stays while reloading
//   if (auto& e = pins.error()) notice(e->message());               // why the last load failed
//
// `spawn` belongs to the scope that is current: the rendering component, the
// component whose listener or effect is running, or the component of the task
// that spawns. Tasks run on the UI executor of rt::Runtime.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"
#include "rt/task.hpp"
#include "ui/hooks.hpp"
#include "ui/reactive.hpp"

namespace kestrune::ui {

namespace detail {
// The scope that owns tasks spawned now (see the top of this file).
[[nodiscard]] Scope& spawning_scope();
// The tasks of `owner`, cancelled when it ends (before its values are freed).
[[nodiscard]] rt::Scope& task_scope(Scope& owner);
// Lets tasks that `task` spawns join the same scope.
void remember_owner(Scope& owner, std::shared_ptr<rt::detail::TaskStateBase> task);
void log_task_failure(const char* what, const std::exception& e);
}  // namespace detail

// Starts `task` on the UI executor in the current component's scope.
template <class T>
void spawn(rt::Task<T> task) {
  Scope& owner = detail::spawning_scope();
  auto handle = rt::spawn(std::move(task));
  detail::remember_owner(owner, handle.state());
  detail::task_scope(owner).adopt(std::move(handle));
}

// Starts `task` in the root scope: it outlives every screen.
template <class T>
void spawn_root(rt::Task<T> task) {
  Scope& root = Runtime::current().root_scope();
  auto handle = rt::spawn(std::move(task));
  detail::remember_owner(root, handle.state());
  detail::task_scope(root).adopt(std::move(handle));
}

// Spawns the task made by `make()` once, on the first render.
template <class F>
void use_future(F&& make) {
  use_hook([&] {
    ui::spawn(std::forward<F>(make)());
    return true;
  });
}

enum class ResourceState : std::uint8_t { pending, ready, failed };

// An asynchronous value: `make()` builds a task, reading signals as it does
// (tracked); whenever they change the old task is dropped and a new one
// starts, while the last value stays readable until the new one arrives.
// A restart uses the closure of the latest render; a new prop alone does
// not restart the load (read it from a signal, or call restart()).
// A task giving Result<T> makes a Resource<T>: its error, or an exception
// the task threw, is the resource's error until a later load succeeds.
template <class T>
class Resource {
 public:
  Resource() = default;
  Resource(Signal<std::optional<T>> value, Signal<bool> pending, Signal<std::optional<Error>> error,
           Signal<unsigned> restarts)
      : value_(value), pending_(pending), error_(error), restarts_(restarts) {}

  // The last value loaded: kept while a new load runs and after one fails.
  [[nodiscard]] const std::optional<T>& read() const { return value_.read(); }
  [[nodiscard]] std::optional<T> value() const { return value_.get(); }
  [[nodiscard]] bool pending() const { return pending_.get(); }
  // Why the last load failed; empty once one succeeds.
  [[nodiscard]] const std::optional<Error>& error() const { return error_.read(); }
  [[nodiscard]] ResourceState state() const {
    if (pending()) return ResourceState::pending;
    return error() ? ResourceState::failed : ResourceState::ready;
  }
  // Runs the task again with the same inputs.
  void restart() const { restarts_.set(restarts_.peek() + 1); }

  bool operator==(const Resource&) const = default;

 private:
  Signal<std::optional<T>> value_;
  Signal<bool> pending_;
  Signal<std::optional<Error>> error_;
  Signal<unsigned> restarts_;
};

namespace detail {

template <class T>
struct ResultValue {
  using type = T;
};
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

template <class R, class T>
rt::Task<void> deliver(rt::Task<R> task, Signal<std::optional<T>> value, Signal<bool> pending,
                       Signal<std::optional<Error>> error) {
  std::optional<Error> failure;
  try {
    R r = co_await std::move(task);
    if constexpr (std::is_same_v<R, T>) {
      value.set(std::move(r));
    } else if (r) {
      value.set(std::move(*r));
    } else {
      failure = std::move(r).error();
    }
  } catch (const std::exception& e) {
    log_task_failure("resource", e);
    failure = Error(e.what());
  }
  if (failure || error.peek()) error.set(std::move(failure));
  pending.set(false);
}

}  // namespace detail

template <class F>
[[nodiscard]] auto use_resource(F&& make) {
  using TaskT = std::invoke_result_t<F&>;
  using R = typename TaskT::value_type;
  using T = typename detail::ResultValue<R>::type;
  detail::check_captures(make, "a resource");
  struct State {
    Resource<T> resource;
    Signal<std::optional<T>> value;
    Signal<bool> pending;
    Signal<std::optional<Error>> error;
    Signal<unsigned> restarts;
    std::shared_ptr<rt::JoinHandle<void>> running;
    // The closure of the latest render, so a restart never uses stale props.
    std::shared_ptr<std::function<TaskT()>> make;
  };
  bool first = false;
  State& s = use_hook([&] {
    first = true;
    State st{{},
             Signal<std::optional<T>>(std::nullopt),
             Signal<bool>(true),
             Signal<std::optional<Error>>(std::nullopt),
             Signal<unsigned>(0u),
             std::make_shared<rt::JoinHandle<void>>(),
             std::make_shared<std::function<TaskT()>>(make)};
    st.resource = Resource<T>(st.value, st.pending, st.error, st.restarts);
    return st;
  });
  if (!first) {
    *s.make = std::forward<F>(make);
  } else {
    Scope& owner = detail::rendering_component("use_resource").scope();
    owner.on_cleanup([running = s.running] { running->cancel(); });
    Effect([make = s.make, value = s.value, pending = s.pending, error = s.error, restarts = s.restarts,
            running = s.running] {
      (void)restarts.get();
      TaskT task = (*make)();
      untrack([&] {
        pending.set(true);
        // Dropping the previous handle cancels the load it was waiting for.
        *running = rt::spawn(detail::deliver<R, T>(std::move(task), value, pending, error));
        detail::remember_owner(Runtime::current().current_scope(), running->state());
      });
    });
  }
  return s.resource;
}

}  // namespace kestrune::ui
