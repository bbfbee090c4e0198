#pragma once
// The soundboard panel's own reactive values, created when the panel opens
// and dropped when it closes, and the values every render derives from them
// and from the state. The panel (soundboard_panel.cpp), the clip operations
// (soundboard_clips.hpp) and the arrangement (soundboard_layout.hpp) share
// them through one SoundboardValues bundle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/common/draft.hpp"
#include "components/common/list_version.hpp"
#include "models/emoji.hpp"
#include "models/prefs_notify.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::voice {

template <class T>
using Signal = ui::Signal<T>;

// Which clips the grid shows.
struct SbView {
  enum class Kind : std::uint8_t { All, Favorites, Category };
  Kind kind = Kind::All;
  std::string category_id;  // Category only
  [[nodiscard]] static SbView category(std::string id) { return {Kind::Category, std::move(id)}; }
  bool operator==(const SbView&) const = default;
};

// The category name input: a rename of `rename_id`, else a new category that
// starts with `clip` (or empty).
struct CatInput {
  std::optional<std::string> rename_id;
  std::optional<std::string> clip;
  bool operator==(const CatInput&) const = default;
};

// The clips and the manage right of a sound server that is not the open one.
struct RemoteClips {
  std::string address;
  std::vector<models::SoundboardClip> clips;
  bool manage = false;
  bool operator==(const RemoteClips&) const = default;
};

// An open menu: its clip or category, at the client position of the right-click.
struct MenuAt {
  std::string id;
  double x = 0;
  double y = 0;
  bool operator==(const MenuAt&) const = default;
};

struct PointAt {
  double x = 0;
  double y = 0;
  bool operator==(const PointAt&) const = default;
};

struct SoundboardValues {
  Signal<std::optional<RemoteClips>> remote_clips;
  Signal<std::uint32_t> reload_tick;
  Signal<std::string> search;
  Signal<bool> creating;
  Signal<std::string> new_name;
  Signal<std::string> new_emoji;
  Signal<std::string> new_path;
  Signal<std::string> new_error;
  Signal<std::optional<PointAt>> emoji_picker;
  Signal<std::optional<MenuAt>> clip_menu;
  Signal<std::optional<std::string>> editing;
  // The edit form's fields over the clip as the list has it now.
  common::DraftField<std::string> edit_name;
  common::DraftField<std::string> edit_emoji;
  Signal<std::string> edit_error;
  Signal<SbView> view;
  Signal<std::optional<CatInput>> cat_input;
  Signal<std::string> cat_name;
  Signal<std::optional<MenuAt>> cat_menu;
  // While an upload or an edit runs, its button takes no further click.
  Signal<bool> uploading;
  Signal<bool> saving;
  bool operator==(const SoundboardValues&) const = default;
};

// One version of the clip list shown (see common/list_version.hpp): the
// grid's positions are into its `items`.
using ClipIndex = common::ListVersion<models::SoundboardClip>;

// What one render of the panel shows, derived in this order.
struct SoundboardView {
  state::AppState state;
  SoundboardValues v;
  std::optional<std::string> sound_server;
  bool same_server = true;
  std::shared_ptr<const ClipIndex> clips;
  bool manage = false;
  std::optional<std::string> flashing;
  models::SoundboardLayout layout;
  SbView effective_view;
  std::string query;                                 // trimmed, lower-cased
  std::shared_ptr<const common::Positions> visible;  // positions in `clips`, in its order
  std::string empty_hint;                            // when nothing is visible
  std::int32_t volume_pct = 0;
};

// Whether a list of clip ids (favourites, a category's clips) holds `id`.
[[nodiscard]] inline bool lists_id(const std::vector<std::string>& ids, const std::string& id) {
  for (const auto& listed : ids)
    if (listed == id) return true;
  return false;
}

inline constexpr const char* kDefaultClipEmoji = "\U0001F50A";  // 🔊

}  // namespace kestrune::components::voice
