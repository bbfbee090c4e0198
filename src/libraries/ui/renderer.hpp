#pragma once
// Keeps a component tree mounted on a back-end: renders components whose
// values changed, turns the differences into DOM edits, routes page events to
// the listeners and runs effects after each render.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "ui/backend.hpp"
#include "ui/context.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::ui {

class Reconciler;

class Renderer {
 public:
  Renderer(Runtime& runtime, Backend& backend);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  // The renderer of the UI thread (the most recently created live one).
  [[nodiscard]] static Renderer& current();

  // Mounts `root` (usually component(App)) in place of what was mounted.
  void mount(Element root);
  void unmount();
  // The page was loaded anew (its web process ended): open page calls fail,
  // the page scripts run again and the page is built from the mounted tree,
  // whose components keep their state; mounted listeners fire again.
  void page_reloaded();

  // Renders dirty components, sends their edits, fires `mounted` listeners,
  // then runs effects; repeats while that made more work.
  void flush();
  // Inside flush(): its edits are not all made yet.
  [[nodiscard]] bool flushing() const { return flushing_; }

  // Runs the listener of `node` for the event's kind, if any; false when
  // there is none. Flags set by the listener stay on `event`.
  bool dispatch(NodeId node, Event& event);
  [[nodiscard]] bool has_listener(NodeId node, EventKind kind) const;

  // A context value for every component (what provide_context gives below
  // one); a later call replaces it and re-renders the components that read it.
  template <class T>
  void provide_root_context(T value) {
    if (auto existing = root_context(typeid(T)))
      static_cast<detail::ContextCell<T>*>(existing.get())->update(std::move(value));
    else
      provide_root(typeid(T),
                   std::make_shared<detail::ContextCell<T>>(runtime_->root_scope(), std::move(value)));
  }

  [[nodiscard]] const std::shared_ptr<PageCalls>& page_calls() const { return page_calls_; }
  [[nodiscard]] Runtime& runtime() const { return *runtime_; }

  struct Stats {
    std::size_t renders = 0;  // component renders
    std::size_t edits = 0;    // edits sent
  };
  [[nodiscard]] const Stats& stats() const { return stats_; }

  // --- used by the runtime's parts ---
  void schedule(ComponentInstance& component);
  [[nodiscard]] std::shared_ptr<void> root_context(std::type_index type) const;
  [[nodiscard]] ElementRef element_ref(NodeId node) const { return ElementRef(node, page_calls_); }
  void count_render() { ++stats_.renders; }
  // Listeners on kWindowNode or kDocumentNode, of components while they are
  // mounted; the page listens to what they need (see use_window_listener).
  [[nodiscard]] std::uint64_t add_page_listener(NodeId target, Listener listener,
                                                std::weak_ptr<ComponentInstance> owner);
  void replace_page_listener(std::uint64_t id, Listener listener);
  void remove_page_listener(std::uint64_t id);
  // Scripts that set the page up, run now and on every later page load
  // while they stay added (see use_page_script).
  [[nodiscard]] std::uint64_t add_page_script(std::string script);
  void remove_page_script(std::uint64_t id);

 private:
  void provide_root(std::type_index type, std::shared_ptr<void> value);
  void render_dirty();
  void send_edits();
  void fire_mounted();
  void announce_page_listeners_into(EditBatch& edits);
  void run_page_script(const std::string& script);
  struct PageListener {
    std::uint64_t id = 0;
    NodeId target = 0;
    Listener listener;
    std::weak_ptr<ComponentInstance> owner;
  };

  Runtime* runtime_;
  Backend* backend_;
  std::shared_ptr<PageCalls> page_calls_;
  std::unique_ptr<Reconciler> reconciler_;
  std::unique_ptr<Element> root_;
  std::vector<std::weak_ptr<ComponentInstance>> dirty_;  // an unmounted one simply expires
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> root_contexts_;
  Stats stats_;
  std::vector<PageListener> page_listeners_;
  std::uint64_t next_page_listener_ = 1;
  std::vector<std::pair<std::uint64_t, std::string>> page_scripts_;
  // What the page listens to on the window and document: (target, event) -> waits.
  std::vector<std::pair<std::pair<NodeId, std::string>, bool>> page_listening_;
  bool page_listeners_changed_ = false;
  // Listeners, by event kind and code, already named for deciding on an event the page did not wait for.
  std::set<std::pair<EventKind, std::type_index>> undecided_listeners_;
  bool flushing_ = false;
  Renderer* previous_current_ = nullptr;
};

}  // namespace kestrune::ui
