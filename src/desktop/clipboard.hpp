#pragma once
// The system clipboard for the screens: copying text, and reading text, an
// image or a file list for a paste. One shared connection (GTK's CLIPBOARD
// selection of the display) made on first use and kept; GTK serves what was
// copied to other programs from the main loop, so it stays available after
// set_text() returns. UI thread only.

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
// An image on the clipboard, as PNG bytes.
[[nodiscard]] rt::Task<std::optional<std::string>> read_image_png();
// The local files of a copied file list (text/uri-list), as paths.
[[nodiscard]] rt::Task<std::vector<std::string>> read_files();

// The click handler of a copy button: copies `text` on each click.
[[nodiscard]] std::function<void()> copy_button(std::string text);

}  // namespace kestrune::desktop::clipboard
