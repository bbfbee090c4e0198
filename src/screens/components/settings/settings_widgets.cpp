/*
 * Builds the collapsible group and the tooltip icon, and finds the file dialogs for a tab, where
 * dialogs from the context win over one shared portal object.
 */
#include "components/settings/settings_widgets.hpp"

#include "components/common/icons.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

ui::Element Collapsible(const CollapsibleProps& p) {
  auto open = ui::use_signal(p.start_open);
  // `get` ties the render to the flag; the click uses `peek` instead, so it flips the value of
  // that moment, not the one last drawn.
  const bool is_open = open.get();
  return div({cls("settings-group")},
             button({cls("settings-group-title settings-disclosure"),
                     on_click([open](ui::Event&) { open.set(!open.peek()); })},
                    common::line_icon(is_open ? "chevron-down" : "chevron-right", 12), p.title),
             is_open ? p.children : ui::none());
}

ui::Element InfoTip(const InfoTipProps& p) {
  return span({cls("settings-info"), title(p.text)}, common::line_icon("info", 13));
}

std::shared_ptr<desktop::file_chooser::Dialogs> use_settings_dialogs() {
  const auto provided = ui::try_use_context<SettingsFileDialogs>();
  if (provided && provided->dialogs) return provided->dialogs;
  // Made by the first call that finds no dialogs in context.
  static const auto portal = desktop::file_chooser::desktop_dialogs();
  return portal;
}

}  // namespace kestrune::components::settings
