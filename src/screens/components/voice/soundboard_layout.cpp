/*
 * Draws the soundboard's search, volume, tab, category and menu controls and turns their events
 * into layout edits or signal changes. Builders read one render's SoundboardView, while their
 * event handlers capture the state, the signal handles and copied ids, so no handler depends on
 * the view after the render. Favourites and categories change inside a lambda given to
 * edit_soundboard_layout; what is open or typed lives in the signals of SoundboardValues. A
 * right-click stores an id and a point, the next render builds the menu from them, and most
 * entries act and then clear that signal.
 */
#include "components/voice/soundboard_layout.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "api/install_id.hpp"
#include "base/unicode_text.hpp"
#include "components/common/focus.hpp"
#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/common/slider.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/voice/soundboard_clips.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

namespace {

// Removes the first `id` of `ids`, or appends it when there is none.
void toggle_listed(std::vector<std::string>& ids, const std::string& id) {
  // A new id goes to the end, but that order never reaches the grid: ClipMemo walks the clip list
  // and only asks whether an id is admitted. Toggling "b" on [a, b, c] gives [a, c], and toggling
  // it again gives [a, c, b].
  if (auto found = std::ranges::find(ids, id); found != ids.end())
    ids.erase(found);
  else
    ids.push_back(id);
}

// The pointer refers into the layout's own vector, so it is good only until categories are added
// or erased. Callers use it at once, inside the edit that handed them the layout, and must handle
// null for a category that no longer exists.
models::SoundboardCategory* layout_category(models::SoundboardLayout& layout, const std::string& id) {
  auto found = std::ranges::find(layout.categories, id, &models::SoundboardCategory::id);
  return found == layout.categories.end() ? nullptr : &*found;
}

// The point is the pointer's client position, stored in MenuAt by the right-click that opened the
// menu.
std::string anchored_menu_style(double x, double y) {
  return "left: " + markup::css_number(x) + "px; top: " + markup::css_number(y) + "px;";
}

ui::Element menu_entry(std::string_view icon, const std::string& text, bool danger,
                       std::function<void()> act) {
  return button(
      {cls(danger ? "context-item danger" : "context-item"), on_click([act](ui::Event&) { act(); })},
      common::line_icon(icon, 14), text);
}

ui::Element view_tab(const std::string& label, bool active, std::function<void()> act) {
  return button(
      {cls(active ? "soundboard-tab active" : "soundboard-tab"), on_click([act](ui::Event&) { act(); })},
      label);
}

}  // namespace

// Works for adding and removing alike, so the menu needs one handler and only its label and icon
// differ.
void toggle_favorite(const state::AppState& state, const std::string& clip_id) {
  state->edit_soundboard_layout(
      [&](models::SoundboardLayout& layout) { toggle_listed(layout.favorites, clip_id); });
}

void toggle_category_clip(const state::AppState& state, const std::string& category_id,
                          const std::string& clip_id) {
  state->edit_soundboard_layout([&](models::SoundboardLayout& layout) {
    // The category is looked up by id inside the edit, not captured from the render, so one
    // deleted in the meantime leaves the layout unchanged.
    if (auto* category = layout_category(layout, category_id)) toggle_listed(category->clip_ids, clip_id);
  });
}

void delete_category(const state::AppState& state, const std::string& category_id) {
  state->edit_soundboard_layout([&](models::SoundboardLayout& layout) {
    std::erase_if(layout.categories, [&](const auto& c) { return c.id == category_id; });
  });
}

// Both signals are set together because every purpose shares cat_name; without the first line the
// text of an earlier input would reappear. An empty CatInput means a new category, a clip in it
// means a new category holding that clip, and a rename_id means a rename.
void open_category_input(const SoundboardValues& v, CatInput purpose, std::string name) {
  v.cat_name.set(std::move(name));
  v.cat_input.set(std::move(purpose));
}

void save_category(const state::AppState& state, const SoundboardValues& v) {
  // Surrounding blanks are dropped before the name is tested and stored: "  Memes " is saved as
  // "Memes", while "   " becomes empty and returns below with the input still open.
  const std::string name(base::unicode::trim(v.cat_name.peek()));
  const auto input = v.cat_input.peek();
  if (!input || name.empty()) return;
  if (!input->rename_id) {
    models::SoundboardCategory category;
    // The fresh id is the category's identity in the tabs, menus and edits. Names are not
    // compared, so two categories may share one.
    category.id = api::device::new_uuid();
    category.name = name;
    if (input->clip) category.clip_ids.push_back(*input->clip);
    // The id is copied out first because the edit moves the category into the layout, and the view
    // still needs the id afterwards.
    const std::string id = category.id;
    state->edit_soundboard_layout(
        [&](models::SoundboardLayout& layout) { layout.categories.push_back(std::move(category)); });
    // From the add tab the new, empty category shows at once; from a clip's
    // menu the grid stays where it was.
    if (!input->clip) v.view.set(SbView::category(id));
  } else {
    // A category deleted while its name was being typed is not found, so nothing is renamed and
    // the input simply closes.
    state->edit_soundboard_layout([&](models::SoundboardLayout& layout) {
      if (auto* category = layout_category(layout, *input->rename_id)) category->name = name;
    });
  }
  v.cat_input.set(std::nullopt);
}

