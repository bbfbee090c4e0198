#pragma once
// What the soundboard panel does with clips as server objects: the load of a
// sound server that is not the open one, playing, the "New Clip" and "Edit
// Clip" forms with the file dialog and the upload, deleting, the emoji
// picker both forms share, and the panel's rectangle for the docked viewer.
// Every request goes to the sound server with its saved sign-in, as a task of
// the panel; failures go to the forms' error lines or the notice line.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "components/voice/soundboard_values.hpp"
#include "desktop/file_chooser.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"
#include "ui/page.hpp"

namespace kestrune::components::voice {

// How the panel asks for a clip file: the desktop portal unless a test
// provides other dialogs (ui::provide_context / provide_root_context).
struct ClipFileDialogs {
  std::shared_ptr<desktop::file_chooser::Dialogs> dialogs;
  bool operator==(const ClipFileDialogs&) const = default;
};

// A clip file is read whole into memory before it is sent; a larger one is
// refused before it is read.
inline constexpr std::uint64_t kMaxClipBytes = 64ull << 20;

// The panel's load effect (a hook: call it once per render, in place). While
// the sound server is not the open server it fetches that server's clips and
// the user's permissions there into `remote_clips`, again whenever the sound
// server or `reload_tick` changes or that server's pushes change its clips or
// the user's rights there; of loads that overlap, only the newest is stored.
void use_remote_clips(const state::AppState& state, const SoundboardValues& v);

// A click on a tile: the server plays the clip into the voice channel.
void play_clip(const state::AppState& state, const std::string& clip_id);
void open_clip_form(const SoundboardValues& v);
// The file dialog (one file, filter "Audio"); a pick fills the path field.
void browse_clip_file(const SoundboardValues& v, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs);
// "Create": reads the file and uploads it with the name and emoji.
void create_clip(const state::AppState& state, const SoundboardValues& v);
// "Edit Clip" in the clip menu, with the clip the render found (none: only
// the menu closes).
void open_clip_editor(const SoundboardValues& v, const std::optional<models::SoundboardClip>& clip);
// "Save" of the edit form over `record`, the clip as the list has it now:
// only the fields the user changed are sent (none: the form just closes), so
// a rename made elsewhere is never put back.
void save_clip_edit(const state::AppState& state, const SoundboardValues& v,
                    const models::SoundboardClip& record);
// "Delete Clip" in the clip menu, without asking.
void delete_clip(const state::AppState& state, const SoundboardValues& v, const std::string& clip_id);

// Spawned from the panel's `mounted`: its client rectangle into
// overlays.soundboard_panel_rect (a failed query leaves the value).
[[nodiscard]] rt::Task<void> publish_panel_rect(state::AppState state, ui::ElementRef panel);

// The bodies that replace the main view, and the emoji picker over them.
[[nodiscard]] ui::Element clip_create_form(const SoundboardView& view,
                                           std::shared_ptr<desktop::file_chooser::Dialogs> dialogs);
// The clip under edit as the list has it now; none when no edit is open or
// the clip has left the list (the board shows again).
[[nodiscard]] std::optional<models::SoundboardClip> edited_clip(const SoundboardView& view);
[[nodiscard]] ui::Element clip_edit_form(const SoundboardView& view, const models::SoundboardClip& record);
// The picker at the click that opened it; `select` and `close` are the
// panel's callbacks running pick_clip_emoji and closing the picker.
[[nodiscard]] ui::Element clip_emoji_picker(const SoundboardView& view,
                                            const ui::Callback<std::string>& select,
                                            const ui::Callback<>& close);
// A pick: into the edit form while it shows, else into the new clip's form.
void pick_clip_emoji(const SoundboardValues& v, std::string emoji);

}  // namespace kestrune::components::voice
