/*
 * Builds the small shared pieces of the sign-in screens: icons, text helpers, input listeners, the
 * modal frame, the choice of save dialog and a check on the link stage. Nothing here keeps state;
 * listeners hold copies of the callbacks they are given. The frame relies on the focus listener,
 * since its Escape key works only while the focus is inside it.
 */
#include "components/signin/frame.hpp"
#include "components/common/focus.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "desktop/file_chooser.hpp"

#include "base/unicode_text.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::signin {

namespace {

using namespace ui::html;

ui::Element icon(std::string_view name, int size) {
  return span({cls("icon")}, common::line_icon(name, size));
}

}  // namespace

ui::Element icon_x(int size) { return icon("x", size); }
ui::Element icon_arrow_left(int size) { return icon("arrow-left", size); }
ui::Element icon_copy(int size) { return icon("copy", size); }
ui::Element icon_download(int size) { return icon("download", size); }

std::string trimmed(const std::string& text) { return std::string(base::unicode::trim(text)); }

ui::Element bold(std::string text) { return el("b", {}, std::move(text)); }
ui::Element bold_name(std::string name) { return el("b", {common::isolated_name()}, std::move(name)); }

ui::Element error_line(const std::string& text) {
  return ui::when(!text.empty(), [&] { return div({cls("error-text")}, text); });
}

ui::html::Prop focus_on_mount() {
  // Taking the focus is a task, so it is spawned and the mount handler returns without waiting for
  // it.
  return on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); });
}

ui::html::Prop on_enter(std::function<void()> action) {
  return on_keydown([action = std::move(action)](ui::Event& e) {
    if (e.key() == "Enter") action();
  });
}

// A tabindex of -1 lets the backdrop hold the focus without being a Tab stop. Key presses in the
// body's fields bubble up to it, so Escape closes from there too. An empty `close_title` leaves
// the button without a title attribute.
ui::Element dialog_frame(const std::string& modal_classes, const std::string& title,
                         const ui::Callback<>& on_close, ui::Element body, const std::string& close_title) {
  return div(
      {cls("modal-backdrop"), tabindex("-1"), focus_on_mount(), on_keydown([on_close](ui::Event& e) {
         if (e.key() == "Escape") on_close();
       })},
      div({cls("modal " + modal_classes)},
          div({cls("modal-header")}, span(title),
              button({cls("close-btn"), close_title.empty() ? ui::html::Prop{} : ui::html::title(close_title),
                      on_click([on_close](ui::Event&) { on_close(); })},
                     icon_x())),
          div({cls("modal-body")}, std::move(body))));
}

account::SaveDialog use_save_dialog() {
  // A context whose dialog pointer is null counts as no context and falls back to the file
  // chooser.
  if (auto given = ui::try_use_context<SaveDialogContext>(); given && given->dialog) return *given->dialog;
  return account::SaveDialog([](std::string suggested_name) {
    return desktop::file_chooser::portal_save_file("Save your recovery code", std::move(suggested_name));
  });
}

bool is_stage_running(const std::optional<account::LinkStage>& stage) {
  // No stage at all counts as not running.
  return stage && (std::holds_alternative<account::link_stage::Connecting>(*stage) ||
                   std::holds_alternative<account::link_stage::ShowCode>(*stage));
}

}  // namespace kestrune::components::signin
