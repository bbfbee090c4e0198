/*
 * Builds the shared modal frame and offers a separate window-wide Escape listener. Both end in the
 * caller's close callback, and the frame stops the Escape it handles so that one key press closes
 * once.
 */
#include "components/transfers/modal_frame.hpp"

#include "components/common/focus.hpp"
#include "components/common/icons.hpp"
#include "ui/html.hpp"
#include "ui/page_listeners.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::transfers {

using namespace ui::html;

void use_escape_anywhere(const std::function<void()>& close) {
  ui::use_window_listener(on_keydown([close](ui::Event& e) {
    if (e.key() == "Escape") close();
  }));
}

ui::Element modal_frame(const std::string& box_classes, const std::string& heading,
                        const std::function<void()>& close, std::vector<ui::Element> children) {
  // The tabindex lets script focus the backdrop, and taking focus on mount makes its key handler
  // hear Escape at once. The box stops its own clicks from bubbling, since the backdrop would take
  // them as a request to close.
  return div({cls("modal-backdrop"), tabindex("-1"),
              on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
              on_click([close](ui::Event&) { close(); }), on_keydown([close](ui::Event& e) {
                if (e.key() != "Escape") return;
                e.stop_propagation();  // the window's listener would close it again
                close();
              })},
             div({cls("modal " + box_classes), on_click([](ui::Event& e) { e.stop_propagation(); })},
                 div({cls("modal-header")}, span(heading),
                     button({cls("close-btn"), on_click([close](ui::Event&) { close(); })},
                            common::line_icon("x", 18))),
                 std::move(children)));
}

}  // namespace kestrune::components::transfers
