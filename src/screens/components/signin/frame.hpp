#pragma once
// What the sign-in window and the device-link dialogs share: the line icons,
// the error line, the modal frame, focus on mount, and the save dialog the
// recovery code goes through (a test puts its own in as a context).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/create.hpp"
#include "account/link.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"
#include "ui/html.hpp"

namespace kestrune::components::signin {

// Line icons drawn in the current text colour, `size` pixels square.
[[nodiscard]] ui::Element icon_x(int size = 18);
[[nodiscard]] ui::Element icon_arrow_left(int size = 18);
[[nodiscard]] ui::Element icon_copy(int size = 14);
[[nodiscard]] ui::Element icon_download(int size = 14);

// The text without white space around it.
[[nodiscard]] std::string trimmed(const std::string& text);

// A `b` element with the text.
[[nodiscard]] ui::Element bold(std::string text);
// A `b` element with a name someone chose (an account, a device, a server)
// in one of the program's sentences: isolated, without control characters
// (common/isolated_name.hpp).
[[nodiscard]] ui::Element bold_name(std::string name);

// `div.error-text` while the text is not empty.
[[nodiscard]] ui::Element error_line(const std::string& text);

// The listener that gives a field or a backdrop the keyboard focus once it is mounted.
[[nodiscard]] ui::html::Prop focus_on_mount();

// Enter in a field runs `action`; other keys do nothing.
[[nodiscard]] ui::html::Prop on_enter(std::function<void()> action);

// The dialog frame of the device-link dialogs: a focusable backdrop that
// takes the focus when mounted and closes on Escape (a click on it does
// nothing), around "modal <extra>" with its header and body.
[[nodiscard]] ui::Element dialog_frame(const std::string& modal_classes, const std::string& title,
                                       const ui::Callback<>& on_close, ui::Element body,
                                       const std::string& close_title = "");

// The save dialog for the recovery-code file: the context's when a
// component above provided one, else the desktop's file chooser.
struct SaveDialogContext {
  std::shared_ptr<const account::SaveDialog> dialog;
  bool operator==(const SaveDialogContext&) const = default;
};
[[nodiscard]] account::SaveDialog use_save_dialog();

// The stage kinds the screens tell apart.
[[nodiscard]] bool is_stage_running(
    const std::optional<account::LinkStage>& stage);  // Connecting or ShowCode

}  // namespace kestrune::components::signin
