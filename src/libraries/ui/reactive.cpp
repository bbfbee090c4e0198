/*
 * Runs the reactive graph of one UI thread. A read inside a tracked run subscribes that run's
 * observer to the slot; a write ends in `notify`, which invalidates the subscribers, and memos and
 * effects then queue themselves and ask the host for a flush. `settle` recomputes memos before
 * each round of effects. Handles and queue entries carry a generation and subscriptions an epoch,
 * so outdated ones can be told from current ones. Scopes own the values and decide when they end.
 */
#include "ui/reactive.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "rt/task.hpp"
#include "ui/log.hpp"

namespace kestrune::ui {

namespace {
thread_local Runtime* tl_current = nullptr;
}  // namespace

namespace detail {

void throw_stale_signal() {
  throw std::logic_error("ui: a reactive value was used after the scope that owned it ended");
}

namespace {
[[noreturn]] void off_ui_thread(const char* use) {
  const std::string message = fmt::format(
      "ui: {} off the UI thread: reactive values belong to the thread that created the ui::Runtime", use);
#ifndef NDEBUG
  logger.error("{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
#else
  throw std::logic_error(message);
#endif
}
}  // namespace

Runtime& ui_runtime(const char* use) {
  if (!tl_current) off_ui_thread(use);
  return *tl_current;
}

Observer::Observer(Runtime& rt) : rt_(&rt) {
  if (!rt.free_observers_.empty()) {
    index_ = rt.free_observers_.back();
    rt.free_observers_.pop_back();
  } else {
    index_ = static_cast<std::uint32_t>(rt.observers_.size());
    rt.observers_.emplace_back();
  }
  rt.observers_[index_].observer = this;
}

Observer::~Observer() {
  auto& entry = rt_->observers_[index_];
  entry.observer = nullptr;
  // Queue entries store index and generation, so raising it makes the flush loops skip work left
  // by this observer, even after a new one takes the index.
  ++entry.generation;
  rt_->free_observers_.push_back(index_);
  if (rt_->observer_ == this) rt_->observer_ = nullptr;
}

Observer::Run::Run(Observer& o) : previous_(o.rt_->observer_) {
  // An entry subscribed in run 4 stops matching when run 5 begins, so a value the new run does not
  // read no longer wakes the observer.
  ++o.epoch_;  // subscriptions of the previous run lapse
  o.rt_->observer_ = &o;
}

Observer::Run::~Run() {
  Runtime* rt = tl_current;
  if (rt) rt->observer_ = previous_;
}

}  // namespace detail

Runtime::Runtime() : previous_current_(tl_current) {
  tl_current = this;
  slots_.emplace_back();  // index 0 stays unused so a default handle never matches
  slots_[0].generation = 0;
  root_ = std::make_unique<Scope>(*this);
  scope_ = root_.get();
}

Runtime::~Runtime() {
  memo_queue_.clear();
  effect_queue_.clear();
  // This runtime must still be current here: cleanups in the root scope may use signals.
  root_.reset();
  tl_current = previous_current_;
}

Runtime& Runtime::current() {
  if (!tl_current) throw std::logic_error("ui: reactive values are used on the UI thread only");
  return *tl_current;
}

Runtime* Runtime::current_or_null() { return tl_current; }

detail::SlotId Runtime::allocate(std::unique_ptr<detail::Stored> value, Scope& owner) {
  std::uint32_t index;
  if (!free_slots_.empty()) {
    index = free_slots_.back();
    free_slots_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  slots_[index].value = std::move(value);
  // Slot 3 at generation 1 gives {3, 1}; release raises the slot to 2, so the next owner gets {3,
  // 2} and the old handle fails `is_live`.
  detail::SlotId id{index, slots_[index].generation};
  owner.slots_.push_back(id);
  return id;
}

void Runtime::release(detail::SlotId id) {
  if (!is_live(id)) return;
  Slot& slot = slots_[id.index];
  ++slot.generation;
  // Destroy after the slot is marked dead: a memo's destructor may look around.
  auto value = std::move(slot.value);
  slot.subscribers.clear();
  free_slots_.push_back(id.index);
  value.reset();
}

detail::Stored& Runtime::stored(detail::SlotId id) {
  if (!is_live(id)) detail::throw_stale_signal();
  return *slots_[id.index].value;
}

void Runtime::track(detail::SlotId id) {
  if (!observer_) return;
  auto& subs = slots_[id.index].subscribers;
  const Subscriber me{observer_->index(), observer_->epoch()};
  // Only the newest entry is compared: a loop reading one signal a hundred times adds one
  // subscriber, but reads interleaved with another observer's can add duplicates. Effects and
  // memos absorb those through their `queued` and `dirty` flags.
  if (!subs.empty() && subs.back().observer == me.observer && subs.back().epoch == me.epoch) return;
  // Subscriptions of earlier runs lapse lazily; sweep them when the list doubles.
  if (subs.size() >= 16 && (subs.size() & (subs.size() - 1)) == 0) drop_lapsed(subs);
  subs.push_back(me);
}

void Runtime::drop_lapsed(std::vector<Subscriber>& subs) const {
  std::size_t keep = 0;
  for (const Subscriber& s : subs) {
    const detail::Observer* o = observers_[s.observer].observer;
    if (o && o->epoch() == s.epoch) subs[keep++] = s;
  }
  subs.resize(keep);
}

void Runtime::notify(detail::SlotId id) {
#ifndef NDEBUG
  // A write guard carries its runtime: catch one that ends on another thread.
  if (this != tl_current) detail::off_ui_thread("signal mutation ending");
#endif
  if (!is_live(id)) return;
  auto& subs = slots_[id.index].subscribers;
  // After this sweep each entry left has a live observer, so the pointers collected below are
  // never null.
  drop_lapsed(subs);
  std::vector<detail::Observer*> targets;
  targets.reserve(subs.size());
  for (const Subscriber& s : subs) targets.push_back(observers_[s.observer].observer);
  // Invalidation only queues work, so no target disappears during this loop.
  for (detail::Observer* o : targets) o->invalidate();
}

void Runtime::request_flush() {
  if (request_flush_) request_flush_();
}

void Runtime::queue_memo(detail::Observer& memo, std::function<void()> recompute) {
  memo_queue_.push_back({memo.index(), observers_[memo.index()].generation, std::move(recompute)});
  request_flush();
}

void Runtime::queue_effect(detail::Observer& effect, std::function<void()> run) {
  effect_queue_.push_back({effect.index(), observers_[effect.index()].generation, std::move(run)});
  request_flush();
}

void Runtime::flush_memos() {
  // A memo whose value changed may queue the memos that read it, so with a signal feeding b and b
  // feeding c, the first pass runs b and the second c.
  while (!memo_queue_.empty()) {
    auto queue = std::move(memo_queue_);
    memo_queue_.clear();
    for (auto& q : queue)
      if (observers_[q.observer].generation == q.generation && observers_[q.observer].observer) q.run();
  }
}

void Runtime::run_effects() {
  // Takes one batch only: an effect queued by a running effect waits for the next call, after
  // memos have been recomputed.
  auto queue = std::move(effect_queue_);
  effect_queue_.clear();
  for (auto& q : queue) {
    if (observers_[q.observer].generation != q.generation || !observers_[q.observer].observer) continue;
    try {
      q.run();
    } catch (const std::exception& e) {
      logger.error("ui: effect failed: {}", e.what());
    }
  }
}

// An effect that reads a signal and then writes it queues itself again each round, so it hits the
// limit; its next run stays queued and the result is false.
bool Runtime::settle() {
  for (int round = 0; round < kMaxFlushRounds; ++round) {
    flush_memos();
    run_effects();
    if (!has_pending_work()) return true;
  }
  logger.error("ui: values kept changing for {} rounds; the rest waits for the next flush", kMaxFlushRounds);
  request_flush();
  return false;
}

Scope::Scope(Runtime& rt, Scope* parent) : rt_(&rt), parent_(parent) {}

std::weak_ptr<const void> Scope::life() const {
  if (!life_) life_ = std::make_shared<char>(0);
  return life_;
}

Scope::~Scope() {
  life_.reset();  // callbacks remembering this scope stop entering it
  for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) {
    try {
      (*it)();
    } catch (const std::exception& e) {
      logger.error("ui: cleanup failed: {}", e.what());
    }
  }
  cleanups_.clear();
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) it->reset();
  owned_.clear();
  // Slots go last, so cleanups and the destructors of owned objects can still reach the values,
  // and in reverse, so a memo goes before the signals created ahead of it.
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) rt_->release(*it);
  if (rt_->scope_ == this) rt_->scope_ = parent_ ? parent_ : rt_->root_.get();
}

