#include "ui/tasks.hpp"
#include "ui/log.hpp"

#include <unordered_map>
#include <unordered_set>

#include "rt/detail/sparse_table.hpp"
#include "ui/component_instance.hpp"

namespace kestrune::ui {

namespace {

// The tasks of one scope, cancelled when it ends (before its values are freed).
struct ScopeTasks {
  rt::Scope tasks;
  std::unordered_set<const void*> keys;  // each forgotten as its task ends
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
  if (auto* task = rt::detail::current_task(); task && rt.scope_entered_in_task() != task) {
    auto& map = owners().by_task;
    if (auto it = map.find(task); it != map.end() && it->second.first.lock().get() == task)
      return *it->second.second;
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
        if (auto t = o2.by_task.find(k); t != o2.by_task.end() && t->second.second == scope)
          o2.by_task.erase(t);
      tasks->tasks.cancel_all();
    });
  }
  return entry->tasks;
}

void remember_owner(Scope& owner, std::shared_ptr<rt::detail::TaskStateBase> task) {
  auto& o = owners();
  (void)task_scope(owner);
  const void* key = task.get();
  o.by_task[key] = {task, &owner};
  o.by_scope[&owner]->keys.insert(key);
  // Forgotten as the task ends, so a burst of short tasks leaves nothing behind.
  // The hook runs while the task is alive, so no other task can hold its address.
  const std::weak_ptr<rt::detail::TaskStateBase> weak = task;
  auto forget = [key, scope = &owner, weak] {
    auto& table = owners();
    auto it = table.by_task.find(key);
    if (it == table.by_task.end() || it->second.second != scope) return;
    if (it->second.first.owner_before(weak) || weak.owner_before(it->second.first)) return;
    table.by_task.erase(it);
    rt::detail::give_back_buckets(table.by_task);
    if (auto s = table.by_scope.find(scope); s != table.by_scope.end()) {
      s->second->keys.erase(key);
      rt::detail::give_back_buckets(s->second->keys);
    }
  };
  if (!task->add_end_hook(forget)) forget();
}

void log_task_failure(const char* what, const std::exception& e) {
  logger.error("ui: {} task failed: {}", what, e.what());
}

}  // namespace detail

}  // namespace kestrune::ui
