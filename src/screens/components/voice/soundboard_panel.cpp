#include "components/voice/soundboard_panel.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "components/common/slider.hpp"
#include "components/voice/soundboard_clips.hpp"
#include "components/voice/soundboard_layout.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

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
  ui::use_drop([state] { state->overlays.place_soundboard(std::nullopt); });
  v.search = ui::use_signal(std::string());
  v.creating = ui::use_signal(false);
  v.new_name = ui::use_signal(std::string());
  v.new_emoji = ui::use_signal(std::string(kDefaultClipEmoji));
  v.new_path = ui::use_signal(std::string());
  v.new_error = ui::use_signal(std::string());
  v.emoji_picker = ui::use_signal(std::optional<PointAt>{});
  v.clip_menu = ui::use_signal(std::optional<MenuAt>{});
  v.editing = ui::use_signal(std::optional<std::string>{});
  v.edit_name = common::use_draft_field<std::string>();
  v.edit_emoji = common::use_draft_field<std::string>();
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

// The grid's rows: six tiles fill a row of the panel's fixed width, and the
// stylesheet gives a row its pitch (a 30 px tile and 8 px below it).
constexpr std::size_t kClipColumns = 6;
constexpr double kClipRowPitch = 30 + 8;
// The grid's height before the page reports it: the panel's most less its
// header, volume row and tabs.
constexpr double kClipGridHeight = 260;
// Rows of tiles built beyond the view on either side.
constexpr std::size_t kClipGridMargin = 3;

// The clips the panel shows: the open server's, or those loaded from the
// sound server once they are there (none before).
const std::vector<models::SoundboardClip>& shown_clips(const state::AppState& state,
                                                       const SoundboardValues& v) {
  static const std::vector<models::SoundboardClip> kNoClips;
  const auto sound_server = state->soundboard_address();
  if (sound_server == state->server.active_server.get()) return state->voice.soundboard_clips.read();
  const auto& remote = v.remote_clips.read();
  return remote && remote->address == sound_server ? remote->clips : kNoClips;
}

// Which clips a grid shows: the view, the search and the ids the view admits.
struct ShownKey {
  std::shared_ptr<const ClipIndex> index;
  SbView view;
  std::string query;
  std::vector<std::string> admitted;
  bool operator==(const ShownKey&) const = default;
};

// What the panel keeps between renders: the index of the clip list, made
// again only when the list changes (a render for anything else finds it as
// it was, without looking at the clips), and the visible positions for the
// view and search last shown.
struct ClipMemo {
  ui::Memo<std::shared_ptr<const ClipIndex>> index;
  ShownKey shown;
  std::shared_ptr<const common::Positions> visible;

  ClipMemo(const state::AppState& state, const SoundboardValues& v)
      : index(common::list_versions<models::SoundboardClip>([state, v] { return &shown_clips(state, v); })) {}

  // The positions of the clips a view admits that match the search, in the
  // list's order: the same (and the same object, so the grid renders again
  // only for what it shows itself) while the list, view and search stand.
  const std::shared_ptr<const common::Positions>& show(ShownKey key) {
    if (visible && key == shown) return visible;
    common::Positions now = found(key);
    if (!visible || *visible != now) visible = std::make_shared<const common::Positions>(std::move(now));
    shown = std::move(key);
    return visible;
  }

 private:
  static common::Positions found(const ShownKey& key) {
    const auto& clips = key.index->items;
    if (key.view.kind == SbView::Kind::All && key.query.empty())
      return common::Positions::every(clips.size());
    const auto* names =
        key.query.empty() ? nullptr : &key.index->folded(common::lowered_names<models::SoundboardClip>);
    const std::unordered_set<std::string_view> admitted(key.admitted.begin(), key.admitted.end());
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      if (key.view.kind != SbView::Kind::All && !admitted.contains(clips[i].id)) continue;
      if (names && (*names)[i].find(key.query) == std::string::npos) continue;
      out.push_back(i);
    }
    return common::Positions::listed(std::move(out));
  }
};

// The derived values of one render, in their order.
SoundboardView derive_view(const state::AppState& state, const SoundboardValues& v, ClipMemo& memo) {
  SoundboardView d{.state = state, .v = v};
  d.sound_server = state->soundboard_address();
  d.same_server = d.sound_server == state->server.active_server.get();
  if (d.same_server) {
    d.manage = state->members.holds(models::Permission::ManageSoundboard);
  } else if (const auto& remote = v.remote_clips.read(); remote && remote->address == d.sound_server) {
    d.manage = remote->manage;
  }
  d.clips = memo.index.read();
  d.flashing = state->voice.flashed_clip.get();
  d.layout = state->soundboard_layout();

  d.effective_view = v.view.get();
  if (d.effective_view.kind == SbView::Kind::Category &&
      std::ranges::find(d.layout.categories, d.effective_view.category_id, &models::SoundboardCategory::id) ==
          d.layout.categories.end())
    d.effective_view = SbView{};
  d.query = base::unicode::lower(base::unicode::trim(v.search.get()));

  ShownKey key{.index = d.clips, .view = d.effective_view, .query = d.query, .admitted = {}};
  if (d.effective_view.kind == SbView::Kind::Favorites) key.admitted = d.layout.favorites;
  if (d.effective_view.kind == SbView::Kind::Category)
    key.admitted =
        std::ranges::find(d.layout.categories, d.effective_view.category_id, &models::SoundboardCategory::id)
            ->clip_ids;
  d.visible = memo.show(std::move(key));
  if (d.visible->empty()) d.empty_hint = empty_hint_for(d.query, d.effective_view.kind);
  d.volume_pct = common::slider::volume_percent(state->voice.soundboard_volume.get());
  return d;
}

