/*
 * Turns a PickerChoices snapshot into the ShareConfig that starts a share. share_config first
 * settles the sound with audio_plan, then gives that same plan to source_name, so the name shown
 * and the sound captured agree. The two lookups at the top return pointers into the caller's list,
 * valid while that list keeps the source.
 */
#include "components/screenshare/share_plan.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"
#include "state/app_state.hpp"

namespace kestrune::components::screenshare {

namespace {

using Kind = models::ScreenShareAudioChoice::Kind;

// An app_id of 0, as no listed application was chosen.
ShareAudio whole_desktop() { return {AudioTarget{AudioTarget::AllExceptSelf{}}, 0}; }

}  // namespace

const CaptureSource* selected_window(SourceKind kind, bool audio_only,
                                     const std::optional<std::uint64_t>& selected,
                                     const std::vector<CaptureSource>& sources) {
  // The empty selection is ruled out here, before it is dereferenced below.
  if (kind != SourceKind::Window || audio_only || !selected) return nullptr;
  const auto found = std::ranges::find(sources, *selected, &CaptureSource::id);
  return found == sources.end() ? nullptr : &*found;
}

const CaptureSource* find_source(const std::vector<ListedSource>& sources,
                                 const std::optional<std::uint64_t>& id) {
  if (!id) return nullptr;
  const auto found = std::ranges::find_if(sources, [&](const ListedSource& s) { return s->id == *id; });
  return found == sources.end() ? nullptr : found->get();
}

std::optional<ShareAudio> audio_plan(const PickerChoices& c) {
  switch (c.audio_choice.kind) {
    case Kind::SharedApp: {
      // A window with process 4120 gives Process{4120}. A screen, a listen party, a selection no
      // longer listed or a window without a known process gives the whole desktop instead.
      const auto* window = selected_window(c.kind, c.audio_only, c.selected_source, c.sources);
      if (window && window->pid) return ShareAudio{AudioTarget{AudioTarget::Process{*window->pid}}, 0};
      return whole_desktop();
    }
    case Kind::AllExceptSelf:
      return whole_desktop();
    case Kind::App: {
      // The key is the target even when the application is not listed now; just the id falls back
      // to 0, and source_name then finds no label.
      const auto& key = c.audio_choice.app;
      const auto found = std::ranges::find(c.app_sources, key, &AppAudioSource::key);
      return ShareAudio{AudioTarget{AudioTarget::MatchKey{key}},
                        found == c.app_sources.end() ? 0 : found->id};
    }
    case Kind::None:
      break;
  }
  // Reached for None: a video share goes out silent, but a listen party would have nothing to
  // send.
  if (c.audio_only) return whole_desktop();
  return std::nullopt;
}

std::optional<std::string> source_name(const PickerChoices& c, const std::optional<ShareAudio>& audio) {
  if (c.audio_only) {
    // Only the App kind yields a MatchKey, so the other plans of a listen party are named "Desktop
    // audio".
    if (audio && std::holds_alternative<AudioTarget::MatchKey>(audio->target.value)) {
      const auto found = std::ranges::find(c.app_sources, audio->app_id, &AppAudioSource::id);
      return found == c.app_sources.end() ? std::string("App audio") : found->label;
    }
    return "Desktop audio";
  }
  // No name either when the selected id has dropped out of the listing.
  if (!c.selected_source) return std::nullopt;
  const auto found = std::ranges::find(c.sources, *c.selected_source, &CaptureSource::id);
  if (found == c.sources.end()) return std::nullopt;
  return found->label;
}

engine_control::ShareConfig share_config(const PickerChoices& c, const state::AppState& state) {
  const auto audio = audio_plan(c);
  // Trimmed first, so a title of spaces alone counts as empty and is sent as none.
  const std::string title(base::unicode::trim(state->streams.stream_title.peek()));
  return {
      .source = c.selected_source,
      .window = c.kind == SourceKind::Window,
      .remember = c.remember,
      .restore_token = state->prefs.screenshare_restore_token.peek(),
      .encoder_gpu = state->prefs.screenshare_encoder_gpu.peek(),
      .settings = state->prefs.screenshare_settings.peek(),
      .title = title.empty() ? std::nullopt : std::optional<std::string>(title),
      .source_name = source_name(c, audio),
      .audio = audio ? std::optional<AudioTarget>(audio->target) : std::nullopt,
      .audio_only = c.audio_only,
  };
}

}  // namespace kestrune::components::screenshare
