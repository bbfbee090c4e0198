#include "ui/edits.hpp"

#include <unordered_map>
#include <unordered_set>

namespace kestrune::ui {

namespace {

Json edit_row(const Edit& e) {
  Json row = Json::array({static_cast<int>(e.op), e.node});
  switch (e.op) {
    case EditOp::create_element:
      row.push_back(e.name);
      row.push_back(e.flag ? 1 : 0);
      break;
    case EditOp::create_text:
    case EditOp::set_text:
    case EditOp::set_inner_html:
      row.push_back(e.value);
      break;
    case EditOp::set_attribute:
      row.push_back(e.name);
      row.push_back(e.value);
      if (e.other) row.push_back(e.other);
      break;
    case EditOp::remove_attribute:
      row.push_back(e.name);
      if (e.other) row.push_back(e.other);
      break;
    case EditOp::listen:
      row.push_back(e.name);
      row.push_back(e.flag ? 1 : 0);
      break;
    case EditOp::unlisten:
      row.push_back(e.name);
      break;
    case EditOp::append_child:
    case EditOp::insert_before:
    case EditOp::insert_after:
      row.push_back(e.other);
      break;
    case EditOp::remove:
    case EditOp::create_tree:
      break;
  }
  return row;
}

// A new subtree as the page builds it: a text node is its string; an element
// is [tag, svg, [name, value, ...], [event, waits, ...], [children...]] and
// its inner HTML, if any, as a sixth item. The page numbers the nodes in
// document order from the edit's node, as the renderer did. Null when the
// edits are not one such run (the caller then sends them one by one).
Json tree_of(const Edit& tree) {
  struct Built {
    const Edit* created = nullptr;
    Json attributes = Json::array();
    Json listens = Json::array();
    std::vector<NodeId> children;
    const std::string* inner_html = nullptr;
  };
  std::unordered_map<NodeId, Built> nodes;
  std::vector<NodeId> created;
  std::unordered_set<NodeId> placed;
  for (const Edit& e : tree.build) {
    switch (e.op) {
      case EditOp::create_element:
      case EditOp::create_text:
        nodes[e.node].created = &e;
        created.push_back(e.node);
        break;
      case EditOp::set_attribute:
        nodes[e.node].attributes.push_back(e.name);
        nodes[e.node].attributes.push_back(e.value);
        break;
      case EditOp::listen:
        nodes[e.node].listens.push_back(e.name);
        nodes[e.node].listens.push_back(e.flag ? 1 : 0);
        break;
      case EditOp::set_inner_html:
        nodes[e.node].inner_html = &e.value;
        break;
      case EditOp::append_child:
        nodes[e.node].children.push_back(e.other);
        placed.insert(e.other);
        break;
      default:
        return nullptr;
    }
  }
  NodeId next = tree.node;
  bool in_order = true;
  auto build = [&](auto& self, NodeId id) -> Json {
    in_order = in_order && id == next++;
    Built& n = nodes[id];
    if (!n.created) {
      in_order = false;
      return nullptr;
    }
    if (n.created->op == EditOp::create_text) return n.created->value;
    Json kids = Json::array();
    for (NodeId c : n.children) kids.push_back(self(self, c));
    Json out = Json::array({n.created->name, n.created->flag ? 1 : 0, std::move(n.attributes),
                            std::move(n.listens), std::move(kids)});
    if (n.inner_html) out.push_back(*n.inner_html);
    return out;
  };
  Json roots = Json::array();
  for (NodeId id : created)
    if (!placed.contains(id)) roots.push_back(build(build, id));
  if (!in_order || next != tree.node + created.size()) return nullptr;
  return roots;
}

}  // namespace

std::string edits_to_json(const EditBatch& batch) {
  Json out = Json::array();
  for (const Edit& e : batch) {
    if (e.op != EditOp::create_tree) {
      out.push_back(edit_row(e));
      continue;
    }
    Json roots = tree_of(e);
    if (roots.is_null()) {
      for (const Edit& part : e.build) out.push_back(edit_row(part));
    } else {
      out.push_back(Json::array({static_cast<int>(e.op), e.node, std::move(roots)}));
    }
  }
  // Text from outside may hold invalid UTF-8; it must not stop the page updating.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kestrune::ui
