/*
 * Lays out the title bar and forwards its gestures to the WindowControls context: a press moves
 * the window, a double click or the middle button toggles maximising. Without a context the
 * controls are empty functions, so each is tested before its call and the bar still renders.
 */
#include "components/rail/title_bar.hpp"

#include "components/common/icons.hpp"
#include "components/common/window_controls.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;
using common::WindowControls;

namespace {

// A button that does not start the window drag of the bar around it.
ui::Element control(std::string css, std::string label, std::string icon, std::function<void()> act) {
  // Without stopping the press here it would bubble to the bar, whose mousedown handler would
  // begin a window move under the button.
  return button({cls("titlebar-btn " + css), title(label), on_mousedown([](ui::Event& e) { e.stop_propagation(); }),
                 on_click([act = std::move(act)](ui::Event&) {
                   if (act) act();
                 })},
                common::line_icon(icon, 14));
}

}  // namespace

ui::Element TitleBar() {
  const WindowControls w = ui::try_use_context<WindowControls>().value_or(WindowControls{});
  return div({cls("titlebar"), on_mousedown([move = w.begin_move](ui::Event& e) {
                if (e.button() == 0 && move) move();
              }),
              on_dblclick([max = w.toggle_maximised](ui::Event&) {
                if (max) max();
              })},
             span({cls("titlebar-title")}, "Kestrune"),
             div({cls("titlebar-controls")}, control("titlebar-min", "Minimise", "minus", w.minimise),
                 control("titlebar-max", "Maximise", "square", w.toggle_maximised),
                 control("titlebar-close", "Close", "x", w.close)));
}

}  // namespace kestrune::components::rail