ui::Element clip_tile(const state::AppState& state, const SoundboardValues& v,
                      const models::SoundboardClip& clip, bool flashing, bool favourite) {
  const std::string id = clip.id;
  return button(
      {key(id), cls(flashing ? "soundboard-tile flashing" : "soundboard-tile"), common::cleaned_text(),
       title(clip.name), on_click([state, id](ui::Event&) { play_clip(state, id); }),
       on_contextmenu([v, id](ui::Event& e) {
         e.prevent_default();
         v.clip_menu.set(MenuAt{id, e.client_x(), e.client_y()});
       })},
      span({cls("soundboard-emoji"), common::cleaned_text()}, clip.emoji),
      span({cls("soundboard-name"), common::isolated_name()}, clip.name),
      ui::when(favourite, [] { return span({cls("soundboard-fav-badge")}, common::line_icon("star", 9)); }));
}

struct ClipGridProps {
  state::AppState state;
  SoundboardValues v;
  std::shared_ptr<const ClipIndex> clips;
  std::shared_ptr<const common::Positions> visible;
  std::optional<std::string> flashing;
  std::vector<std::string> favorites;
  bool operator==(const ClipGridProps&) const = default;
};

// The tiles in rows of six, only the rows in and near the view built: a
// sound server may hold thousands of clips.
ui::Element ClipGrid(const ClipGridProps& p) {
  const auto& clips = p.clips->items;
  const auto& visible = *p.visible;
  const std::size_t rows = (visible.size() + kClipColumns - 1) / kClipColumns;
  // A row holds six tiles, so the margin is counted in few rows, and the
  // screen of rows kept ahead while scrolling covers a fast flick. The
  // panel's first frame builds the rows in view alone; the page's first
  // report of the view brings the margin after it.
  const auto list = ui::use_virtual_list({.count = rows,
                                          .row_height = kClipRowPitch,
                                          .overscan = kClipGridMargin,
                                          .ahead_screens = 1,
                                          .initial_height = kClipGridHeight,
                                          .first_frame_in_view = true},
                                         [](std::size_t i) { return std::to_string(i); });
  const std::unordered_set<std::string_view> favourites(p.favorites.begin(), p.favorites.end());
  return list.view({cls("soundboard-grid")}, [&](std::size_t row) {
    std::vector<ui::Element> tiles;
    const std::size_t end = std::min(visible.size(), (row + 1) * kClipColumns);
    for (std::size_t i = row * kClipColumns; i < end; ++i) {
      const auto& clip = clips[visible[i]];
      tiles.push_back(clip_tile(p.state, p.v, clip, p.flashing == clip.id, favourites.contains(clip.id)));
    }
    return div({cls("soundboard-grid-row")}, std::move(tiles));
  });
}

ui::Element board_view(const SoundboardView& view) {
  const SoundboardValues v = view.v;
  // Another tab or search shows its own grid, from its top.
  const std::string grid_key =
      (view.effective_view.kind == SbView::Kind::All         ? std::string("all")
       : view.effective_view.kind == SbView::Kind::Favorites ? std::string("fav")
                                                             : "cat:" + view.effective_view.category_id) +
      "/" + view.query;
  return ui::fragment(
      div({cls("soundboard-panel-header")}, search_box(view),
          ui::when(view.manage,
                   [&] {
                     return button({cls("add-channel-btn"), title("Add clip"),
                                    on_click([v](ui::Event&) { open_clip_form(v); })},
                                   common::line_icon("plus", 16));
                   })),
      volume_row(view), tab_strip(view), category_input(view),
      ui::when(view.visible->empty(), [&] { return div({cls("empty-hint")}, view.empty_hint); }),
      ui::component(ClipGrid, ClipGridProps{view.state, v, view.clips, view.visible, view.flashing,
                                            view.layout.favorites})
          .with_key(grid_key));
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

  auto& memo = ui::use_hook([&] { return ClipMemo(state, v); });
  const SoundboardView view = derive_view(state, v, memo);
  const auto edited = edited_clip(view);
  ui::Element body = v.creating.get() ? clip_create_form(view, dialogs)
                     : edited         ? clip_edit_form(view, *edited)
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
