#pragma once
// What the PipeWire daemon holds, as a test sees it: the nodes with their
// ids, serials and properties (one registry pass on a connection of the
// test's own), and waiting for one to appear or go.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

struct PipeWireNode {
  std::uint32_t id = 0;
  std::uint64_t serial = 0;
  std::map<std::string, std::string> props;
  [[nodiscard]] std::string prop(const std::string& key) const {
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
  }
};

// The nodes now; empty when the daemon cannot be reached.
[[nodiscard]] std::vector<PipeWireNode> list_pipewire_nodes();

// Until a node satisfies `match`; the first one, or none after `limit`.
[[nodiscard]] std::optional<PipeWireNode> wait_for_pipewire_node(
    const std::function<bool(const PipeWireNode&)>& match,
    std::chrono::milliseconds limit = std::chrono::seconds(5));
// Until no node satisfies `match`.
bool wait_for_no_pipewire_node(const std::function<bool(const PipeWireNode&)>& match,
                               std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace kestrune::testing