Scope::Enter::Enter(Scope& s) : previous_(s.rt_->scope_), previous_task_(s.rt_->entered_in_task_) {
  s.rt_->scope_ = &s;
  s.rt_->entered_in_task_ = rt::detail::current_task();
}

Scope::Enter::~Enter() {
  if (!tl_current) return;
  tl_current->scope_ = previous_;
  tl_current->entered_in_task_ = previous_task_;
}

namespace detail {

ScopeHandle ScopeHandle::current() {
  Runtime* rt = tl_current;
  return rt ? ScopeHandle(rt->current_scope()) : ScopeHandle();
}

ScopeHandle::Enter::Enter(const ScopeHandle& h) {
  // A default handle enters nothing yet leaves `ok()` true; only a scope that has ended gives
  // false.
  if (!h.scope_) return;
  if (h.life_.expired()) {
    ok_ = false;
    return;
  }
  enter_.emplace(*h.scope_);
}

}  // namespace detail

// An effect is an observer whose invalidation queues one more run.
struct Effect::State final : detail::Observer {
  State(Runtime& rt, Reads r, std::function<Cleanup()> f)
      : Observer(rt), fn(std::move(f)), owner(&rt.current_scope()), reads(r) {}
  void invalidate() override {
    if (queued || ended) return;
    queued = true;
    runtime().queue_effect(*this, [this] { run(); });
  }
  void run() {
    // Cleared before the body runs, so a write to something the body has already read queues
    // another run instead of being swallowed by the flag.
    queued = false;
    if (ended) return;
    undo();
    Scope::Enter enter(*owner);  // what the effect creates or spawns is its owner's
    auto f = fn;                 // the effect may replace itself while running
    if (reads == Reads::tracked) {
      Run tracking(*this);
      cleanup = f();
    } else {
      Runtime::Untracked untracked(runtime());
      cleanup = f();
    }
  }
  void undo() {
    // Emptying the member first means a cleanup runs at most once, even if it throws.
    auto c = std::exchange(cleanup, nullptr);
    if (!c) return;
    try {
      Runtime::Untracked untracked(runtime());
      c();
    } catch (const std::exception& e) {
      logger.error("ui: effect cleanup failed: {}", e.what());
    }
  }
  std::function<Cleanup()> fn;
  Cleanup cleanup;
  Scope* owner;  // outlives the effect, which it owns
  Reads reads;
  bool queued = false;
  bool ended = false;
};

