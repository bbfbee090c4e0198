#include "ui/component_instance.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/asan.hpp"
#if defined(KESTRUNE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "ui/capture_check.hpp"
#include "ui/hooks.hpp"
#include "ui/log.hpp"
#include "ui/renderer.hpp"

namespace kestrune::ui {

namespace {
thread_local ComponentInstance* tl_rendering = nullptr;
// The stack frame of ComponentInstance::render while it runs: everything
// below it belongs to the render and ends with it.
thread_local const void* tl_render_frame = nullptr;
}  // namespace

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
  struct Current {
    ComponentInstance* saved;
    const void* saved_frame;
    Current(ComponentInstance* now, const void* frame)
        : saved(std::exchange(tl_rendering, now)), saved_frame(std::exchange(tl_render_frame, frame)) {}
    ~Current() {
      tl_rendering = saved;
      tl_render_frame = saved_frame;
    }
  } current(this, __builtin_frame_address(0));
  cursor_ = 0;
  Scope::Enter enter(scope_);
  Run tracking(*this);
  Element out = call->render();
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

#ifndef NDEBUG
// Only a closure made entirely of addresses of the render's locals or props
// is reported. Unused bytes inside a closure (a short string's buffer,
// padding) may hold stale stack addresses, so a closure that also holds
// anything else is not judged; ASan's use-after-return check covers those.
void check_captures(const void* closure, std::size_t size, const char* what) {
  const ComponentInstance* c = tl_rendering;
  if (!c || !tl_render_frame || size < sizeof(std::uintptr_t) || size % sizeof(std::uintptr_t) != 0) return;
  const auto low = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto high = reinterpret_cast<std::uintptr_t>(tl_render_frame);
  const ComponentCall::Bytes props = c->call ? c->call->props_bytes() : ComponentCall::Bytes{};
  const auto props_at = reinterpret_cast<std::uintptr_t>(props.data);
  bool into_props = false;
  for (std::size_t at = 0; at < size; at += sizeof(std::uintptr_t)) {
    std::uintptr_t word;
    std::memcpy(&word, static_cast<const char*>(closure) + at, sizeof word);
    std::uintptr_t on_stack = word;
#if defined(KESTRUNE_ASAN)
    // With detect_stack_use_after_return, locals live in ASan's fake frames;
    // it tells which real frame one stands for.
    void* begin = nullptr;
    void* end = nullptr;
    if (void* real = __asan_addr_is_in_fake_stack(__asan_get_current_fake_stack(),
                                                  reinterpret_cast<void*>(word), &begin, &end))
      on_stack = reinterpret_cast<std::uintptr_t>(real);
#endif
    const bool local = on_stack >= low && on_stack < high;
    const bool in_props = props.data && word >= props_at && word < props_at + props.size;
    if (!local && !in_props) return;
    into_props = into_props || in_props;
  }
  const std::string message = fmt::format(
      "ui: {} made while a component renders captures the render's {} by reference (a [&] capture); it would "
      "dangle once the render returns: capture by value",
      what, into_props ? "props" : "locals");
  logger.error("{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}
#endif

ComponentInstance& rendering_component(const char* hook) {
  ComponentInstance* c = ComponentInstance::rendering();
  if (!c) throw std::logic_error(std::string("ui: ") + hook + " is called only while a component renders");
  return *c;
}

}  // namespace detail

}  // namespace kestrune::ui
