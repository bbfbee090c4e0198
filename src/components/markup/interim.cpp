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

std::vector<Span> parse_line(std::string_view line, const MarkupCtx*) {
  if (line.empty()) return {};
  return {Span{.kind = Span::Kind::Text, .text = std::string(line)}};
}
std::vector<Span> split_all_emoji(std::vector<Span> spans) { return spans; }
ui::Element render_span(const Span& s) { return span(s.text); }
Result<ui::Element> render_message_text(std::string_view text, const MarkupCtx*) {
  return ui::text(std::string(text));
}
std::vector<std::string> image_links(std::string_view) { return {}; }
void open_chat_link(const std::string&) {}
void open_url(const std::string&) {}

ui::Element FileCard(const FileCardProps& p) { return div({cls("file-card")}, p.name); }
rt::Task<Result<std::optional<std::filesystem::path>>> save_dialog(std::string) {
  co_return std::optional<std::filesystem::path>{};
}
rt::Task<Result<void>> download_to_file(std::string, std::filesystem::path,
                                        std::function<void(std::uint64_t, std::optional<std::uint64_t>)>) {
  co_return Result<void>{};
}
rt::Task<void> download_task(std::string, std::string, ui::Signal<DownloadState>) { co_return; }

ui::Element EmojiPicker(const EmojiPickerProps&) { return div({cls("emoji-picker")}); }
void pick(const ui::Callback<std::string>& onselect, const ui::Callback<>& onclose, const std::string& text,
          const ui::Event& click) {
  onselect(text);
  if (!click.modifiers().shift) onclose();
}
rt::Task<std::optional<std::pair<double, double>>> above_input(std::string) {
  co_return std::optional<std::pair<double, double>>{};
}
rt::Task<std::optional<std::tuple<double, double, bool>>> near_element(std::string) {
  co_return std::optional<std::tuple<double, double, bool>>{};
}
std::string picker_style(double, double, bool) { return {}; }
std::string css_number(double v) { return std::to_string(v); }

ui::Element StickerPane(const StickerPaneProps&) { return div({cls("sticker-picker")}); }
std::string sticker_url(const std::string&, const models::Sticker&) { return {}; }

ui::Element AnimatedImg(const AnimatedImgProps& p) { return img({cls(p.class_), src(p.src)}); }
rt::Task<std::optional<std::uint64_t>> animation_loop_ms(std::string, bool) { co_return std::nullopt; }

ui::Element ImageLightbox(const ImageLightboxProps& p) { return div({cls("modal-backdrop lightbox-backdrop")}, p.name); }
rt::Task<void> save_image(std::string, std::string, ui::Signal<std::optional<std::string>>) { co_return; }

ui::Element PinsButton(const PinsButtonProps&) { return button({cls("icon-btn header-btn")}); }
void set_pinned(const state::AppState&, const std::string&, const std::string&, bool) {}

ui::Element SearchBox(const SearchBoxProps&) { return div({cls("chat-search collapsed")}); }
void run_search(const state::AppState&, ui::Signal<std::optional<Results>>, const std::string&, bool, std::uint64_t) {}

rt::Task<std::optional<AvatarLook>> look_for(std::string) { co_return std::nullopt; }

}  // namespace kestrune::components::markup
