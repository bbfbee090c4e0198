#pragma once
// Mounting, diffing and removal of element trees as DOM edits. Internal to
// the renderer.

#include <memory>
#include <unordered_map>
#include <vector>

#include "ui/edits.hpp"
#include "ui/element.hpp"

namespace kestrune::ui {

class Renderer;

class Reconciler {
 public:
  explicit Reconciler(Renderer& renderer) : renderer_(renderer) {}

  // Builds the DOM of `e` detached, under component `owner`: one
  // create_tree edit (or a single create_text).
  void create(Element& e, ComponentInstance* owner);
  // Appends the created `e` to the element `parent`.
  void append_to(NodeId parent, const Element& e);
  // Updates `old` in place into `next`, which takes over its nodes and instances.
  void diff(Element& old, Element& next, ComponentInstance* owner);
  // Removes `e`'s nodes from the page and unmounts its components.
  void remove(Element& e);
  // Renders `c` again and applies the difference.
  void rerender(ComponentInstance& c);
  // Describes the mounted `root` to a page loaded anew: every node under its
  // old id, with what it shows and listens to, appended to the mount point;
  // its mounted listeners fire again. Components and their state stay.
  void replay(const Element& root);

  [[nodiscard]] EditBatch take_edits() { return std::exchange(edits_, {}); }
  [[nodiscard]] std::vector<NodeId> take_mounted() { return std::exchange(mounted_, {}); }
  struct Listeners {
    std::shared_ptr<std::vector<Listener>> list;
    std::weak_ptr<ComponentInstance> owner;  // its scope is current while a listener runs
  };
  [[nodiscard]] const Listeners* listeners(NodeId node) const;
  // The page numbers the user's edits of each control. A "value" or
  // "checked" edit carries the number the render had seen, and the page skips
  // it when the user has edited the control since (the next render catches up).
  // `shown` is what the control shows now ("true"/"false" for a check box).
  // True when the program controls it: the next flush must compare.
  bool saw_user_edit(NodeId control, std::uint64_t edit, const std::string& shown);
  // Brings controlled controls the user edited back to what was rendered
  // where the render left them unchanged (the program kept or restored its value).
  void restore_controlled();

 private:
  struct Anchor {
    enum class Kind : std::uint8_t { before, after } kind;
    NodeId node;
  };
  void build(Element& e, ComponentInstance* owner);
  void create_element(Element& e, ComponentInstance* owner);
  // The edits making the element itself: its creation, attributes and listens.
  void describe_element(const Element& e);
  void rebuild(const Element& e);
  void create_component(Element& e, ComponentInstance* owner);
  void place(const Element& e, Anchor anchor);
  void replace(Element& old, Element& next, ComponentInstance* owner);
  void diff_element(Element& old, Element& next, ComponentInstance* owner);
  void diff_attributes(NodeId node, const std::vector<Attribute>& old, const std::vector<Attribute>& next);
  void diff_listeners(Element& old, Element& next, ComponentInstance* owner);
  void diff_children(std::vector<Element>& old, std::vector<Element>& next, ComponentInstance* owner);
  void diff_unkeyed(std::vector<Element>& old, std::vector<Element>& next, ComponentInstance* owner);
  void diff_keyed(std::vector<Element>& old, std::vector<Element>& next, ComponentInstance* owner);
  void unmount(Element& e);
  [[nodiscard]] Element render(ComponentInstance& c);

  static NodeId first_node(const Element& e);
  static NodeId last_node(const Element& e);
  static void collect_nodes(const Element& e, std::vector<NodeId>& out);

  void emit(Edit e) { edits_.push_back(std::move(e)); }

  Renderer& renderer_;
  EditBatch edits_;
  bool building_ = false;  // inside create(): edits go into the subtree's build list
  NodeId next_node_ = kWindowNode + 1;
  std::unordered_map<NodeId, Listeners> listeners_;
  // What the program last rendered into each controlled control.
  struct Controlled {
    std::uint8_t controls = 0;
    std::string value;
    bool checked = false;
  };
  void remember_controlled(const Element& e);
  std::unordered_map<NodeId, std::uint64_t> user_edits_;
  std::unordered_map<NodeId, Controlled> controlled_;
  std::unordered_map<NodeId, std::string> edited_;  // shown by controls the user edited since the last flush
  std::vector<NodeId> mounted_;
};

}  // namespace kestrune::ui
