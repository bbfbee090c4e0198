#pragma once
// The DOM edits the renderer sends to a back-end, in the order they apply.
// Node 1 is the mount point in the page; new nodes are built detached and
// then placed.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/page.hpp"

namespace kestrune::ui {

inline constexpr NodeId kRootNode = 1;
// The page's document and window, for listeners on them (use_window_listener).
inline constexpr NodeId kDocumentNode = 2;
inline constexpr NodeId kWindowNode = 3;

enum class EditOp : std::uint8_t {
  create_element,    // node, name = tag, flag = SVG namespace
  create_text,       // node, value
  set_attribute,     // node, name, value, other = edits of the user seen (for "value" and "checked")
  remove_attribute,  // node, name, other = as for set_attribute
  set_text,          // node (a text node), value
  set_inner_html,    // node, value
  append_child,      // node = parent, other = child
  insert_before,     // node = reference, other = the node placed before it
  insert_after,      // node = reference, other = the node placed after it
  remove,            // node (with its subtree)
  listen,            // node, name = event, flag = the page waits for the listener's decision
  unlisten,          // node, name = event
  create_tree,       // node = the first new node; build = the edits making a detached subtree (or several)
};

struct Edit {
  EditOp op = EditOp::create_text;
  NodeId node = 0;
  NodeId other = 0;
  std::string name{};
  std::string value{};
  bool flag = false;
  // create_tree: creation, attribute, listen, inner HTML and append edits of
  // new nodes only, numbered in document order from `node`. The page gets them
  // as one nested description and builds the subtree in one pass.
  std::vector<Edit> build{};
  bool operator==(const Edit&) const = default;
};

using EditBatch = std::vector<Edit>;

// The batch as the page interpreter reads it: an array of compact arrays.
[[nodiscard]] std::string edits_to_json(const EditBatch& batch);

}  // namespace kestrune::ui
