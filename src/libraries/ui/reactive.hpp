#pragma once
// Reactive values of the UI thread: signals, memos and effects in a
// generational arena owned by scopes.
//
//   ui::Signal<int> count = ui::create_signal(0);
//   count.get();            // tracked read: the running component/memo/effect re-runs on change
//   count.peek();           // untracked read
//   count.set(3);           // every write notifies
//   count.write()->x = 1;   // in-place mutation; notifies when the guard ends (never hold it across an
//   await)
//
// Handles are two words (slot, generation); copies share the value and
// compare equal exactly when they name the same slot. Only the thread that
// created the Runtime may touch them: elsewhere every call aborts with a
// message in debug builds, and throws in release ones.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace kestrune::ui {

class Runtime;
class Scope;

namespace detail {

struct SlotId {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;  // 0: never valid
  bool operator==(const SlotId&) const = default;
};

struct Stored {
  virtual ~Stored() = default;
};

template <class T>
struct StoredValue final : Stored {
  template <class... A>
  explicit StoredValue(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
};

// Something that re-runs when a value it read changes: a component render,
// a memo or an effect. Registered in the runtime's observer table so that a
// subscription never dangles: a stale (slot, epoch) pair is simply skipped.
class Observer {
 public:
  explicit Observer(Runtime& rt);
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  virtual ~Observer();

  // Called once per change of a value read during the current run.
  virtual void invalidate() = 0;

  // Starts a tracked run: earlier subscriptions lapse, the observer becomes
  // the current one until the returned guard ends.
  class Run {
   public:
    explicit Run(Observer& o);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run();

   private:
    Observer* previous_;
  };

  [[nodiscard]] Runtime& runtime() const { return *rt_; }
  [[nodiscard]] std::uint32_t index() const { return index_; }
  [[nodiscard]] std::uint32_t epoch() const { return epoch_; }

 private:
  Runtime* rt_;
  std::uint32_t index_;
  std::uint32_t epoch_ = 0;
};

[[noreturn]] void throw_stale_signal();

// The runtime of the calling thread for `use` ("signal read", ...). Off the
// UI thread a debug build aborts with `use` on stderr, since the exception
// would mostly end in a task or thread that nobody watches; release throws.
[[nodiscard]] Runtime& ui_runtime(const char* use);

}  // namespace detail

// The arena, the observer table and the queues of one UI thread. Exactly one
// per thread may be current; screens reach it implicitly.
class Runtime {
 public:
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // The runtime of the calling thread; throws std::logic_error off the UI thread.
  [[nodiscard]] static Runtime& current();
  [[nodiscard]] static Runtime* current_or_null();

  [[nodiscard]] Scope& root_scope() { return *root_; }
  [[nodiscard]] Scope& current_scope() { return *scope_; }
  // The UI task that was running when the current scope was entered. A task
  // spawns into its own owner's scope, unless its code entered another scope
  // since it resumed (a callback it calls runs in its creator's scope).
  [[nodiscard]] const void* scope_entered_in_task() const { return entered_in_task_; }

  // Called whenever something becomes dirty, so the host schedules a flush.
  void set_flush_requester(std::function<void()> request) { request_flush_ = std::move(request); }

  // Recomputes memos whose inputs changed (their subscribers are notified
  // only when the value differs).
  void flush_memos();
  // Runs queued effects in the order they were queued.
  void run_effects();
  // Memos and effects, round after round until nothing is queued, for a host
  // with nothing mounted yet: the program's own effects (its connections)
  // need no page and must not wait for one to load. False when work was
  // still queued after the last round; it is asked for again.
  bool settle();
  // Effects that keep writing what they read would otherwise loop for ever.
  static constexpr int kMaxFlushRounds = 64;
  [[nodiscard]] bool has_pending_work() const { return !memo_queue_.empty() || !effect_queue_.empty(); }

  // --- used by the reactive types, not by screens ---
  struct Subscriber {
    std::uint32_t observer;
    std::uint32_t epoch;
  };
  detail::SlotId allocate(std::unique_ptr<detail::Stored> value, Scope& owner);
  void release(detail::SlotId id);
  [[nodiscard]] detail::Stored& stored(detail::SlotId id);
  void track(detail::SlotId id);
  void notify(detail::SlotId id);
  void request_flush();
  // Queued work runs only while its observer still exists.
  void queue_memo(detail::Observer& memo, std::function<void()> recompute);
  void queue_effect(detail::Observer& effect, std::function<void()> run);
  [[nodiscard]] detail::Observer* current_observer() const { return observer_; }
  [[nodiscard]] bool is_live(detail::SlotId id) const {
    return id.generation != 0 && id.index < slots_.size() && slots_[id.index].generation == id.generation;
  }

