/*
 * Builds an overlay as two nested divs: a panel holding the content, inside a layer that, for
 * menus and modals, also carries the focus-trap attribute and the listeners calling on_dismiss.
 */
#include "ui/overlay.hpp"

#include <fmt/format.h>

#include "ui/html.hpp"

namespace kestrune::ui {

Element overlay(OverlayOptions options, Element content) {
  using namespace html;
  const OverlayKind kind = options.kind;
  const bool modal = kind == OverlayKind::modal;
  const bool tooltip = kind == OverlayKind::tooltip;
  const char* name = modal ? "modal" : tooltip ? "tooltip" : "menu";
  Callback<> dismiss = options.on_dismiss;
  Element panel =
      div({cls("k-layer-panel"),
           role(modal     ? "dialog"
                : tooltip ? "tooltip"
                          : "menu"),
           bool_attr("aria-modal", modal), options.label.empty() ? Prop{} : attr("aria-label", options.label),
           modal ? Prop{} : style(fmt::format("left: {}px; top: {}px;", options.x, options.y))},
          std::move(content));
  // A tooltip returns before any listener is attached, so its on_dismiss is never called.
  if (tooltip) return div({cls("k-layer k-layer-tooltip")}, std::move(panel));
  return div({cls(fmt::format("k-layer k-layer-{}", name)),
              attr(std::string(wire_name(PageAttribute::focus_trap)), name), on_keydown([dismiss](Event& e) {
                // Without an on_dismiss, Escape passes on untouched; with one, it stops here, so
                // listeners further out don't act on it too.
                if (e.key() != "Escape" || !dismiss) return;
                e.stop_propagation();
                dismiss();
              }),
              // A press on the layer itself, not on the panel: outside.
              on_mousedown([dismiss](Event& e) {
                // Pressing a button inside the panel puts that button's id at the front, not the
                // layer's, so nothing is dismissed.
                if (!dismiss || e.data().path.empty() || e.data().path.front() != e.element().id()) return;
                e.prevent_default();
                dismiss();
              })},
             std::move(panel));
}

}  // namespace kestrune::ui
