/*
 * Queues work first and does it later: schedule() notes a changed component in dirty_ and asks the
 * back-end for a flush, and flush() renders the queue, sends the gathered edits as one batch,
 * fires mounted listeners and runs effects, in rounds until nothing is left or the limit is
 * reached. Events come in through dispatch(), whose handlers feed the same queue. Window and
 * document listeners sit in a table here, not in the reconciler; when it changes, the next batch
 * carries its difference from what the page already listens to.
 */
#include "ui/renderer.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "ui/component_instance.hpp"
#include "ui/log.hpp"
#include "ui/reconciler.hpp"

namespace kestrune::ui {

namespace {
// One per thread: a second renderer covers the first, and its destructor uncovers it again.
thread_local Renderer* tl_renderer = nullptr;
}  // namespace

Renderer::Renderer(Runtime& runtime, Backend& backend)
    : runtime_(&runtime),
      backend_(&backend),
      page_calls_(std::make_shared<PageCalls>(backend)),
      reconciler_(std::make_unique<Reconciler>(*this)),
      previous_current_(tl_renderer) {
  tl_renderer = this;
  runtime_->set_flush_requester([this] { backend_->request_flush(); });
}

Renderer::~Renderer() {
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
  // Sent directly, not through flush(), so no memo, mounted listener or effect runs for a tree
  // that is gone.
  send_edits();
  backend_->flushed();
}

void Renderer::page_reloaded() {
  page_calls_->fail_all("the page was reloaded");
  // Edits not yet sent were meant for the old page; the mounted tree already holds what they made.
  (void)reconciler_->take_edits();
  // With this list empty, the next comparison finds each wanted listener new and announces it
  // again; the flag makes that happen even if no listener was added or removed.
  page_listening_.clear();
  page_listeners_changed_ = true;
  for (const auto& [id, script] : page_scripts_) run_page_script(script);
  if (root_) reconciler_->replay(*root_);
  flush();
}

std::uint64_t Renderer::add_page_script(std::string script) {
  // Scripts and page listeners draw on one counter, so an id is never shared between the two
  // lists.
  const std::uint64_t id = next_page_listener_++;
  run_page_script(script);
  page_scripts_.emplace_back(id, std::move(script));
  return id;
}

// Only keeps the script from running on later loads; what it already did to the page stays.
void Renderer::remove_page_script(std::uint64_t id) {
  std::erase_if(page_scripts_, [&](const auto& p) { return p.first == id; });
}

void Renderer::run_page_script(const std::string& script) {
  PageCall call;
  call.script = script;
  const auto id = page_calls_->start(std::move(call)).first;
  page_calls_->forget(id);  // nobody waits for its answer
}

void Renderer::schedule(ComponentInstance& component) {
  // The flag keeps a component from being queued twice, however many of its values change before
  // the flush.
  if (component.dirty) return;
  component.dirty = true;
  dirty_.push_back(component.weak_from_this());
  backend_->request_flush();
}

void Renderer::render_dirty() {
  while (!dirty_.empty()) {
    // Parents first: their render may re-render (or remove) a dirty child.
    auto batch = std::move(dirty_);
    // A moved-from vector has no promised content; components scheduled while this batch renders
    // must land in an empty one, which the outer loop then takes up.
    dirty_.clear();
    // Strong references keep the whole batch alive while it renders, so a child removed by its
    // parent's render can still be asked whether it is dirty and mounted.
    std::vector<std::shared_ptr<ComponentInstance>> live;
    live.reserve(batch.size());
    for (auto& w : batch)
      if (auto c = w.lock()) live.push_back(std::move(c));
    std::stable_sort(live.begin(), live.end(),
                     [](const auto& a, const auto& b) { return a->depth() < b->depth(); });
    for (auto& c : live)
      if (c->dirty && c->mounted) reconciler_->rerender(*c);
  }
}

void Renderer::send_edits() {
  EditBatch edits = reconciler_->take_edits();
  // Added before the empty check, so a changed listener reaches the page even when no component
  // rendered.
  if (page_listeners_changed_) announce_page_listeners_into(edits);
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
  // A handler or effect that calls flush() returns here at once; the running loop picks up what it
  // changed.
  if (flushing_) return;
  flushing_ = true;
  // Clears the flag and tells the back-end on each way out, including an exception from a render
  // or an effect.
  struct Done {
    bool& flag;
    Backend& backend;
    ~Done() {
      flag = false;
      backend.flushed();
    }
  } done{flushing_, *backend_};
  // Example: an effect in round one sets a value a component reads, the component becomes dirty,
  // and round two renders it and sends its edits. Mounted listeners and effects come after
  // send_edits(), so the back-end already has the edits for the nodes they use.
  for (int round = 0; round < Runtime::kMaxFlushRounds; ++round) {
    runtime_->flush_memos();
    render_dirty();
    reconciler_->restore_controlled();
    send_edits();
    fire_mounted();
    runtime_->run_effects();
    if (dirty_.empty() && !runtime_->has_pending_work()) return;
  }
  logger.error("ui: values kept changing for {} rounds of rendering; the rest waits for the next flush",
               Runtime::kMaxFlushRounds);
  backend_->request_flush();
}

std::uint64_t Renderer::add_page_listener(NodeId target, Listener listener,
                                          std::weak_ptr<ComponentInstance> owner) {
  const std::uint64_t id = next_page_listener_++;
  page_listeners_.push_back({id, target, std::move(listener), std::move(owner)});
  page_listeners_changed_ = true;
  backend_->request_flush();
  return id;
}

// The page knows only the event name and whether to wait, so swapping just the handler costs no
// edit. An unknown id changes nothing.
void Renderer::replace_page_listener(std::uint64_t id, Listener listener) {
  for (PageListener& p : page_listeners_) {
    if (p.id != id) continue;
    if (p.listener.dom_name() != listener.dom_name() || p.listener.decides != listener.decides) {
      page_listeners_changed_ = true;
      backend_->request_flush();
    }
    p.listener = std::move(listener);
  }
}

void Renderer::remove_page_listener(std::uint64_t id) {
  std::erase_if(page_listeners_, [&](const PageListener& p) { return p.id == id; });
  page_listeners_changed_ = true;
  backend_->request_flush();
}

// Listen and unlisten edits for the window and document, after the others.
void Renderer::announce_page_listeners_into(EditBatch& edits) {
  page_listeners_changed_ = false;
  // One entry per target and event name: two listeners for the same event, of which one decides,
  // become a single entry that waits.
  std::vector<std::pair<std::pair<NodeId, std::string>, bool>> wanted;
  for (const PageListener& p : page_listeners_) {
    std::pair<NodeId, std::string> what{p.target, std::string(p.listener.dom_name())};
    auto it = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == what; });
    if (it == wanted.end())
      wanted.emplace_back(std::move(what), p.listener.decides);
    else
      it->second = it->second || p.listener.decides;
  }
  // Compares the waiting flag too: an entry going from false to true is sent as a new listen,
  // while the loop below, which compares only target and name, sends no unlisten for it.
  for (const auto& w : wanted)
    if (std::find(page_listening_.begin(), page_listening_.end(), w) == page_listening_.end())
      edits.push_back({EditOp::listen, w.first.first, 0, w.first.second, {}, w.second});
  for (const auto& l : page_listening_)
    if (std::none_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == l.first; }))
      edits.push_back({EditOp::unlisten, l.first.first, 0, l.first.second, {}});
  page_listening_ = std::move(wanted);
}

