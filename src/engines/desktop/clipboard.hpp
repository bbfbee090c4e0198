#pragma once
// The system clipboard for the screens: copying text, and reading text, an
// image or a file list for a paste. One shared connection (GTK's CLIPBOARD
// selection of the display) made on first use and kept; GTK serves what was
// copied to other programs from the main loop, so it stays available after
// set_text() returns. UI thread only, except decode_image().
//
// An image is read as the bytes its owner offers and decoded on the blocking
// pool, never on the main loop: a large or hostile picture cannot freeze the
// window, and an owner that does not answer is given up after a time-out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/task.hpp"

struct _GtkClipboard;

namespace kestrune::desktop::clipboard {

// Runs `op` on the shared connection; false (after the warning "clipboard
// unavailable: {}") when no display can be reached. A failed attempt leaves
// the slot empty, so the next call tries again.
bool with(const std::function<void(_GtkClipboard*)>& op);

// Replaces the clipboard's content with `text`, offered as UTF-8 text. Best
// effort: failures are logged ("clipboard: copy failed") and not reported.
void set_text(std::string_view text);

// What the clipboard holds now, as text; nothing when it holds no text or no
// display can be reached.
[[nodiscard]] rt::Task<std::optional<std::string>> read_text();
// An image as the clipboard's owner offers it: PNG when it offers PNG, else
// another type gdk-pixbuf reads.
struct EncodedImage {
  std::string bytes;
  std::string mime_type;
};
// Decoded pixels: 8-bit RGBA, rows top to bottom, no padding.
struct Pixels {
  std::string rgba;
  std::size_t width = 0;
  std::size_t height = 0;
};

struct ImageLimits {
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds decode_timeout{10000};
  // A header announcing more is refused before any pixel is decoded.
  std::uint64_t max_pixels = 128ull << 20;
  std::size_t max_encoded_bytes = 256u << 20;
};

// The clipboard's image, undecoded; nothing when it offers none, when the
// owner has not answered within `timeout`, or past `max_bytes`.
[[nodiscard]] rt::Task<std::optional<EncodedImage>> read_encoded_image(std::chrono::milliseconds timeout,
                                                                       std::size_t max_bytes);
// Decodes encoded image bytes on the calling thread (any thread; meant for
// the blocking pool). Nothing when they are no image gdk-pixbuf reads or
// announce more than `max_pixels`.
[[nodiscard]] std::optional<Pixels> decode_image(std::string_view bytes, std::uint64_t max_pixels);
// The clipboard's image, read with a time-out and decoded on the blocking
// pool with a time-out.
[[nodiscard]] rt::Task<std::optional<Pixels>> read_image(ImageLimits limits = {});
// The local files of a copied file list (text/uri-list), as paths.
[[nodiscard]] rt::Task<std::vector<std::string>> read_files();

// The click handler of a copy button: copies `text` on each click.
[[nodiscard]] std::function<void()> copy_button(std::string text);

}  // namespace kestrune::desktop::clipboard