void set_volume_from_input(const state::AppState& state, const std::string& text) {
  float gain = 0;
  // Leaves before gain is used when the text does not parse; otherwise the initial 0 would be
  // stored and mute the soundboard.
  if (!common::slider::parse_volume_input(text, gain)) return;
  // The bounds match the slider's 0 to 200 percent: a gain of 1.05 passes unchanged, one of 2.5 is
  // stored as 2.0.
  state::set_pref(state->voice.soundboard_volume, std::clamp(gain, 0.0f, 2.0f));
}

// The signal keeps the text exactly as typed, so the box never changes under the cursor.
// derive_view trims and lowercases its own copy for matching, so " Horn " searches for "horn".
ui::Element search_box(const SoundboardView& view) {
  const auto search = view.v.search;
  const std::string& text = search.get();
  // Emptying the text also removes the clear button that was just clicked, so the focus is put
  // back into the input by hand.
  auto clear = [search] {
    search.set("");
    // The typing goes on in the box; nothing waits for the page.
    (void)ui::eval("document.querySelector('.soundboard-search input')?.focus();");
  };
  return div({cls("soundboard-search")}, common::line_icon("search", 14),
             input({type("text"), placeholder("Search clips…"), value(text),
                    on_input([search](ui::Event& e) { search.set(e.value()); })}),
             ui::when(!text.empty(), [&] {
               return button(
                   {cls("search-clear-btn"), title("Clear"), on_click([clear](ui::Event&) { clear(); })},
                   common::line_icon("x", 14));
             }));
}

ui::Element volume_row(const SoundboardView& view) {
  const auto state = view.state;
  // The thumb, the filled part and the label all come from the stored volume, so an input event
  // shows only once it has been saved and the panel renders again. The range given to fill_style
  // must stay equal to min and max, or the fill and the thumb would drift apart.
  const std::int32_t pct = view.volume_pct;
  return div({cls("settings-row soundboard-volume-row")}, common::line_icon("speaker", 14),
             div({cls("volume-row")},
                 input({type("range"), attr("min", "0"), attr("max", "200"), attr("step", "5"),
                        value(std::to_string(pct)),
                        style(common::slider::fill_style(static_cast<float>(pct), 0, 200)),
                        on_input([state](ui::Event& e) { set_volume_from_input(state, e.value()); })}),
                 span({cls("volume-value")}, std::to_string(pct) + "%")));
}

ui::Element tab_strip(const SoundboardView& view) {
  const SoundboardValues v = view.v;
  using Kind = SbView::Kind;
  // The highlight follows the effective view rather than v.view, so All is marked when the chosen
  // category has been deleted.
  const Kind shown = view.effective_view.kind;
  std::vector<ui::Element> categories;
  for (const auto& c : view.layout.categories) {
    // Handlers outlive this loop and this render's layout, so they capture a copy of the id, not a
    // reference to c. As the key, the id also keeps a tab the same button through a rename.
    const std::string id = c.id;
    const bool active = shown == Kind::Category && view.effective_view.category_id == id;
    categories.push_back(button({key(id), cls(active ? "soundboard-tab active" : "soundboard-tab"),
                                 title("Right-click to rename or delete"),
                                 on_click([v, id](ui::Event&) { v.view.set(SbView::category(id)); }),
                                 on_contextmenu([v, id](ui::Event& e) {
                                   // Keeps the browser's own context menu from opening along with
                                   // the category menu.
                                   e.prevent_default();
                                   v.cat_menu.set(MenuAt{id, e.client_x(), e.client_y()});
                                 })},
                                c.name));
  }
  return div({cls("soundboard-tabs")}, view_tab("All", shown == Kind::All, [v] { v.view.set(SbView{}); }),
             button({cls(shown == Kind::Favorites ? "soundboard-tab active" : "soundboard-tab"),
                     on_click([v](ui::Event&) {
                       v.view.set(SbView{Kind::Favorites, {}});
                     })},
                    common::line_icon("star", 11), "Favorites"),
             std::move(categories),
             button({cls("soundboard-tab add"), title("New category"),
                     on_click([v](ui::Event&) { open_category_input(v, CatInput{}, ""); })},
                    common::line_icon("plus", 11)));
}

ui::Element category_input(const SoundboardView& view) {
  const auto input_for = view.v.cat_input.get();
  if (!input_for) return ui::none();
  const SoundboardValues v = view.v;
  const auto state = view.state;
  return div(
      {cls("soundboard-cat-input")},
      input({cls("text-input"), type("text"), autofocus(true),
             placeholder(input_for->rename_id ? "Rename category" : "New category name"),
             value(v.cat_name.get()), on_input([v](ui::Event& e) { v.cat_name.set(e.value()); }),
             on_keydown([state, v](ui::Event& e) {
               if (e.key() == "Enter") {
                 save_category(state, v);
               } else if (e.key() == "Escape") {
                 // The panel around this input closes on Escape too; stopping the event here lets
                 // the key cancel only the name input and leaves the panel open.
                 e.stop_propagation();
                 v.cat_input.set(std::nullopt);
               }
             }),
             decided_keys("Enter Escape"),
             on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); })}),
      button({cls("ghost-btn"), title("Save"), on_click([state, v](ui::Event&) { save_category(state, v); })},
             common::line_icon("check", 14)));
}

