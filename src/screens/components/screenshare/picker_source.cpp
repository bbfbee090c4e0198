/*
 * Draws the left column's source controls and keeps the picked kind, source and remember flag in
 * the shared picker values. source_section shows a hint for sound only, the snapshot grid when
 * sources are listed, and otherwise a note about the system dialog. picker_section appears in just
 * that last case, so the two test the same conditions and must change together. The grid reads the
 * list and snapshots itself and passes each card its own part.
 */
#include "components/screenshare/picker_source.hpp"

#include <string>
#include <utility>
#include <vector>

#include "components/screenshare/picker_widgets.hpp"
#include "components/screenshare/source_icon.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::screenshare {

using namespace ui::html;

namespace {

// The nested optional has three states: no outer value means still loading, an outer value with
// nothing inside means there is no usable snapshot and the icon stands in, and a full one holds
// the URL. The three stars go through both optionals and then the shared pointer.
ui::Element thumb_box(const SourceCardProps& p) {
  if (!p.thumbnail) return div({cls("screenshare-thumb-loading")});
  if (*p.thumbnail) return img({src(***p.thumbnail), alt("")});
  return ui::component(SourceIcon, SourceIconProps{p.source->icon, p.source->label, true});
}

}  // namespace

ui::Element SourceCard(const SourceCardProps& p) {
  const auto& source = *p.source;
  const bool is_window = source.kind == static_cast<std::uint8_t>(SourceKind::Window);
  // The handler keeps its own copies of the callback and the id, so it does not depend on the
  // props outliving this render.
  return button(
      {cls(p.active ? "screenshare-thumb-card active" : "screenshare-thumb-card"), title(source.label),
       on_click([pick = p.on_pick, id = source.id](ui::Event&) { pick(id); })},
      div({cls("screenshare-thumb")}, thumb_box(p)),
      div({cls("screenshare-thumb-caption")},
          ui::when(source.icon.has_value() || is_window,
                   [&] {
                     return ui::component(SourceIcon, SourceIconProps{source.icon, source.label, false});
                   }),
          span(source.label)));
}

ui::Element SourceGrid(const SourceGridProps& p) {
  const auto v = p.v;
  // The callback must keep one identity across renders because it is part of each card's compared
  // props. A new one each time would make every card differ whenever a single snapshot arrives.
  auto pick = ui::use_callback([v](std::uint64_t id) { v.selected_source.set(id); });
  const auto& sources = v.sources.read();
  const auto& thumbnails = v.thumbnails.read();
  const auto selected = v.selected_source.get();
  std::vector<ui::Element> cards;
  cards.reserve(sources.size());
  for (const auto& source : sources) {
    // Stays without an outer value when the map has no entry for the id, which the card shows as
    // loading. An entry that is present but empty is passed on as such.
    std::optional<std::optional<ThumbnailUrl>> thumbnail;
    if (const auto found = thumbnails.find(source->id); found != thumbnails.end()) thumbnail = found->second;
    cards.push_back(
        ui::component(SourceCard, SourceCardProps{source, std::move(thumbnail), selected == source->id, pick})
            .with_key(std::to_string(source->id)));
  }
  return div({cls("screenshare-thumb-grid")}, std::move(cards));
}

ui::Element source_section(const PickerView& view) {
  const auto v = view.v;
  const bool video = !view.audio_only;
  ui::Element area;
  // Sound only is tested first, so a list left from an earlier kind does not bring up the grid.
  if (view.audio_only) {
    area = hint("Just sound, no video. People in the call can tune in to listen.");
  } else if (!v.sources.read().empty()) {
    area = ui::component(SourceGrid, SourceGridProps{v});
  } else {
    area =
        hint(std::string("You'll pick the exact ") + (view.kind == SourceKind::Screen ? "screen" : "window") +
             " in the system dialog after Go Live.");
  }
  // Monitor and Application both clear audio_only besides setting the kind. Audio Only leaves
  // source_kind alone and the first two buttons unlit.
  return labelled_section(
      "Source",
      div({cls("screenshare-opt-row")},
          choice("Monitor", video && view.kind == SourceKind::Screen,
                 [v] {
                   v.audio_only.set(false);
                   v.source_kind.set(SourceKind::Screen);
                 }),
          choice("Application", video && view.kind == SourceKind::Window,
                 [v] {
                   v.audio_only.set(false);
                   v.source_kind.set(SourceKind::Window);
                 }),
          choice("Audio Only", view.audio_only, [v] { v.audio_only.set(true); },
                 {.title = "A listen party: share an app's sound only"})),
      std::move(area), ui::when(view.selected_elevated, [] {
        return warning(
            "This app is running as administrator, so its sound (and maybe its picture) can't be captured. "
            "Run it normally, or run Kestrune as administrator.");
      }));
}

ui::Element picker_section(const PickerView& view) {
  const auto v = view.v;
  // With listed sources the user picks from the grid, so there is no dialog choice to remember.
  if (view.audio_only || !v.sources.read().empty()) return ui::none();
  const auto state = view.state;
  ui::Element body;
  if (state->prefs.screenshare_restore_token.read()) {
    body = fragment(hint("Remembering your last shared screen/window \u2014 Go Live will skip the picker."),
                    button({cls("screenshare-opt"), on_click([state, v](ui::Event&) {
                              // Clears the flag along with the token. The checkbox takes this
                              // text's place once the token is gone, and it should then appear
                              // unticked.
                              state::set_pref(state->prefs.screenshare_restore_token, std::nullopt);
                              v.remember_choice.set(false);
                            })},
                           "Forget"));
  } else {
    body = label({cls("screenshare-remember")},
                 input({type("checkbox"), checked(v.remember_choice.get()),
                        on_change([v](ui::Event& e) { v.remember_choice.set(e.value() == "true"); })}),
                 "Remember this choice (skip the picker next time)");
  }
  return labelled_section("Picker", std::move(body));
}

}  // namespace kestrune::components::screenshare
