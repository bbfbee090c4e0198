/*
 * Draws the strip that stands in for a window frame and turns presses on it into window actions.
 * The actions are callbacks taken from a WindowControls context, and each is tested before its
 * call, so the strip still renders where none are provided. One signal holds the maximised state
 * for the button's icon, and another the last press, by which a double press is told from the
 * start of a drag.
 */
#include "components/rail/title_bar.hpp"

#include "components/common/icons.hpp"
#include "components/common/window_controls.hpp"
#include "components/rail/double_press.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;
using common::WindowControls;

namespace {

bool maximised_now(const WindowControls& w) { return w.is_maximised && w.is_maximised(); }

// A button whose presses never reach the strip, so clicking it starts no move.
ui::Element control(std::string css, std::string label, ui::Element icon, std::function<void()> act) {
  return button(
      {cls(std::move(css)), title(std::move(label)), on_mousedown([](ui::Event& e) { e.stop_propagation(); }),
       on_click([act = std::move(act)](ui::Event&) { act(); })},
      std::move(icon));
}

}  // namespace

ui::Element TitleBar() {
  // Without a provided context this is a WindowControls with empty callbacks, and the buttons then
  // reach no window.
  const WindowControls w = ui::try_use_context<WindowControls>().value_or(WindowControls{});
  auto maximized = ui::use_signal([&] { return maximised_now(w); });
  auto last_press = ui::use_signal(std::optional<rt::Instant>{});
  // Follows maximise and restore done by the window manager or the keyboard.
  ui::use_effect([w, maximized] {
    if (w.on_resized) w.on_resized([w, maximized] { maximized.set(maximised_now(w)); });
  });

  // Shared by the Maximize button and the double press on the strip. peek takes the value at the
  // time of the press, not the one from the render.
  auto toggle = [w, maximized] {
    if (w.toggle_maximised) w.toggle_maximised();
    maximized.set(!maximized.peek());
  };
  return div({cls("titlebar"), on_mousedown([w, last_press, toggle](ui::Event& e) {
                e.prevent_default();
                // The double press is tested first, so that the second press toggles the size and
                // starts no move. A single press moves the window unless it is fullscreen; a
                // missing is_fullscreen counts as not fullscreen.
                if (double_press(last_press))
                  toggle();
                else if (!(w.is_fullscreen && w.is_fullscreen()) && w.begin_move)
                  w.begin_move();
              })},
             span({cls("titlebar-title")}, "Kestrune"),
             div({cls("titlebar-controls")},
                 control("titlebar-btn", "Minimize", common::line_icon("minus", 14),
                         [w] {
                           if (w.minimise) w.minimise();
                         }),
                 control("titlebar-btn", "Maximize",
                         common::line_icon(maximized.get() ? "squares" : "square", 12), toggle),
                 control("titlebar-btn titlebar-close", "Close", common::line_icon("x", 15), [w] {
                   if (w.close) w.close();
                 })));
}

}  // namespace kestrune::components::rail
