/*
 * Keeps a mounted element tree and the page in step. Changed components collect in dirty_ through
 * schedule, which asks the backend for a flush; flush then renders them, sends the edits and runs
 * effects, round after round, until no work is left or the round limit is reached. Page events
 * enter through dispatch, which runs the handlers of one node in the scope of the component that
 * owns them. The reconciler does the tree work and gathers the edits.
 */
#include "ui/renderer.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "ui/log.hpp"
#include "ui/component_instance.hpp"
#include "ui/reconciler.hpp"

namespace kestrune::ui {

namespace {
thread_local Renderer* tl_renderer = nullptr;
// Effects that keep writing what they read would otherwise loop for ever.
constexpr int kMaxFlushRounds = 64;
}  // namespace

Renderer::Renderer(Runtime& runtime, Backend& backend)
    : runtime_(&runtime),
      backend_(&backend),
      page_calls_(std::make_shared<PageCalls>(backend)),
      reconciler_(std::make_unique<Reconciler>(*this)),
      previous_current_(tl_renderer) {
  // Renderers on one thread nest: the newest is current, and its destructor puts back the one
  // before it.
  tl_renderer = this;
  runtime_->set_flush_requester([this] { backend_->request_flush(); });
}

Renderer::~Renderer() {
  // The tree goes first, while the reconciler and the flush requester are still in place. Unlike
  // in unmount, the edits of this removal are not sent.
  if (root_) {
    reconciler_->remove(*root_);
    root_.reset();
  }
  page_calls_->fail_all("the page is gone");
  runtime_->set_flush_requester(nullptr);
  if (tl_renderer == this) tl_renderer = previous_current_;
}

Renderer& Renderer::current() {
  if (!tl_renderer) throw std::logic_error("ui: no renderer runs on this thread");
  return *tl_renderer;
}

void Renderer::mount(Element root) {
  unmount();
  root_ = std::make_unique<Element>(std::move(root));
  reconciler_->create(*root_, nullptr);
  reconciler_->append_to(kRootNode, *root_);
  flush();
}

void Renderer::unmount() {
  if (!root_) return;
  reconciler_->remove(*root_);
  root_.reset();
  send_edits();
}

void Renderer::schedule(ComponentInstance& component) {
  // A component already marked is waiting for its render, so further changes until then add no
  // second entry.
  if (component.dirty) return;
  component.dirty = true;
  // A weak reference, because the component may be destroyed before the flush; render_dirty then
  // skips it.
  dirty_.push_back(component.weak_from_this());
  backend_->request_flush();
}

void Renderer::render_dirty() {
  // Rendering may schedule more components. They land in dirty_ and form the next batch.
  while (!dirty_.empty()) {
    // Parents first: their render may re-render (or remove) a dirty child.
    auto batch = std::move(dirty_);
    // The content of a moved-from vector is unspecified, so it is emptied before renders add to
    // it.
    dirty_.clear();
    std::vector<std::shared_ptr<ComponentInstance>> live;
    // The strong references keep every component of the batch alive, even if a parent's render
    // drops one, so its flags can still be read below.
    live.reserve(batch.size());
    for (auto& w : batch)
      if (auto c = w.lock()) live.push_back(std::move(c));
    std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a->depth() < b->depth(); });
    for (auto& c : live)
      if (c->dirty && c->mounted) reconciler_->rerender(*c);
  }
}

void Renderer::send_edits() {
  EditBatch edits = reconciler_->take_edits();
  if (edits.empty()) return;
  stats_.edits += edits.size();
  backend_->apply(edits);
}

void Renderer::fire_mounted() {
  for (NodeId node : reconciler_->take_mounted()) {
    Event event(EventKind::mounted, {}, element_ref(node));
    dispatch(node, event);
  }
}

void Renderer::flush() {
  // A nested call, say from an effect, returns at once; the running loop looks for new work at the
  // end of its round.
  if (flushing_) return;
  flushing_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{flushing_};
  for (int round = 0; round < kMaxFlushRounds; ++round) {
    // The order matters. Memos settle before components read them, edits are sent before mounted
    // handlers run, and effects come last, after the new tree has gone to the backend.
    runtime_->flush_memos();
    render_dirty();
    reconciler_->restore_controlled();
    send_edits();
    fire_mounted();
    runtime_->run_effects();
    if (dirty_.empty() && !runtime_->has_pending_work()) return;
  }
  logger.error("ui: values kept changing for {} rounds of rendering; the rest waits for the next flush",
               kMaxFlushRounds);
  backend_->request_flush();
}

bool Renderer::dispatch(NodeId node, Event& event) {
  // Comes before the listener lookup, so that a user's edit is noted on a control without
  // listeners too.
  if (reconciler_->saw_user_edit(event.data().target, event.data().edit, event.data().value))
    backend_->request_flush();  // even if no listener changes a thing, the control shows the program's state
  const Reconciler::Listeners* found = reconciler_->listeners(node);
  if (!found) return false;
  // Handlers may re-render and replace the list; run the ones of this moment.
  std::vector<Handler> handlers;
  bool decides = false;
  for (const Listener& l : *found->list) {
    if (l.kind != event.kind()) continue;
    handlers.push_back(l.handler);
    decides = decides || l.decides;
  }
  if (handlers.empty()) return false;
  // What the handler creates or spawns belongs to the component that rendered it.
  auto owner = found->owner.lock();
  std::optional<Scope::Enter> enter;
  if (owner) enter.emplace(owner->scope());
  // Handlers share a copy of the event aimed at the listening node. Their decisions reach the
  // caller's event only if a matching listener was marked as deciding.
  Event current(event.kind(), event.data(), element_ref(node));
  if (event.default_prevented()) current.prevent_default();
  for (Handler& h : handlers) {
    // A handler that throws a standard exception is logged, and the remaining handlers still run.
    try {
      h(current);
    } catch (const std::exception& e) {
      logger.error("ui: {} handler failed: {}", event_name(event.kind()), e.what());
    }
  }
  if (!decides) {
    // The page did not wait for this listener: what it decided cannot apply.
    if (current.default_prevented() || current.propagation_stopped())
      logger.warn("ui: a {} listener prevented the default or stopped propagation, but the page does not wait for "
                  "it; give it html::deciding",
                  event_name(event.kind()));
    return true;
  }
  if (current.default_prevented()) event.prevent_default();
  if (current.propagation_stopped()) event.stop_propagation();
  return true;
}

bool Renderer::has_listener(NodeId node, EventKind kind) const {
  const Reconciler::Listeners* found = reconciler_->listeners(node);
  return found && std::any_of(found->list->begin(), found->list->end(), [&](const Listener& l) { return l.kind == kind; });
}

void Renderer::provide_root(std::type_index type, std::shared_ptr<void> value) {
  // Providing a type again replaces its value, so there is at most one entry per type.
  for (auto& [t, v] : root_contexts_)
    if (t == type) {
      v = std::move(value);
      return;
    }
  root_contexts_.emplace_back(type, std::move(value));
}

std::shared_ptr<void> Renderer::root_context(std::type_index type) const {
  for (const auto& [t, v] : root_contexts_)
    if (t == type) return v;
  return nullptr;
}

}  // namespace kestrune::ui
