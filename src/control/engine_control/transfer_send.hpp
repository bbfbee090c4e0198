#pragma once
// The start of a send: asking the server whether it carries transfers (and
// with which abilities) before the send dialog opens, and turning the
// dialog's picked paths into a single file or a scanned batch.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "rt/task.hpp"
#include "transfer/file_list.hpp"

namespace kestrune::engine_control::transfers {

struct Host;

// What a pick produced. A batch exactly when `files` is present; `files`
// and `batch` are always present together.
struct Picked {
  std::string name;                          // the file's, or "{first} and {n} more"
  std::vector<std::filesystem::path> paths;  // in the dialog's order
  std::optional<std::uint32_t> files;        // the scanned list's file count
  std::uint64_t size = 0;                    // bytes at the time of the pick
  std::shared_ptr<const transfer::batch::Outgoing> batch;
};

// Sets the host's pending send request for that member when the server
// carries transfers, a notice otherwise. Starts a UI task and returns at once.
void open_send(const Host& host, std::string address, std::string peer_id, std::string peer_name);

// The pick job (blocking): one regular file (links followed) stays a single
// file, anything else is scanned into a batch. `paths` holds at least one path.
[[nodiscard]] Result<Picked> pick_paths(const std::vector<std::filesystem::path>& paths);

// The pick job on the blocking pool.
[[nodiscard]] rt::Task<Result<Picked>> pick(std::vector<std::filesystem::path> paths);

// A path's last normal component as text, broken UTF-8 replaced by U+FFFD;
// empty when it has none.
[[nodiscard]] std::string display_name(const std::filesystem::path& path);

}  // namespace kestrune::engine_control::transfers
