#pragma once
// Waiting on several things at once. Each awaitable (a Task, a JoinHandle,
// rx.recv(), rt::sleep(d), an Asio operation with rt::use_task) runs as a
// child task on the awaiting task's executor; children never outlive the
// combinator: when it ends (or is cancelled) the ones still running are
// cancelled and gone before it returns.
//
//   auto first = co_await rt::select(rx.recv(), rt::sleep(30s));
//   if (first.index() == 1) ...timed out...
//
// Only one branch wins, and a queue's branch that loses has taken nothing:
// branches claim the win, and a queue wait (anything with until_ready() and
// take_ready(), such as rx.recv() or a websocket's next()) takes its value
// only after its claim succeeded, so with both ready at once the value stays
// in the queue for the next wait. Any other awaitable has done its work when
// it claims; if it loses, its result is dropped with it.
//   auto r = co_await rt::timeout(10s, fetch());   // Result<...>, "deadline has elapsed"
//   std::vector<int> all = co_await rt::join_all(std::move(tasks));

#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"

namespace kestrune::rt {

namespace detail {

template <class A>
decltype(auto) awaiter_of(A&& a) {
  if constexpr (requires { std::forward<A>(a).operator co_await(); })
    return std::forward<A>(a).operator co_await();
  else
    return std::forward<A>(a);
}
template <class A>
using await_result_t = decltype(awaiter_of(std::declval<A>()).await_resume());
// What a combinator reports for an awaitable: its value, or std::monostate for void.
template <class A>
using value_t = std::conditional_t<std::is_void_v<await_result_t<A>>, std::monostate, await_result_t<A>>;

template <class A>
Task<value_t<A>> as_value_task(A awaitable) {
  if constexpr (std::is_void_v<await_result_t<A>>) {
    co_await std::move(awaitable);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(awaitable);
  }
}

// A wait that can tell it is ready before it takes anything.
template <class A>
concept TwoPhase = requires(A& a) {
  a.until_ready();
  a.take_ready();
};

// Which branch of a select won: the first to claim it.
class Claim {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  bool take(std::size_t branch) {
    std::size_t none = kNone;
    return winner_.compare_exchange_strong(none, branch);
  }
  [[nodiscard]] std::size_t winner() const { return winner_.load(); }

