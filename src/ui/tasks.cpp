#include "ui/tasks.hpp"

#include <algorithm>
#include <unordered_map>

#include "ui/component_instance.hpp"

namespace kestrune::ui {

namespace {

const log::Logger logger("ui");

// The tasks of one scope, cancelled when it ends (before its values are freed).
struct ScopeTasks {
  rt::Scope tasks;
  std::vector<const void*> keys;
  std::size_t prune_at = 16;  // keys are swept for ended tasks only when they double, not on every spawn
};

// Which scope a running task belongs to, so that it spawns into the same one.
struct TaskOwners {
  std::unordered_map<const void*, std::pair<std::weak_ptr<rt::detail::TaskStateBase>, Scope*>> by_task;
  std::unordered_map<Scope*, std::shared_ptr<ScopeTasks>> by_scope;
};

TaskOwners& owners() {
  static thread_local TaskOwners o;
  return o;
}

}  // namespace

namespace detail {

Scope& spawning_scope() {
  Runtime& rt = Runtime::current();
  if (auto* task = rt::detail::current_task()) {
    auto& map = owners().by_task;
    if (auto it = map.find(task); it != map.end() && it->second.first.lock().get() == task) return *it->second.second;
  }
  return rt.current_scope();
}

rt::Scope& task_scope(Scope& owner) {
  auto& o = owners();
  auto& entry = o.by_scope[&owner];
  if (!entry) {
    entry = std::make_shared<ScopeTasks>();
    owner.on_cleanup([scope = &owner] {
      auto& o2 = owners();
      auto it = o2.by_scope.find(scope);
      if (it == o2.by_scope.end()) return;
      auto tasks = std::move(it->second);
      o2.by_scope.erase(it);
      // A key may since name another scope's task at a reused address.
      for (const void* k : tasks->keys)
        if (auto t = o2.by_task.find(k); t != o2.by_task.end() && t->second.second == scope) o2.by_task.erase(t);
      tasks->tasks.cancel_all();
    });
  }
  return entry->tasks;
}

void remember_owner(Scope& owner, std::shared_ptr<rt::detail::TaskStateBase> task) {
  auto& o = owners();
  (void)task_scope(owner);
  auto& entry = o.by_scope[&owner];
  // Forget tasks that have ended so the table stays small; sweeping on every
  // spawn would make a burst of many short tasks quadratic.
  if (entry->keys.size() >= entry->prune_at) {
    std::erase_if(entry->keys, [&](const void* k) {
      auto it = o.by_task.find(k);
      if (it == o.by_task.end() || it->second.second != &owner) return true;  // address reused elsewhere
      if (!it->second.first.expired()) return false;
      o.by_task.erase(it);
      return true;
    });
    entry->prune_at = std::max<std::size_t>(16, entry->keys.size() * 2);
  }
  const void* key = task.get();
  o.by_task[key] = {task, &owner};
  entry->keys.push_back(key);
}

void log_task_failure(const char* what, const std::exception& e) { logger.error("ui: {} task failed: {}", what, e.what()); }

}  // namespace detail

}  // namespace kestrune::ui