  // No observer is subscribed by reads until the guard ends.
  class Untracked {
   public:
    explicit Untracked(Runtime& rt) : rt_(rt), saved_(std::exchange(rt.observer_, nullptr)) {}
    Untracked(const Untracked&) = delete;
    Untracked& operator=(const Untracked&) = delete;
    ~Untracked() { rt_.observer_ = saved_; }

   private:
    Runtime& rt_;
    detail::Observer* saved_;
  };

 private:
  friend class Scope;
  friend class detail::Observer;
  struct Slot {
    std::uint32_t generation = 1;
    std::unique_ptr<detail::Stored> value;
    std::vector<Subscriber> subscribers;
  };
  struct ObserverEntry {
    std::uint32_t generation = 1;
    detail::Observer* observer = nullptr;
  };
  struct Queued {
    std::uint32_t observer;
    std::uint32_t generation;
    std::function<void()> run;
  };

  void drop_lapsed(std::vector<Subscriber>& subs) const;

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::vector<ObserverEntry> observers_;
  std::vector<std::uint32_t> free_observers_;
  std::vector<Queued> memo_queue_;
  std::vector<Queued> effect_queue_;
  detail::Observer* observer_ = nullptr;
  Scope* scope_ = nullptr;
  const void* entered_in_task_ = nullptr;
  std::unique_ptr<Scope> root_;
  std::function<void()> request_flush_;
  Runtime* previous_current_ = nullptr;
};

// Owner of signals, memos, effects, cleanups and tasks. Ending a scope runs
// its cleanups (last registered first), then frees everything it owns; handles
// into it throw from then on.
class Scope {
 public:
  explicit Scope(Runtime& rt, Scope* parent = nullptr);
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope();

  // Makes this scope the one new reactive values belong to until the guard ends.
  class Enter {
   public:
    explicit Enter(Scope& s);
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;
    ~Enter();

   private:
    Scope* previous_;
    const void* previous_task_;
  };

  void on_cleanup(std::function<void()> fn) { cleanups_.push_back(std::move(fn)); }
  // Expires as the scope begins to end, for holders that must not enter it after.
  [[nodiscard]] std::weak_ptr<const void> life() const;
  // Keeps `object` alive as long as the scope (effects, memo state, tasks).
  void own(std::shared_ptr<void> object) { owned_.push_back(std::move(object)); }

  [[nodiscard]] Runtime& runtime() const { return *rt_; }
  [[nodiscard]] Scope* parent() const { return parent_; }

 private:
  friend class Runtime;
  Runtime* rt_;
  Scope* parent_;
  std::vector<detail::SlotId> slots_;
  std::vector<std::function<void()>> cleanups_;
  std::vector<std::shared_ptr<void>> owned_;
  mutable std::shared_ptr<const void> life_;  // made on the first life() call
};

namespace detail {

// A scope remembered by something that runs later (a callback): entered
// while it runs, so what it creates or spawns belongs there.
class ScopeHandle {
 public:
  ScopeHandle() = default;
  explicit ScopeHandle(Scope& s) : scope_(&s), life_(s.life()) {}
  // The current scope of the UI thread's runtime, or none without a runtime.
  [[nodiscard]] static ScopeHandle current();

  // Holds the scope entered; false (and nothing entered) once the scope has ended.
  class Enter {
   public:
    explicit Enter(const ScopeHandle& h);
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

   private:
    std::optional<Scope::Enter> enter_;
    bool ok_ = true;
  };

 private:
  Scope* scope_ = nullptr;
  std::weak_ptr<const void> life_;
};

}  // namespace detail

template <class T>
class Signal;

// Notifies the signal's subscribers when it ends.
template <class T>
class WriteGuard {
 public:
  WriteGuard(T& value, Runtime& rt, detail::SlotId id) : value_(&value), rt_(&rt), id_(id) {}
  WriteGuard(WriteGuard&& o) noexcept : value_(std::exchange(o.value_, nullptr)), rt_(o.rt_), id_(o.id_) {}
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard() {
    if (value_) rt_->notify(id_);
  }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_;
  Runtime* rt_;
  detail::SlotId id_;
};

template <class T>
class Signal {
 public:
  Signal() = default;  // names no value; every use throws

  // A new signal owned by `owner` (default: the current scope).
  explicit Signal(T initial)
      : Signal(detail::ui_runtime("signal creation").current_scope(), std::move(initial)) {}
  Signal(Scope& owner, T initial)
      : id_(owner.runtime().allocate(std::make_unique<detail::StoredValue<T>>(std::move(initial)), owner)) {}

  // Tracked reads.
  [[nodiscard]] const T& read() const {
    Runtime& rt = detail::ui_runtime("signal read");
    const T& v = value(rt);
    rt.track(id_);
    return v;
  }
  [[nodiscard]] T get() const { return read(); }
  [[nodiscard]] T operator()() const { return read(); }
  template <class F>
  decltype(auto) with(F&& f) const {
    return std::forward<F>(f)(read());
  }

