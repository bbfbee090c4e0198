#include "components/signin/frame.hpp"
#include "components/common/focus.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "rt/channel.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::signin {

namespace {

using namespace ui::html;

ui::Element icon(int size, const char* body) {
  return span({cls("icon"),
               inner_html(fmt::format("<svg width=\"{0}\" height=\"{0}\" viewBox=\"0 0 24 24\" fill=\"none\" "
                                      "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
                                      "stroke-linejoin=\"round\" aria-hidden=\"true\">{1}</svg>",
                                      size, body))});
}

// The desktop's save dialog (the portal's when one runs), on the UI thread.
rt::Task<std::optional<std::filesystem::path>> desktop_save_dialog(std::string suggested_name) {
  auto [tx, rx] = rt::oneshot<std::optional<std::filesystem::path>>();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save your recovery code", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name.c_str());
  auto* sender = new rt::OneshotSender<std::optional<std::filesystem::path>>(std::move(tx));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* out = static_cast<rt::OneshotSender<std::optional<std::filesystem::path>>*>(data);
                     std::optional<std::filesystem::path> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         chosen = std::filesystem::path(name);
                         g_free(name);
                       }
                     }
                     out->send(std::move(chosen));
                     delete out;
                     g_object_unref(dialog);
                   }),
                   sender);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  auto chosen = co_await rx.recv();
  if (!chosen) co_return std::nullopt;
  co_return std::move(*chosen);
}

}  // namespace

ui::Element icon_x(int size) { return icon(size, "<path d=\"M18 6 6 18\"/><path d=\"m6 6 12 12\"/>"); }
ui::Element icon_arrow_left(int size) {
  return icon(size, "<path d=\"m12 19-7-7 7-7\"/><path d=\"M19 12H5\"/>");
}
ui::Element icon_copy(int size) {
  return icon(size,
              "<rect width=\"14\" height=\"14\" x=\"8\" y=\"8\" rx=\"2\"/>"
              "<path d=\"M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2\"/>");
}
ui::Element icon_download(int size) {
  return icon(size,
              "<path d=\"M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4\"/><path d=\"m7 10 5 5 5-5\"/>"
              "<path d=\"M12 15V3\"/>");
}

std::string trimmed(const std::string& text) { return std::string(base::unicode::trim(text)); }

ui::Element bold(std::string text) { return el("b", {}, std::move(text)); }

ui::Element error_line(const std::string& text) {
  return ui::when(!text.empty(), [&] { return div({cls("error-text")}, text); });
}

ui::html::Prop focus_on_mount() {
  return on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); });
}

ui::html::Prop on_enter(std::function<void()> action) {
  return on_keydown([action = std::move(action)](ui::Event& e) {
    if (e.key() == "Enter") action();
  });
}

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

void use_video_suppression(const state::AppState& state) {
  ui::use_hook([&] {
    state->streams.video_suppressions.update([](std::uint32_t& n) { ++n; });
    return true;
  });
  ui::use_drop([state] {
    state->streams.video_suppressions.update([](std::uint32_t& n) {
      if (n > 0) --n;
    });
  });
}

account::SaveDialog use_save_dialog() {
  if (auto given = ui::try_use_context<SaveDialogContext>(); given && given->dialog) return *given->dialog;
  return account::SaveDialog(desktop_save_dialog);
}

bool is_stage_running(const std::optional<account::LinkStage>& stage) {
  return stage && (std::holds_alternative<account::link_stage::Connecting>(*stage) ||
                   std::holds_alternative<account::link_stage::ShowCode>(*stage));
}

}  // namespace kestrune::components::signin
