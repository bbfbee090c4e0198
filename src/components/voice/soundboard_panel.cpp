#include "components/voice/soundboard_panel.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/common/slider.hpp"
#include "components/voice/soundboard_clips.hpp"
#include "components/voice/soundboard_layout.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

namespace {

// The values of one opening of the panel, in the order the panel makes them;
// the load effect and the unmount action come between reload_tick and search.
SoundboardValues use_soundboard_values(const state::AppState& state) {
  SoundboardValues v;
  v.remote_clips = ui::use_signal(std::optional<RemoteClips>{});
  v.reload_tick = ui::use_signal(std::uint32_t{0});
  use_remote_clips(state, v);
  ui::use_drop([state] { state->overlays.soundboard_panel_rect.set(std::nullopt); });
  v.search = ui::use_signal(std::string());
  v.creating = ui::use_signal(false);
  v.new_name = ui::use_signal(std::string());
  v.new_emoji = ui::use_signal(std::string(kDefaultClipEmoji));
  v.new_path = ui::use_signal(std::string());
  v.new_error = ui::use_signal(std::string());
  v.emoji_picker = ui::use_signal(std::optional<PointAt>{});
  v.clip_menu = ui::use_signal(std::optional<MenuAt>{});
  v.editing = ui::use_signal(std::optional<std::string>{});
  v.edit_name = ui::use_signal(std::string());
  v.edit_emoji = ui::use_signal(std::string(kDefaultClipEmoji));
  v.edit_error = ui::use_signal(std::string());
  v.view = ui::use_signal(SbView{});
  v.cat_input = ui::use_signal(std::optional<CatInput>{});
  v.cat_name = ui::use_signal(std::string());
  v.cat_menu = ui::use_signal(std::optional<MenuAt>{});
  v.uploading = ui::use_signal(false);
  v.saving = ui::use_signal(false);
  return v;
}

std::string empty_hint_for(const std::string& query, SbView::Kind view) {
  if (!query.empty()) return "No matching clips.";
  switch (view) {
    case SbView::Kind::All:
      return "No clips yet.";
    case SbView::Kind::Favorites:
      return "No favorites yet \u2014 right-click a clip to add one.";
    case SbView::Kind::Category:
      break;
  }
  return "Empty category \u2014 right-click a clip to add it.";
}

// The derived values of one render, in their order.
SoundboardView derive_view(const state::AppState& state, const SoundboardValues& v) {
  SoundboardView d{.state = state, .v = v};
  d.sound_server = state->soundboard_address();
  d.same_server = d.sound_server == state->server.active_server.get();
  if (d.same_server) {
    d.clips = state->voice.soundboard_clips.get();
    d.manage = lists_id(state->members.my_permissions.get(), "manage_soundboard");
  } else if (const auto& remote = v.remote_clips.read(); remote && remote->address == d.sound_server) {
    d.clips = remote->clips;
    d.manage = remote->manage;
  }
  d.flashing = state->voice.flashed_clip.get();
  d.layout = state->soundboard_layout();

  d.effective_view = v.view.get();
  if (d.effective_view.kind == SbView::Kind::Category &&
      std::ranges::find(d.layout.categories, d.effective_view.category_id, &models::SoundboardCategory::id) ==
          d.layout.categories.end())
    d.effective_view = SbView{};
  d.query = base::unicode::lower(base::unicode::trim(v.search.get()));

  const models::SoundboardCategory* category = nullptr;
  if (d.effective_view.kind == SbView::Kind::Category)
    category = &*std::ranges::find(d.layout.categories, d.effective_view.category_id,
                                   &models::SoundboardCategory::id);
  for (const auto& clip : d.clips) {
    const bool admitted =
        d.effective_view.kind == SbView::Kind::All ||
        (d.effective_view.kind == SbView::Kind::Favorites && lists_id(d.layout.favorites, clip.id)) ||
        (category && lists_id(category->clip_ids, clip.id));
    if (!admitted) continue;
    if (!d.query.empty() && base::unicode::lower(clip.name).find(d.query) == std::string::npos) continue;
    d.visible.push_back(clip);
  }
  if (d.visible.empty()) d.empty_hint = empty_hint_for(d.query, d.effective_view.kind);
  d.volume_pct = common::slider::volume_percent(state->voice.soundboard_volume.get());
  return d;
}

ui::Element clip_tile(const SoundboardView& view, const models::SoundboardClip& clip) {
  const auto state = view.state;
  const SoundboardValues v = view.v;
  const std::string id = clip.id;
  return button(
      {key(id), cls(view.flashing == id ? "soundboard-tile flashing" : "soundboard-tile"), title(clip.name),
       on_click([state, id](ui::Event&) { play_clip(state, id); }), on_contextmenu([v, id](ui::Event& e) {
         e.prevent_default();
         v.clip_menu.set(MenuAt{id, e.client_x(), e.client_y()});
       })},
      span({cls("soundboard-emoji")}, clip.emoji), span({cls("soundboard-name")}, clip.name),
      ui::when(lists_id(view.layout.favorites, id),
               [] { return span({cls("soundboard-fav-badge")}, common::line_icon("star", 9)); }));
}

ui::Element board_view(const SoundboardView& view) {
  const SoundboardValues v = view.v;
  std::vector<ui::Element> tiles;
  tiles.reserve(view.visible.size());
  for (const auto& clip : view.visible) tiles.push_back(clip_tile(view, clip));
  return ui::fragment(
      div({cls("soundboard-panel-header")}, search_box(view),
          ui::when(view.manage,
                   [&] {
                     return button({cls("add-channel-btn"), title("Add clip"),
                                    on_click([v](ui::Event&) { open_clip_form(v); })},
                                   common::line_icon("plus", 16));
                   })),
      volume_row(view), tab_strip(view), category_input(view),
      ui::when(view.visible.empty(), [&] { return div({cls("empty-hint")}, view.empty_hint); }),
      div({cls("soundboard-grid")}, std::move(tiles)));
}

}  // namespace

