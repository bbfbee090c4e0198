/*
 * Runs a component's render function with the bookkeeping around it: a thread-local pointer to the
 * rendering instance, the hook cursor, the component's scope and the tracking of the run. An
 * invalidated component goes to the renderer's schedule, but only while it is mounted. Context
 * lookups climb the parent chain and end at the renderer's root contexts.
 */
#include "ui/component_instance.hpp"

#include <stdexcept>

#include "ui/hooks.hpp"
#include "ui/renderer.hpp"

namespace kestrune::ui {

namespace {
thread_local ComponentInstance* tl_rendering = nullptr;
}

ComponentInstance::ComponentInstance(Renderer& renderer, ComponentInstance* parent,
                                     std::shared_ptr<const ComponentCall> c)
    : Observer(renderer.runtime()),
      call(std::move(c)),
      renderer_(&renderer),
      parent_(parent),
      depth_(parent ? parent->depth_ + 1 : 0),
      scope_(renderer.runtime(), parent ? &parent->scope_ : &renderer.runtime().root_scope()) {}

ComponentInstance::~ComponentInstance() = default;

ComponentInstance* ComponentInstance::rendering() { return tl_rendering; }

Element ComponentInstance::render() {
  // Puts the previous instance back on return and on a throw, so a render nested in another leaves
  // the outer one current.
  struct Current {
    ComponentInstance* saved;
    explicit Current(ComponentInstance* now) : saved(std::exchange(tl_rendering, now)) {}
    ~Current() { tl_rendering = saved; }
  } current(this);
  cursor_ = 0;
  Scope::Enter enter(scope_);
  Run tracking(*this);
  Element out = call->render();
  // The first render settles the hook count. If it stored 3 hooks and a later render ends with the
  // cursor at 2, that render throws.
  if (rendered_once_ && cursor_ != hooks_.size()) throw_hook_order();
  rendered_once_ = true;
  return out;
}

void ComponentInstance::invalidate() {
  if (mounted) renderer_->schedule(*this);
}

std::shared_ptr<void> ComponentInstance::find_context(std::type_index type) const {
  for (const ComponentInstance* c = this; c; c = c->parent_) {
    auto it = c->contexts_.find(type);
    if (it != c->contexts_.end()) return it->second;
  }
  return renderer_->root_context(type);
}

void ComponentInstance::throw_hook_order() {
  throw std::logic_error("ui: hooks must be called in the same order on every render");
}

namespace detail {

ComponentInstance& rendering_component(const char* hook) {
  ComponentInstance* c = ComponentInstance::rendering();
  if (!c) throw std::logic_error(std::string("ui: ") + hook + " is called only while a component renders");
  return *c;
}

}  // namespace detail

}  // namespace kestrune::ui
