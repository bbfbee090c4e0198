#pragma once
// What one opening of the share picker keeps (its local values) and what each
// render derives from them and from the state; the sections, handlers and
// listing tasks of the picker all work on these.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_control/share_sources.hpp"
#include "models/prefs_audio.hpp"
#include "state/handle.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::screenshare {

using engine_control::AppAudioSource;
using engine_control::CaptureSource;
using engine_control::SourceKind;

// A listed source, shared so that a card whose source did not change between
// two listings compares equal by pointer and renders nothing.
using ListedSource = std::shared_ptr<const CaptureSource>;
// A snapshot as the page shows it. Shared, so that comparing two cards'
// properties compares pointers, not the images' text.
using ThumbnailUrl = std::shared_ptr<const std::string>;
// No entry: still loading; an entry without URL: no snapshot could be made.
using Thumbnails = std::map<std::uint64_t, std::optional<ThumbnailUrl>>;

struct PickerValues {
  ui::Signal<SourceKind> source_kind;
  ui::Signal<bool> audio_only;
  ui::Signal<std::optional<std::uint64_t>> selected_source;
  ui::Signal<std::vector<ListedSource>> sources;
  ui::Signal<Thumbnails> thumbnails;
  ui::Signal<std::vector<AppAudioSource>> app_sources;
  ui::Signal<models::ScreenShareAudioChoice> audio_choice;
  ui::Signal<bool> specific_app;  // the "Specific" audio mode
  ui::Signal<bool> remember_choice;
  ui::Signal<bool> custom_bitrate;
  ui::Signal<std::string> custom_bitrate_text;
  ui::Signal<bool> starting;  // Go Live was pressed: later presses are ignored
  bool operator==(const PickerValues&) const = default;
};

// The picker's choices at one moment, as Go Live and the derived values read them.
struct PickerChoices {
  SourceKind kind = SourceKind::Screen;
  bool audio_only = false;
  std::optional<std::uint64_t> selected_source;
  std::vector<CaptureSource> sources;
  std::vector<AppAudioSource> app_sources;
  models::ScreenShareAudioChoice audio_choice;
  bool remember = false;
};

// The listed source with that id, if any.
[[nodiscard]] const CaptureSource* find_source(const std::vector<ListedSource>& sources,
                                               const std::optional<std::uint64_t>& id);
// The window chosen in the grid while "Application" shares video; none otherwise.
[[nodiscard]] const CaptureSource* selected_window(SourceKind kind, bool audio_only,
                                                   const std::optional<std::uint64_t>& selected,
                                                   const std::vector<CaptureSource>& sources);

// The values derived on every render.
struct PickerView {
  state::AppState state;
  PickerValues v;
  std::string channel_id;
  SourceKind kind = SourceKind::Screen;
  bool audio_only = false;
  std::optional<std::uint32_t> shared_app_pid;  // the selected window's process, when known
  bool selected_elevated = false;
  bool app_audio_chosen = false;  // "SharedApp" chosen outside the "Specific" mode
  bool gst_encode = false;
  bool encoder_available = true;
};

}  // namespace kestrune::components::screenshare
