#pragma once
// Attachments: files dropped on the pane, files copied in a file manager and
// pasted images. Each batch uploads its files one after another to the
// channel that was open when it started: the bytes to the server's attachment
// store, then a message naming the stored file. The message itself arrives
// with the server's push. Names in flight show in the pane's `uploading`.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "components/chat/pane_values.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/event.hpp"
#include "ui/page.hpp"

namespace kestrune::components::chat {

struct DroppedUpload {
  ui::DroppedFile file;
  ui::ElementRef owner;  // the element of the drop, which can read the file's bytes
};
struct PathUpload {
  std::string path;
};
struct ImageUpload {
  std::string rgba;  // 4 bytes per pixel, rows top to bottom
  std::size_t width = 0;
  std::size_t height = 0;
};
using UploadData = std::variant<DroppedUpload, PathUpload, ImageUpload>;
using UploadList = std::vector<std::pair<std::string, UploadData>>;

// Starts one batch for the open channel; nothing without a channel or sign-in.
void spawn_uploads(const state::AppState& state, Signal<std::vector<std::string>> uploading, UploadList list);

// The dropped files of a drop event, in drop order.
[[nodiscard]] UploadList dropped_uploads(const ui::Event& e);

// An 8-bit RGBA PNG of the pixels; none when they are too few for the size,
// a side is 0 or the encoder fails. Runs on the blocking pool.
[[nodiscard]] std::optional<std::string> encode_pasted_png(std::string rgba, std::size_t width,
                                                           std::size_t height);

// "pasted-image-20240305-140709.png" for the local time of the paste.
[[nodiscard]] std::string pasted_image_name();

// The clipboard's files (into the pane's pending row, sent after a click) or
// image (uploaded at once). False when it holds neither.
[[nodiscard]] rt::Task<bool> paste_attachment(state::AppState state, PaneValues v);

// The regular files among `paths` that may be sent from a paste: nothing
// under the program's configuration directory.
[[nodiscard]] std::vector<std::string> pasteable_files(const std::vector<std::string>& paths);

}  // namespace kestrune::components::chat