ui::Element SoundboardPanel(const SoundboardPanelProps& p) {
  const auto state = p.state;
  const SoundboardValues v = use_soundboard_values(state);
  const auto close_clip_menu = ui::use_callback([v] { v.clip_menu.set(std::nullopt); });
  const auto close_cat_menu = ui::use_callback([v] { v.cat_menu.set(std::nullopt); });
  const auto pick_emoji = ui::use_callback([v](std::string emoji) { pick_clip_emoji(v, std::move(emoji)); });
  const auto close_picker = ui::use_callback([v] { v.emoji_picker.set(std::nullopt); });
  const auto provided = ui::try_use_context<ClipFileDialogs>();
  static const auto portal_dialogs = desktop::file_chooser::desktop_dialogs();
  const auto dialogs = provided && provided->dialogs ? provided->dialogs : portal_dialogs;

  const SoundboardView view = derive_view(state, v);
  ui::Element body = v.creating.get()              ? clip_create_form(view, dialogs)
                     : v.editing.get().has_value() ? clip_edit_form(view)
                                                   : board_view(view);
  return ui::fragment(
      ui::component(
          common::OverlayBackdrop,
          common::OverlayBackdropProps{.state = state, .onclose = p.onclose, .suppress_video = false}),
      div({cls("soundboard-panel"), on_click([](ui::Event& e) { e.stop_propagation(); }),
           common::escape_closes(p.onclose),
           on_mounted([state](ui::Event& e) { ui::spawn(publish_panel_rect(state, e.element())); })},
          std::move(body)),
      div({cls("soundboard-menu-layer")}, clip_menu(view, close_clip_menu),
          category_menu(view, close_cat_menu)),
      clip_emoji_picker(view, pick_emoji, close_picker));
}

}  // namespace kestrune::components::voice