bool Renderer::dispatch(NodeId node, Event& event) {
  if (reconciler_->saw_user_edit(event.data().target, event.data().edit, event.data().value))
    backend_->request_flush();  // even if no listener changes a thing, the control shows the program's state
  // Handlers may re-render and replace the lists; run the ones of this moment,
  // each in the scope of the component that rendered it.
  std::vector<std::pair<Handler, std::weak_ptr<ComponentInstance>>> handlers;
  bool decides = false;
  if (node == kWindowNode || node == kDocumentNode) {
    for (const PageListener& p : page_listeners_) {
      if (p.target != node || !p.listener.hears(event)) continue;
      handlers.emplace_back(p.listener.handler, p.owner);
      decides = decides || p.listener.decides;
    }
  } else if (const Reconciler::Listeners* found = reconciler_->listeners(node)) {
    for (const Listener& l : *found->list) {
      if (!l.hears(event)) continue;
      handlers.emplace_back(l.handler, found->owner);
      decides = decides || l.decides;
    }
  }
  if (handlers.empty()) return false;
  // A fresh event whose element is this node. An earlier prevented default is carried in for
  // handlers to see, and what they decide stays on this copy until the end.
  Event current(event.kind(), event.data(), element_ref(node));
  if (event.default_prevented()) current.prevent_default();
  auto decided = [&] { return current.default_prevented() || current.propagation_stopped(); };
  // The listener that decided here (not a flag brought along from below).
  const std::type_info* decided_by = nullptr;
  for (auto& [h, owner_ref] : handlers) {
    // What the handler creates or spawns belongs to the component that rendered it.
    auto owner = owner_ref.lock();
    std::optional<Scope::Enter> enter;
    if (owner) enter.emplace(owner->scope());
    // An event that arrives already prevented counts as decided before the first handler, so no
    // listener here is blamed for it.
    const bool before = decided();
    // A handler that throws a standard exception is logged and the remaining ones still run.
    try {
      h(current);
    } catch (const std::exception& e) {
      logger.error("ui: {} handler failed: {}", event_name(event.kind()), e.what());
    }
    if (!before && decided() && !decided_by) decided_by = &h.target_type();
  }
  if (!decides) {
    // The page did not wait for this listener: what it decided cannot apply.
    // Said once per listener (its code, not its element): a drag sends such
    // events every frame, and a row rendered anew makes the same listener again.
    if (decided_by && undecided_listeners_.emplace(event.kind(), std::type_index(*decided_by)).second)
      logger.warn(
          "ui: a {} listener prevented the default or stopped propagation, but the page does not wait for "
          "it; give it html::deciding",
          event_name(event.kind()));
    return true;
  }
  if (current.default_prevented()) event.prevent_default();
  if (current.propagation_stopped()) event.stop_propagation();
  return true;
}

// Looks only at listeners on rendered elements, by kind; those from add_page_listener() are not
// counted.
bool Renderer::has_listener(NodeId node, EventKind kind) const {
  const Reconciler::Listeners* found = reconciler_->listeners(node);
  return found && std::any_of(found->list->begin(), found->list->end(),
                              [&](const Listener& l) { return l.kind == kind; });
}

void Renderer::provide_root(std::type_index type, std::shared_ptr<void> value) {
  for (auto& [t, v] : root_contexts_)
    if (t == type) {
      v = std::move(value);
      return;
    }
  root_contexts_.emplace_back(type, std::move(value));
}

// Null tells provide_root_context() to make a new cell; otherwise it casts the pointer to the cell
// of that type, so a value must be stored under its own type.
std::shared_ptr<void> Renderer::root_context(std::type_index type) const {
  for (const auto& [t, v] : root_contexts_)
    if (t == type) return v;
  return nullptr;
}

}  // namespace kestrune::ui
