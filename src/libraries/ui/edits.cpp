#include "ui/edits.hpp"

#include <unordered_map>
#include <unordered_set>

#include "json/writer.hpp"

namespace kestrune::ui {

namespace {

// Written straight to text: a batch of a channel switch holds thousands of
// edits, and building a value tree first cost more than applying them.
void write_row(json::Writer& w, const Edit& e) {
  w.begin_array();
  w.integer(static_cast<int>(e.op));
  w.integer(e.node);
  switch (e.op) {
    case EditOp::create_element:
    case EditOp::listen:
      w.string(e.name);
      w.integer(e.flag ? 1 : 0);
      break;
    case EditOp::create_text:
    case EditOp::set_text:
    case EditOp::set_inner_html:
      w.string(e.value);
      break;
    case EditOp::set_attribute:
      w.string(e.name);
      w.string(e.value);
      if (e.other) w.integer(e.other);
      break;
    case EditOp::remove_attribute:
      w.string(e.name);
      if (e.other) w.integer(e.other);
      break;
    case EditOp::unlisten:
      w.string(e.name);
      break;
    case EditOp::append_child:
    case EditOp::insert_before:
    case EditOp::insert_after:
      w.integer(e.other);
      break;
    case EditOp::remove:
    case EditOp::create_tree:
      break;
  }
  w.end_array();
}

// A new subtree as the page builds it: a text node is its string; an element
// is [tag, svg, [name, value, ...], [event, waits, ...], [children...]] and
// its inner HTML, if any, as a sixth item. The page numbers the nodes in
// document order from the edit's node, as the renderer did, so the subtree
// goes as one only when the edits are one such run; otherwise one by one.
class Subtree {
 public:
  explicit Subtree(const Edit& tree) : first_(tree.node) {
    usable_ = gather(tree.build) && in_document_order();
  }

  [[nodiscard]] bool usable() const { return usable_; }

  // The roots, each a nested description, in one array.
  void write(json::Writer& w) const {
    w.begin_array();
    for (NodeId id : created_)
      if (!placed_.contains(id)) write_node(w, id);
    w.end_array();
  }

 private:
  struct Node {
    const Edit* created = nullptr;
    std::vector<const Edit*> attributes;
    std::vector<const Edit*> listens;
    std::vector<NodeId> children;
    const std::string* inner_html = nullptr;
  };

  bool gather(const std::vector<Edit>& build) {
    for (const Edit& e : build) {
      switch (e.op) {
        case EditOp::create_element:
        case EditOp::create_text:
          nodes_[e.node].created = &e;
          created_.push_back(e.node);
          break;
        case EditOp::set_attribute:
          nodes_[e.node].attributes.push_back(&e);
          break;
        case EditOp::listen:
          nodes_[e.node].listens.push_back(&e);
          break;
        case EditOp::set_inner_html:
          nodes_[e.node].inner_html = &e.value;
          break;
        case EditOp::append_child:
          nodes_[e.node].children.push_back(e.other);
          placed_.insert(e.other);
          break;
        default:
          return false;
      }
    }
    return true;
  }

  // Every node reached from the roots was created, each once, numbered in
  // the order a depth-first walk meets them, and none is left out.
  [[nodiscard]] bool in_document_order() const {
    NodeId next = first_;
    std::vector<NodeId> stack;
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
      if (!placed_.contains(*it)) stack.push_back(*it);
    while (!stack.empty()) {
      const NodeId id = stack.back();
      stack.pop_back();
      if (id != next++) return false;
      const auto found = nodes_.find(id);
      if (found == nodes_.end() || !found->second.created) return false;
      const auto& children = found->second.children;
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return next == first_ + created_.size();
  }

  void write_node(json::Writer& w, NodeId id) const {
    const Node& n = nodes_.at(id);
    if (n.created->op == EditOp::create_text) return w.string(n.created->value);
    w.begin_array();
    w.string(n.created->name);
    w.integer(n.created->flag ? 1 : 0);
    w.begin_array();
    for (const Edit* a : n.attributes) {
      w.string(a->name);
      w.string(a->value);
    }
    w.end_array();
    w.begin_array();
    for (const Edit* l : n.listens) {
      w.string(l->name);
      w.integer(l->flag ? 1 : 0);
    }
    w.end_array();
    w.begin_array();
    for (NodeId c : n.children) write_node(w, c);
    w.end_array();
    if (n.inner_html) w.string(*n.inner_html);
    w.end_array();
  }

  NodeId first_;
  std::unordered_map<NodeId, Node> nodes_;
  std::vector<NodeId> created_;
  std::unordered_set<NodeId> placed_;
  bool usable_ = false;
};

}  // namespace

std::string edits_to_json(const EditBatch& batch) {
  // Text from outside may hold invalid UTF-8: the writer replaces it, so it
  // never stops the page updating.
  json::Writer w(json::Layout::compact);
  w.begin_array();
  for (const Edit& e : batch) {
    if (e.op != EditOp::create_tree) {
      write_row(w, e);
      continue;
    }
    const Subtree tree(e);
    if (!tree.usable()) {
      for (const Edit& part : e.build) write_row(w, part);
      continue;
    }
    w.begin_array();
    w.integer(static_cast<int>(e.op));
    w.integer(e.node);
    tree.write(w);
    w.end_array();
  }
  w.end_array();
  return w.take();
}

}  // namespace kestrune::ui
