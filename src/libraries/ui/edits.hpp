#pragma once
// The DOM edits the renderer sends to a back-end, in the order they apply.
// Node 1 is the mount point in the page; new nodes are built detached and
// then placed. The operations and their operands are listed in
// ui/page_protocol.txt, from which the build writes both sides.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/page.hpp"
#include "ui/page_protocol.hpp"  // EditOp

namespace kestrune::ui {

inline constexpr NodeId kRootNode = PageNode::root;
// The page's document and window, for listeners on them (use_window_listener).
inline constexpr NodeId kDocumentNode = PageNode::document;
inline constexpr NodeId kWindowNode = PageNode::window;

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
