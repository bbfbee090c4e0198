/*
 * Shows one image over the whole window and saves it to a file on request. The `menu` signal holds
 * the context menu's position, or nothing while it is closed, and decides what a backdrop click or
 * Escape does: close the menu if it is open, otherwise the viewer. The save button and the menu
 * item share one handler that spawns save_with, which asks for a path, downloads and speaks up
 * only on failure. save_image takes the same route for callers outside the viewer.
 */
#include "components/markup/image_viewer.hpp"

#include "api/download.hpp"
#include "base/outside_name.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/markup/file_card.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::markup {

using namespace ui::html;

namespace {

rt::Task<void> save_with(std::string url, std::string name, state::AppState state,
                         std::optional<SaveDialogService> dialog) {
  // No co_await inside ?: (g++ 12 miscompiles it).
  std::optional<std::filesystem::path> picked;
  if (dialog && dialog->ask)
    picked = co_await (*dialog->ask)(name);
  else
    picked = co_await save_dialog(name);
  if (!picked) co_return;  // cancelled: no trace
  // An empty callback: this download shows no progress.
  api::download::Progress none;
  std::filesystem::path target = *picked;
  auto saved =
      co_await api::download::media_to_file(url, target, api::download::kMaxServerFileBytes, std::move(none));
  // The name is the sender's: shown by the outside-name rule so that it
  // cannot reorder the sentence around it.
  if (!saved)
    state->desktop.show_notice("Couldn't save “" + base::outside_name::isolated(name) +
                               "”: " + saved.error().message());
}

}  // namespace

rt::Task<void> save_image(std::string url, std::string name, state::AppState state) {
  // With no dialog service given, save_with falls back to save_dialog.
  co_await save_with(std::move(url), std::move(name), std::move(state), std::nullopt);
}

ui::Element ImageLightbox(const ImageLightboxProps& p) {
  common::use_video_suppression_if(p.state, true);
  auto menu = ui::use_signal(std::optional<std::pair<double, double>>());
  const auto dialog = ui::try_use_context<SaveDialogService>();
  const auto onclose = p.onclose;
  auto save = [url = p.url, name = p.name, s = p.state, dialog, menu](ui::Event&) {
    // Needed for the menu item, whose clicks are stopped before they reach the backdrop handler
    // that would close the menu.
    menu.set(std::nullopt);
    ui::spawn(save_with(url, name, s, dialog));
  };
  const auto at = menu.get();
  return div(
      {cls("modal-backdrop lightbox-backdrop"), tabindex("-1"), on_mounted([](ui::Event& e) {
         // Key events go to the focused element, so without this Escape would not reach the
         // handler below. The element is a parameter, not a capture: the coroutine keeps its
         // parameters, while captures would vanish with the temporary lambda.
         ui::spawn([](ui::ElementRef el) -> rt::Task<void> { (void)co_await el.focus(); }(e.element()));
       }),
       on_click([menu, onclose](ui::Event&) {
         if (menu.peek())
           menu.set(std::nullopt);
         else
           onclose();
       }),
       on_contextmenu([menu](ui::Event& e) {
         e.prevent_default();
         menu.set(std::nullopt);
       }),
       on_keydown([menu, onclose](ui::Event& e) {
         if (e.key() != "Escape") return;
         // Keeps one Escape from also closing something further out.
         e.stop_propagation();
         if (menu.peek())
           menu.set(std::nullopt);
         else
           onclose();
       })},
      img({cls("lightbox-img"), src(p.url), on_click([menu](ui::Event& e) {
             // Without this the click would go on to the backdrop and close the viewer.
             e.stop_propagation();
             menu.set(std::nullopt);
           }),
           on_contextmenu([menu](ui::Event& e) {
             // The backdrop's own handler clears `menu`, so letting the event through would close
             // the menu just opened.
             e.stop_propagation();
             e.prevent_default();
             menu.set(std::pair(e.client_x(), e.client_y()));
           })}),
      div({cls("lightbox-bar"), on_click([](ui::Event& e) { e.stop_propagation(); })},
          span({cls("lightbox-name"), common::isolated_name(), title(p.name)}, p.name),
          button({cls("lightbox-btn"), title("Save image"), on_click(save)},
                 common::line_icon("download", 18)),
          button({cls("lightbox-btn"), title("Close"), on_click([onclose](ui::Event&) { onclose(); })},
                 common::line_icon("x", 18))),
      ui::when(at.has_value(), [&] {
        // Placed at the pointer's window coordinates, saved when the image was right-clicked.
        return div(
            {cls("context-menu"),
             style("left: " + css_number(at->first) + "px; top: " + css_number(at->second) + "px;"),
             on_click([](ui::Event& e) { e.stop_propagation(); })},
            button({cls("context-item"), on_click(save)}, common::line_icon("download", 14), "Save Image"));
      }));
}

}  // namespace kestrune::components::markup
