/*
 * Builds the header row of one category, with its fold toggle, add button, context menu and drag
 * handling; the channels inside it are rows of their own. A press is only noted here, and the list
 * around the rows turns it into a drag once the pointer has moved far enough. While a drag is on,
 * moves over the header set the drop target and a release applies the reorder. The handlers share
 * their state through the signals in PanelValues.
 */
#include "components/channels/panel_parts.hpp"
#include "components/channels/reorder.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "state/handle.hpp"
#include "ui/html.hpp"

namespace kestrune::components::channels {

using namespace ui::html;

ui::Element category_group(const PanelView& view, const models::Category& category, bool first_row) {
  const PanelValues& v = view.v;
  // Copied so that the handlers own the id and do not refer to the category of this render.
  const std::string id = category.id;
  const bool folded = v.collapsed_categories.get().contains(id);
  const auto channel_drop = v.channel_drop.get();
  const auto dragging_category = v.dragging_category.get();
  const auto category_drop = v.category_drop.get();

  std::string header_class = "category-header";
  // A channel dragged here lights up the whole header, since it goes into the category; a dragged
  // category gets a line above or below instead.
  if (channel_drop && channel_drop->kind == DropTarget::Kind::IntoCategory && channel_drop->id == id)
    header_class += " drag-over";
  if (dragging_category == id) header_class += " dragging";
  if (category_drop && category_drop->id == id) {
    if (category_drop->kind == CategoryDropTarget::Kind::Above) header_class += " drag-over-top";
    if (category_drop->kind == CategoryDropTarget::Kind::Below) header_class += " drag-over-bottom";
  }

  const bool manage = view.can_manage_channels;

  ui::Element add = ui::when(manage, [&] {
    return button({cls("category-add-btn"), title("Add channel here"), on_click([v, id](ui::Event& e) {
                     // The button sits inside the header, whose click folds the category; without
                     // this, adding a channel would fold it too.
                     e.stop_propagation();
                     v.add_name.set("");
                     v.add_error.set("");
                     v.add_kind.set("text");
                     v.add_panel.set(AddPanel{AddPanel::Kind::Channel, id, e.client_x(), e.client_y()});
                   })},
                  common::line_icon("plus", 12));
  });

  return div(
      {cls(first_row ? "category-group list-start" : "category-group")},
      div({cls(header_class), on_click([v, id](ui::Event&) {
             v.collapsed_categories.update([&](std::set<std::string>& set) {
               // erase returns how many ids it removed, so 0 means the category was open and its
               // id goes in to fold it.
               if (!set.erase(id)) set.insert(id);
             });
           }),
           on_contextmenu([v, id, manage](ui::Event& e) {
             if (!manage) return;
             // Stops the list's own handler from running next and replacing this target with the
             // panel's.
             e.stop_propagation();
             e.prevent_default();
             v.context_menu.set(
                 ContextMenu{CtxTarget{CtxTarget::Kind::Category, id}, e.client_x(), e.client_y()});
           }),
           on_mousedown([v, id, manage](ui::Event& e) {
             // Takes the main button only. The press alone moves nothing, so a plain click still
             // folds the category.
             if (!manage || e.button() != 0) return;
             v.category_press.set(Anchored{id, e.client_x(), e.client_y()});
           }),
           on_mousemove([v, id](ui::Event& e) {
             if (v.dragging_channel.peek()) {
               e.stop_propagation();
               v.channel_drop.set(DropTarget{DropTarget::Kind::IntoCategory, id});
               return;
             }
             const auto& dragged = v.dragging_category.peek();
             // Leaves the event to bubble on when no category is dragged: the list needs these
             // moves to turn a press into a drag. Over the dragged category itself the last target
             // stays as it was.
             if (!dragged || *dragged == id) return;
             e.stop_propagation();
             // Measured from the top of the element: 14 gives Above, 15 gives Below.
             const auto kind =
                 e.element_y() < 15 ? CategoryDropTarget::Kind::Above : CategoryDropTarget::Kind::Below;
             v.category_drop.set(CategoryDropTarget{kind, id});
           }),
           release_listener(
               view.dragging, on_mouseup([state = view.state, v, id](ui::Event& e) {
                 v.channel_press.set(std::nullopt);
                 v.channel_drop.set(std::nullopt);
                 // peek's result is copied before the signal is cleared, so the id is still at
                 // hand for the reorder.
                 if (const auto dragged = v.dragging_channel.peek()) {
                   v.dragging_channel.set(std::nullopt);
                   e.stop_propagation();
                   apply_reorder(state, *dragged, DropTarget{DropTarget::Kind::IntoCategory, id});
                   return;
                 }
                 v.category_press.set(std::nullopt);
                 // Read before it is cleared, as the reorder below still needs it.
                 const auto drop = v.category_drop.peek();
                 v.category_drop.set(std::nullopt);
                 const auto dragged = v.dragging_category.peek();
                 // Without a category drag the release goes on to the list, which ends a member
                 // press or drag.
                 if (!dragged) return;
                 v.dragging_category.set(std::nullopt);
                 e.stop_propagation();
                 // Dropped on itself: the drag is already ended above and the order stays.
                 if (*dragged == id) return;
                 // If no target was noted on the way, category A released on B goes below B.
                 apply_category_reorder(
                     state, *dragged, drop.value_or(CategoryDropTarget{CategoryDropTarget::Kind::Below, id}));
               }))},
          span({cls("category-chevron")}, common::line_icon(folded ? "chevron-right" : "chevron-down", 12)),
          span({cls("category-name"), common::isolated_name()}, common::shown_name(category.name)),
          std::move(add)));
}

}  // namespace kestrune::components::channels