 private:
  std::atomic<std::size_t> winner_{kNone};
};

// One branch of a select: it ends only after claiming, except an ordinary
// awaitable that finished after another branch claimed.
template <class A>
Task<value_t<A>> branch_task(A awaitable, std::shared_ptr<Claim> claim, std::size_t branch) {
  if constexpr (TwoPhase<A>) {
    co_await awaitable.until_ready();
    // Lost: nothing taken; the select cancels this branch.
    if (!claim->take(branch)) co_await never();
    co_return awaitable.take_ready();
  } else {
    std::optional<value_t<A>> value;
    try {
      value.emplace(co_await as_value_task(std::move(awaitable)));
    } catch (...) {
      claim->take(branch);
      throw;
    }
    claim->take(branch);
    co_return std::move(*value);
  }
}

// Set by the children of a combinator when they end; one task waits on it.
class Event final : public Wakeable {
 public:
  void wake() override {
    Waker waiter;
    {
      std::lock_guard lock(mutex_);
      set_ = true;
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->wake();
  }

  class Awaiter {
   public:
    explicit Awaiter(Event& e) : e_(e) {}
    ~Awaiter() {
      Waker dropped;
      std::lock_guard lock(e_.mutex_);
      dropped = std::move(e_.waiter_);
    }
    bool await_ready() { return e_.consume(); }
    bool await_suspend(std::coroutine_handle<> h) {
      Waker waker = suspend_current(h);
      std::lock_guard lock(e_.mutex_);
      if (std::exchange(e_.set_, false)) return false;
      e_.waiter_ = std::move(waker);
      return true;
    }
    void await_resume() { e_.consume(); }

   private:
    Event& e_;
  };
  Awaiter wait() { return Awaiter(*this); }

 private:
  bool consume() {
    std::lock_guard lock(mutex_);
    return std::exchange(set_, false);
  }
  std::mutex mutex_;
  bool set_ = false;
  Waker waiter_;
};

// Cancels the children still running when the combinator is done with them.
class ChildGuard {
 public:
  explicit ChildGuard(std::vector<TaskStateBase*> children) : children_(std::move(children)) {}
  ~ChildGuard() {
    for (auto* c : children_) c->cancel_and_wait();
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  std::vector<TaskStateBase*> children_;
};

inline std::size_t next_rotation() {
  static std::atomic<std::size_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

inline void start_children(const std::vector<TaskStateBase*>& children, const std::shared_ptr<Event>& event,
                           std::size_t offset) {
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto* child = children[(offset + i) % children.size()];
    child->set_joiner(event);
    child->start();
  }
}

template <class Variant, class States, std::size_t... I>
Variant take_winner(States& states, std::size_t winner, std::index_sequence<I...>) {
  std::optional<Variant> out;
  ((I == winner ? (out.emplace(std::in_place_index<I>, std::get<I>(states)->take()), 0) : 0), ...);
  return std::move(*out);
}

// Biased: children start in argument order, and an earlier one that finished
// beside the claimed winner is preferred (timeout prefers the operation to its
// deadline; a queue wait only finishes as the winner, so none is dropped);
// otherwise the start order rotates so no argument wins every tie.
template <bool Biased, class... V>
Task<std::variant<V...>> select_tasks(std::shared_ptr<Claim> claim, Task<V>... tasks) {
  constexpr std::size_t n = sizeof...(V);
  auto executor = current_executor();
  auto event = std::make_shared<Event>();
  std::tuple<std::shared_ptr<TaskState<V>>...> states{
      std::make_shared<TaskState<V>>(executor, std::move(tasks))...};
  std::vector<TaskStateBase*> children =
      std::apply([](auto&... s) { return std::vector<TaskStateBase*>{s.get()...}; }, states);
  ChildGuard guard(children);
  start_children(children, event, Biased ? 0 : next_rotation() % n);
  for (;;) {
    std::size_t winner = claim->winner();
    if (winner != Claim::kNone) {
      if constexpr (Biased) {
        for (std::size_t i = 0; i < winner; ++i) {
          if (children[i]->ended()) {
            winner = i;
            break;
          }
        }
      }
      if (children[winner]->ended())
        co_return take_winner<std::variant<V...>>(states, winner, std::index_sequence_for<V...>{});
    }
    co_await event->wait();
  }
}

template <bool Biased, class... A, std::size_t... I>
Task<std::variant<value_t<A>...>> select_branches(std::index_sequence<I...>, A... awaitables) {
  auto claim = std::make_shared<Claim>();
  return select_tasks<Biased>(claim, branch_task(std::move(awaitables), claim, I)...);
}

template <class R>
struct TimeoutResult {
  using type = Result<R>;
};
template <class U>
struct TimeoutResult<std::expected<U, Error>> {
  using type = std::expected<U, Error>;
};

template <class R, class A>
Task<typename TimeoutResult<R>::type> timeout_task(A operation, Duration d) {
  auto first = co_await select_branches<true>(std::index_sequence<0, 1>{}, std::move(operation), sleep(d));
  if (first.index() == 1) co_return fail(Error::timed_out("deadline has elapsed"));
  if constexpr (std::is_void_v<R>) {
    co_return Result<void>();
  } else {
    co_return std::get<0>(std::move(first));
  }
}

}  // namespace detail

// The first of two or more awaitables to finish: the variant's index says
// which, holding its value (std::monostate for void). The others are
// cancelled. An exception from the first to finish is rethrown.
template <class... A>
  requires(sizeof...(A) >= 2)
Task<std::variant<detail::value_t<std::decay_t<A>>...>> select(A&&... awaitables) {
  return detail::select_branches<false>(std::index_sequence_for<A...>{},
                                        std::decay_t<A>(std::forward<A>(awaitables))...);
}

// The awaitable's value, or the timed_out error "deadline has elapsed" when `d` passes
// first on the installed clock (the operation is then cancelled). An
// operation that already gives a Result<U> gives it unchanged.
template <class A>
auto timeout(Duration d, A&& awaitable) {
  using R = detail::await_result_t<std::decay_t<A>>;
  return detail::timeout_task<R>(std::decay_t<A>(std::forward<A>(awaitable)), d);
}

// Runs every task at once and gives all their values in order. The first
// exception cancels the rest and is rethrown.
template <class T>
Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> join_all(std::vector<Task<T>> tasks) {
  auto executor = detail::current_executor();
  auto event = std::make_shared<detail::Event>();
  std::vector<std::shared_ptr<detail::TaskState<T>>> states;
  std::vector<detail::TaskStateBase*> children;
  for (auto& t : tasks) {
    states.push_back(std::make_shared<detail::TaskState<T>>(executor, std::move(t)));
    children.push_back(states.back().get());
  }
  detail::ChildGuard guard(children);
  detail::start_children(children, event, 0);

  using Slot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::vector<std::optional<Slot>> results(states.size());
  std::size_t collected = 0;
  while (collected < states.size()) {
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (results[i] || !states[i]->ended()) continue;
      if constexpr (std::is_void_v<T>) {
        states[i]->take();
        results[i].emplace();
      } else {
        results[i].emplace(states[i]->take());
      }
      ++collected;
    }
    if (collected < states.size()) co_await event->wait();
  }
  if constexpr (!std::is_void_v<T>) {
    std::vector<T> values;
    values.reserve(results.size());
    for (auto& r : results) values.push_back(std::move(*r));
    co_return values;
  }
}

}  // namespace kestrune::rt