  // Untracked read.
  [[nodiscard]] const T& peek() const { return value(detail::ui_runtime("signal peek")); }

  void set(T v) const {
    Runtime& rt = detail::ui_runtime("signal write");
    value(rt) = std::move(v);
    rt.notify(id_);
  }
  [[nodiscard]] WriteGuard<T> write() const {
    Runtime& rt = detail::ui_runtime("signal mutation");
    return WriteGuard<T>(value(rt), rt, id_);
  }
  template <class F>
  void update(F&& f) const {
    std::forward<F>(f)(*write());
  }

  [[nodiscard]] bool valid() const {
    Runtime* rt = Runtime::current_or_null();
    return rt && rt->is_live(id_);
  }

  bool operator==(const Signal&) const = default;

 private:
  T& value(Runtime& rt) const { return static_cast<detail::StoredValue<T>&>(rt.stored(id_)).value; }
  detail::SlotId id_;
};

template <class T>
[[nodiscard]] Signal<T> create_signal(T initial) {
  return Signal<T>(std::move(initial));
}

// Sets each signal to its type's empty value (false, 0, none, ""), in the
// order given: the state that a switch or the end of a gesture clears.
template <class... T>
void clear_signals(const Signal<T>&... signals) {
  (signals.set(T{}), ...);
}

namespace detail {

template <class T>
struct MemoState final : Stored, Observer {
  MemoState(Runtime& rt, std::function<T()> f) : Observer(rt), fn(std::move(f)) {}
  void invalidate() override {
    if (dirty) return;
    dirty = true;
    runtime().queue_memo(*this, [this] { refresh(); });
  }
  void refresh() {
    while (dirty) {
      dirty = false;
      std::optional<T> next;
      {
        Run run(*this);
        next.emplace(fn());
      }
      if (!value || !(*value == *next)) {
        const bool first = !value;
        value = std::move(next);
        if (!first) runtime().notify(self);
      }
    }
  }
  std::function<T()> fn;
  std::optional<T> value;
  bool dirty = true;
  SlotId self;
};

}  // namespace detail

// A derived value: recomputed when what it read changes; readers are
// notified only when the new value differs (==) from the old.
template <class T>
  requires std::equality_comparable<T>
class Memo {
 public:
  Memo() = default;
  explicit Memo(std::function<T()> fn) {
    Runtime& rt = Runtime::current();
    auto state = std::make_unique<detail::MemoState<T>>(rt, std::move(fn));
    auto* raw = state.get();
    id_ = rt.allocate(std::move(state), rt.current_scope());
    raw->self = id_;
    raw->refresh();
  }

  [[nodiscard]] const T& read() const {
    Runtime& rt = detail::ui_runtime("memo read");
    auto& s = state(rt);
    s.refresh();
    rt.track(id_);
    return *s.value;
  }
  [[nodiscard]] T get() const { return read(); }
  [[nodiscard]] T operator()() const { return read(); }
  [[nodiscard]] const T& peek() const {
    auto& s = state(detail::ui_runtime("memo peek"));
    s.refresh();
    return *s.value;
  }
  // Computes with `fn` from now on: the value is recomputed before its next
  // use and readers hear of it only if it differs.
  void replace(std::function<T()> fn) const {
    auto& s = state(detail::ui_runtime("memo replace"));
    s.fn = std::move(fn);
    s.invalidate();
  }
  bool operator==(const Memo&) const = default;

 private:
  detail::MemoState<T>& state(Runtime& rt) const {
    return static_cast<detail::MemoState<T>&>(rt.stored(id_));
  }
  detail::SlotId id_;
};

template <class F>
[[nodiscard]] auto create_memo(F&& f) {
  using T = std::invoke_result_t<F&>;
  return Memo<T>(std::function<T()>(std::forward<F>(f)));
}

// An effect owned by the current scope: `fn` runs once the current flush
// has rendered, and again after every change of a value it read.
// `replace` swaps the function that the next runs use.
class Effect {
 public:
  // What undoes a run: called before the next run and when the effect ends.
  using Cleanup = std::function<void()>;
  // Untracked effects run again only on rerun() (effects with dependencies).
  enum class Reads : std::uint8_t { tracked, untracked };

  Effect() = default;
  explicit Effect(std::function<void()> fn);
  Effect(Reads reads, std::function<Cleanup()> fn);
  void replace(std::function<void()> fn) const;
  void replace_body(std::function<Cleanup()> fn) const;
  // Queues one more run after the current flush has rendered.
  void rerun() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `f` without subscribing the current observer to what it reads.
template <class F>
decltype(auto) untrack(F&& f) {
  Runtime::Untracked guard(Runtime::current());
  return std::forward<F>(f)();
}

}  // namespace kestrune::ui
