#pragma once
// A mounted component: its scope, its hooks in call order, its contexts and
// the tree it rendered last. Owned by the renderer; screens use hooks.hpp.

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::ui {

class Renderer;

class ComponentInstance final : public detail::Observer,
                                public std::enable_shared_from_this<ComponentInstance> {
 public:
  ComponentInstance(Renderer& renderer, ComponentInstance* parent, std::shared_ptr<const ComponentCall> call);
  ~ComponentInstance() override;

  // The instance whose render is running, or null.
  [[nodiscard]] static ComponentInstance* rendering();

  // Runs the component with hooks bound to this instance, tracking reads.
  [[nodiscard]] Element render();
  // Reads changed: re-render in the next flush.
  void invalidate() override;

  struct HookSlot {
    virtual ~HookSlot() = default;
  };
  template <class T>
  struct HookValue final : HookSlot {
    explicit HookValue(T v) : value(std::move(v)) {}
    T value;
  };
  // The next hook of this render: created by `init` on the first render,
  // found again on later ones (the type must match: hooks keep their order).
  template <class T, class Init>
  T& next_hook(Init&& init) {
    if (cursor_ < hooks_.size()) {
      auto* slot = dynamic_cast<HookValue<T>*>(hooks_[cursor_].get());
      if (!slot) throw_hook_order();
      ++cursor_;
      return slot->value;
    }
    if (rendered_once_) throw_hook_order();
    Scope::Enter enter(scope_);
    hooks_.push_back(std::make_unique<HookValue<T>>(std::forward<Init>(init)()));
    ++cursor_;
    return static_cast<HookValue<T>&>(*hooks_.back()).value;
  }

  void provide(std::type_index type, std::shared_ptr<void> value) { contexts_[type] = std::move(value); }
  [[nodiscard]] std::shared_ptr<void> find_context(std::type_index type) const;

  [[nodiscard]] Scope& scope() { return scope_; }
  [[nodiscard]] Renderer& renderer() const { return *renderer_; }
  [[nodiscard]] ComponentInstance* parent() const { return parent_; }
  [[nodiscard]] int depth() const { return depth_; }

  std::shared_ptr<const ComponentCall> call;
  Element rendered;    // the mounted output
  bool dirty = false;  // queued for a re-render
  bool mounted = true;

 private:
  [[noreturn]] static void throw_hook_order();

  Renderer* renderer_;
  ComponentInstance* parent_;
  int depth_;
  std::vector<std::unique_ptr<HookSlot>> hooks_;
  std::size_t cursor_ = 0;
  bool rendered_once_ = false;
  std::unordered_map<std::type_index, std::shared_ptr<void>> contexts_;
  Scope scope_;  // last member: ends first, while hooks and contexts still exist
};

}  // namespace kestrune::ui
