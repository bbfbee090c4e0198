#pragma once
// Listeners on the page's window and document, and scripts that set the
// page up, for as long as the component that calls the hook stays mounted:
// shortcuts, Escape on a modal, a click outside a menu. Events of the whole
// page reach them after the elements' own listeners (they bubble up to the
// document, then the window).
//
//   ui::use_window_listener(html::on_keydown([close = p.onclose](ui::Event& e) {
//     if (e.key() == "Escape") close();
//   }));
//   ui::use_document_listener(html::on_mousedown([=](ui::Event& e) {
//     if (!e.came_from(menu.peek())) close();            // a click outside the menu
//   }));
//
// Like an element's listener it always runs the closure of the latest
// render, in the scope of its component; deciding()/passive() and
// html::on_event work the same. Call it on every render, in the same place.

#include <string_view>

#include "ui/html.hpp"

namespace kestrune::ui {

void use_window_listener(html::Prop listener);
void use_document_listener(html::Prop listener);

// A script that sets the page up (listeners and observers of its own): run
// on the first render and again whenever the page is loaded anew, for as
// long as the component stays mounted. Later renders' scripts are ignored.
//   ui::use_page_script(base::assets::find("app/keys.js")->text());
// A script the first screen does not need may wait until that screen is
// drawn (after_first_frame): it then finds the first edits' elements already
// on the page, and takes nothing from the start's path.
enum class PageScriptStart { at_once, after_first_frame };
void use_page_script(std::string_view script, PageScriptStart start = PageScriptStart::at_once);

}  // namespace kestrune::ui