ui::Element clip_menu(const SoundboardView& view, const ui::Callback<>& close_clip_menu) {
  const auto menu = view.v.clip_menu.get();
  if (!menu) return ui::none();
  const SoundboardValues v = view.v;
  const auto state = view.state;
  const std::string clip_id = menu->id;
  const bool favourite = lists_id(view.layout.favorites, clip_id);

  std::vector<ui::Element> in_categories;
  for (const auto& c : view.layout.categories) {
    const std::string category_id = c.id;
    // The entry leaves clip_menu set, so the menu stays open and a clip can be ticked into several
    // categories in a row. The check mark comes from the layout and follows on the next render.
    in_categories.push_back(
        button({key(category_id), cls("context-item"), on_click([state, category_id, clip_id](ui::Event&) {
                  toggle_category_clip(state, category_id, clip_id);
                })},
               span({cls("context-check")},
                    ui::when(lists_id(c.clip_ids, clip_id), [] { return common::line_icon("check", 14); })),
               c.name));
  }

  // Stays empty without the manage permission, so the separator is left out together with the two
  // entries.
  std::vector<ui::Element> manage;
  if (view.manage) {
    // The handler gets its own copy of the clip as this render found it. It is empty when the clip
    // has left the list, and open_clip_editor then only closes the menu.
    std::optional<models::SoundboardClip> clip;
    if (auto found = std::ranges::find(view.clips->items, clip_id, &models::SoundboardClip::id);
        found != view.clips->items.end())
      clip = *found;
    manage.push_back(div({cls("context-sep")}));
    manage.push_back(menu_entry("pen", "Edit Clip", false, [v, clip] { open_clip_editor(v, clip); }));
    manage.push_back(
        menu_entry("trash", "Delete Clip", true, [state, v, clip_id] { delete_clip(state, v, clip_id); }));
  }

  return ui::fragment(
      ui::component(
          common::OverlayBackdrop,
          common::OverlayBackdropProps{.state = state, .onclose = close_clip_menu, .suppress_video = true}),
      div({cls("context-menu"), style(anchored_menu_style(menu->x, menu->y))},
          menu_entry(favourite ? "star-off" : "star",
                     favourite ? "Remove from Favorites" : "Add to Favorites", false,
                     [state, v, clip_id] {
                       toggle_favorite(state, clip_id);
                       v.clip_menu.set(std::nullopt);
                     }),
          div({cls("context-submenu-host")},
              div({cls("context-item")}, common::line_icon("folder", 14), "Add to Category",
                  span({cls("context-submenu-arrow")}, common::line_icon("chevron-right", 14))),
              div({cls("context-menu context-submenu")},
                  div({cls("context-submenu-list")}, std::move(in_categories)),
                  menu_entry("folder-plus", "New Category…", false,
                             [v, clip_id] {
                               // The clip id travels in the CatInput, so the clip is remembered
                               // after the menu closes and save_category can put it into the new
                               // category.
                               open_category_input(v, CatInput{std::nullopt, clip_id}, "");
                               v.clip_menu.set(std::nullopt);
                             }))),
          std::move(manage)));
}

ui::Element category_menu(const SoundboardView& view, const ui::Callback<>& close_cat_menu) {
  const auto menu = view.v.cat_menu.get();
  if (!menu) return ui::none();
  const SoundboardValues v = view.v;
  const auto state = view.state;
  const std::string id = menu->id;
  std::string current;  // a category gone meanwhile renames from ""
  if (auto found = std::ranges::find(view.layout.categories, id, &models::SoundboardCategory::id);
      found != view.layout.categories.end())
    current = found->name;
  return ui::fragment(ui::component(common::OverlayBackdrop,
                                    common::OverlayBackdropProps{
                                        .state = state, .onclose = close_cat_menu, .suppress_video = true}),
                      div({cls("context-menu"), style(anchored_menu_style(menu->x, menu->y))},
                          menu_entry("pen", "Rename Category", false,
                                     [v, id, current] {
                                       // The current name is the starting text, so a rename edits
                                       // it instead of starting blank; the id in rename_id is what
                                       // makes save_category rename rather than create.
                                       open_category_input(v, CatInput{id, std::nullopt}, current);
                                       v.cat_menu.set(std::nullopt);
                                     }),
                          menu_entry("trash", "Delete Category", true, [state, v, id] {
                            // Takes effect at once, without a question.
                            delete_category(state, id);
                            v.cat_menu.set(std::nullopt);
                          })));
}

}  // namespace kestrune::components::voice