namespace {
std::function<Effect::Cleanup()> without_cleanup(std::function<void()> fn) {
  return [fn = std::move(fn)]() -> Effect::Cleanup {
    fn();
    return nullptr;
  };
}
}  // namespace

Effect::Effect(std::function<void()> fn) : Effect(Reads::tracked, without_cleanup(std::move(fn))) {}

Effect::Effect(Reads reads, std::function<Cleanup()> fn) {
  Runtime& rt = Runtime::current();
  state_ = std::make_shared<State>(rt, reads, std::move(fn));
  rt.current_scope().own(state_);
  // The last cleanup runs as the scope ends, while its values still live.
  rt.current_scope().on_cleanup([weak = std::weak_ptr<State>(state_)] {
    if (auto s = weak.lock()) {
      // Set before `undo`, so a cleanup that writes a signal this effect read cannot queue it
      // again.
      s->ended = true;
      s->undo();
    }
  });
  // Queues the first run rather than running the body here; `queued` merges further changes before
  // the flush into that same run.
  state_->invalidate();
}

void Effect::replace(std::function<void()> fn) const { replace_body(without_cleanup(std::move(fn))); }

void Effect::replace_body(std::function<Cleanup()> fn) const {
  // Queues nothing: the new body waits for the next run, and the old run's cleanup is still called
  // before it.
  if (state_) state_->fn = std::move(fn);
}

void Effect::rerun() const {
  if (state_) state_->invalidate();
}

}  // namespace kestrune::ui
