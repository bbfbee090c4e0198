// Interim bodies: the public interfaces link while the real ones are built.
#include "components/markup/animated_img.hpp"
#include "components/markup/avatar_tint.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/markup/file_card.hpp"
#include "components/markup/image_viewer.hpp"
#include "components/markup/pins_panel.hpp"
#include "components/markup/rich_text.hpp"
#include "components/markup/search_panel.hpp"
#include "components/markup/sticker_pane.hpp"
#include "ui/html.hpp"

namespace kestrune::components::markup {

using namespace ui::html;

// Only the name is drawn; the URL and the size have no effect on this element.
ui::Element FileCard(const FileCardProps& p) { return div({cls("file-card")}, p.name); }
rt::Task<Result<std::optional<std::filesystem::path>>> save_dialog(std::string) {
  // A successful result holding no path is also what a cancelled dialog gives, so callers take it
  // as a cancel, not an error.
  co_return std::optional<std::filesystem::path>{};
}
rt::Task<Result<void>> download_to_file(std::string, std::filesystem::path,
                                        std::function<void(std::uint64_t, std::optional<std::uint64_t>)>) {
  // Reports success at once: no file is created and the progress callback is not called.
  co_return Result<void>{};
}
// The state signal is not written, so it keeps whatever value it had before the task.
rt::Task<void> download_task(std::string, std::string, ui::Signal<DownloadState>) { co_return; }

ui::Element ImageLightbox(const ImageLightboxProps& p) { return div({cls("modal-backdrop lightbox-backdrop")}, p.name); }
rt::Task<void> save_image(std::string, std::string, ui::Signal<std::optional<std::string>>) { co_return; }

ui::Element PinsButton(const PinsButtonProps&) { return button({cls("icon-btn header-btn")}); }
void set_pinned(const state::AppState&, const std::string&, const std::string&, bool) {}

ui::Element SearchBox(const SearchBoxProps&) { return div({cls("chat-search collapsed")}); }
// The results signal is left untouched, so a caller waiting on it sees no change.
void run_search(const state::AppState&, ui::Signal<std::optional<Results>>, const std::string&, bool, std::uint64_t) {}


}  // namespace kestrune::components::markup
