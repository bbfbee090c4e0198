/*
 * Loads, plays, creates, edits and deletes soundboard clips, and draws the forms for it. The plain
 * functions run on a click: they check the input, look up the sound server and its sign-in, set a
 * busy flag where a form needs one, and spawn a task. The task makes the request and writes the
 * outcome into the signals of SoundboardValues, which the forms show. Each successful change
 * raises reload_tick, and that makes use_remote_clips load the list again. A busy flag set by a
 * click must be cleared by its task on every path.
 */
#include "components/voice/soundboard_clips.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/client.hpp"
#include "base/file_write.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/path_text.hpp"
#include "components/markup/emoji_picker.hpp"
#include "components/voice/clip_media_type.hpp"
#include "models/permission.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::voice {

using namespace ui::html;
namespace fs = std::filesystem;

namespace {

// The REST client of the sound server with its saved sign-in; none when
// there is no sound server or no sign-in for it.
struct SoundServer {
  // Tasks take their own copy or move it out, so a request keeps the address and token it started
  // with.
  api::Api api;
  std::string user_id;
};

// Looked up anew for each action, so a sign-in that changed since the last click is picked up.
// Without a result the callers do nothing.
std::optional<SoundServer> sound_server_api(const state::AppState& state) {
  const auto address = state->soundboard_address();
  if (!address) return std::nullopt;
  auto auth = state->server.auth_for(*address);
  if (!auth) return std::nullopt;
  return SoundServer{api::Api{*address, auth->token}, auth->user_id};
}

std::string trim_text(const std::string& text) { return std::string(base::unicode::trim(text)); }

// ---- reading the clip file ----

std::string clip_read_error(int code) {
  // On Linux, code 2 reads "Could not read file: No such file or directory (os error 2)".
  return fmt::format("Could not read file: {} (os error {})", std::strerror(code), code);
}

// The 64 is plain text and has to change together with kMaxClipBytes.
constexpr const char* kClipTooLarge = "File is too large (max 64 MB)";

// The whole file, on the blocking pool: its size is checked before a byte is
// read, and a file that grows past the limit meanwhile is refused too.
Result<std::string> read_clip_file(const std::string& path) {
  auto content = base::files::read(path, kMaxClipBytes);
  if (content) return std::move(*content);
  // Only the size limit has wording of its own; any other failure shows the system's text and
  // code.
  if (content.error() == std::errc::file_too_large) return fail(kClipTooLarge);
  return fail(clip_read_error(content.error().value()));
}

// ---- tasks ----

rt::Task<void> load_remote_clips(SoundServer server, SoundboardValues v,
                                 std::shared_ptr<std::uint64_t> newest, std::uint64_t load) {
  // Both results are shared with the request tasks below and start out as "no clips" and "may not
  // manage". A failed request leaves its default standing, so the panel offers no management it
  // could not confirm.
  auto clips = std::make_shared<std::vector<models::SoundboardClip>>();
  auto manage = std::make_shared<bool>(false);
  // Takes all it needs as parameters by value: they live in the task's own frame across the
  // co_await, and nothing hangs on a capture.
  auto list = [](api::Api api, std::shared_ptr<std::vector<models::SoundboardClip>> out) -> rt::Task<void> {
    auto answer = co_await api.list_soundboard();
    if (answer) *out = std::move(*answer);
  };
  auto rights = [](api::Api api, std::string user_id, std::shared_ptr<bool> out) -> rt::Task<void> {
    auto answer = co_await api.get_my_permissions(std::move(user_id));
    if (answer) *out = models::holds(*answer, models::Permission::ManageSoundboard);
  };
  std::vector<rt::Task<void>> both;
  both.push_back(list(server.api, clips));
  both.push_back(rights(server.api, server.user_id, manage));
  // The requests run together, and waiting for both lets clips and rights reach the panel in a
  // single update.
  co_await rt::join_all(std::move(both));
  // A load started later (after an upload, or for another server) decides.
  if (*newest != load) co_return;
  // The address travels with the clips, so a reader can tell which server they belong to.
  v.remote_clips.set(RemoteClips{server.api.address, std::move(*clips), *manage});
}

// Playing has no form that could hold an error line, so a failure goes to a desktop notice;
// success is silent.
rt::Task<void> send_play(state::AppState state, api::Api api, std::string clip_id) {
  auto played = co_await api.play_soundboard_clip(std::move(clip_id));
  if (!played) state->desktop.show_notice(played.error().message());
}

// The task shares ownership of `dialogs`, which keeps it alive while the user chooses. Without a
// picked file the path field keeps its text.
rt::Task<void> pick_clip_file(SoundboardValues v, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  std::vector<desktop::file_chooser::FileFilter> filters{{"Audio", {"*.mp3", "*.wav", "*.ogg", "*.flac"}}};
  auto picked = co_await dialogs->open_file(std::move(filters));
  if (picked) v.new_path.set(common::path_text(*picked));
}

// create_clip has already set `uploading`. Every way out of this task clears it, or the Create
// button would stay disabled and later clicks would be ignored.
rt::Task<void> upload_clip(api::Api api, SoundboardValues v, std::string name, std::string emoji,
                           std::string path) {
  // The closure copies the path, since it runs on the blocking pool and the path is needed again
  // for the media type.
  auto read = [path] { return read_clip_file(path); };
  auto content = co_await rt::spawn_blocking(std::move(read));
  if (!content) {
    v.uploading.set(false);
    v.new_error.set(content.error().message());
    co_return;
  }
  std::string type = clip_media_type(path);
  auto uploaded = co_await api.upload_soundboard_clip(std::move(name), std::move(emoji), std::move(*content),
                                                      std::move(type));
  // Cleared before the result is examined, so that success and failure both free the button.
  v.uploading.set(false);
  if (!uploaded) {
    v.new_error.set(uploaded.error().message());
    co_return;
  }
  // Only a successful upload gets this far. After an error the name, path and emoji stay in the
  // form for another try.
  v.reload_tick.set(v.reload_tick.peek() + 1);
  v.new_name.set("");
  v.new_path.set("");
  v.new_emoji.set(kDefaultClipEmoji);
  v.creating.set(false);
}

rt::Task<void> update_clip(api::Api api, SoundboardValues v, std::string id, std::string name,
                           std::string emoji) {
  // The id is copied, not moved, because it is compared with the open form after the wait.
  auto saved = co_await api.update_soundboard_clip(id, std::move(name), std::move(emoji));
  v.saving.set(false);
  // The form may have moved on to another clip meanwhile: it keeps its own state.
  const bool same_form = v.editing.peek() == id;
  // Example: the user saves clip A, then opens clip B before the answer arrives. An error for A is
  // dropped instead of appearing under B; a success reloads the list and leaves B's form open.
  if (!saved) {
    if (same_form) v.edit_error.set(saved.error().message());
    co_return;
  }
  v.reload_tick.set(v.reload_tick.peek() + 1);
  if (same_form) v.editing.set(std::nullopt);
}

rt::Task<void> send_delete(state::AppState state, api::Api api, SoundboardValues v, std::string clip_id) {
  auto deleted = co_await api.delete_soundboard_clip(std::move(clip_id));
  // delete_clip has closed the menu by now, so the error has no place in the panel and goes to a
  // notice.
  if (!deleted) {
    state->desktop.show_notice(deleted.error().message());
    co_return;
  }
  v.reload_tick.set(v.reload_tick.peek() + 1);
}

// ---- the forms' pieces ----

ui::Element form_back_button(std::function<void()> act) {
  return button({cls("add-channel-btn"), title("Back"), on_click([act](ui::Event&) { act(); })},
                common::line_icon("arrow-left", 16));
}

ui::Element form_emoji_trigger(const SoundboardValues& v, const std::string& emoji) {
  // Storing the click's position is what opens the picker: clip_emoji_picker renders as long as a
  // point is set.
  return button({cls("emoji-trigger-btn"), title("Choose emoji"), on_click([v](ui::Event& e) {
                   v.emoji_picker.set(PointAt{e.client_x(), e.client_y()});
                 })},
                emoji);
}

// The input keeps no text of its own: the caller passes the value to show, and `typed` must store
// each change for the next render.
ui::Element clip_name_input(const std::string& shown, std::function<void(std::string)> typed) {
  return input({cls("text-input"), type("text"), placeholder("Clip name"), value(shown),
                on_input([typed = std::move(typed)](ui::Event& e) { typed(e.value()); })});
}

ui::Element form_error_line(const std::string& text) {
  if (text.empty()) return ui::none();
  return div({cls("error-text"), role("alert")}, text);
}

}  // namespace

void use_remote_clips(const state::AppState& state, const SoundboardValues& v) {
  // One counter kept across renders. The effect and its running loads share it, so a load can tell
  // whether it is still the newest.
  auto newest = ui::use_hook([] { return std::make_shared<std::uint64_t>(0); });
  // The signals read in here make the effect run again. The tick and the push counter are read
  // ahead of the early returns, so a run that stops early still follows them.
  ui::use_effect([state, v, newest] {
    (void)v.reload_tick.get();
    // The voice server's pushes say its clips, or the user's rights there, changed.
    (void)state->voice.voice_server_clip_changes.get();
    const auto address = state->soundboard_address();
    if (!address) return;
    // The server on view is left out: only clips of another server are loaded into remote_clips.
    if (state->server.active_server.get() == address) return;
    const auto auth = state->server.auth_for(*address);
    if (!auth) return;
    // The counter is raised as the load starts, and the load keeps that number. Example: load 1 is
    // slow and an upload starts load 2; when load 1 ends it finds 2 in the counter and drops its
    // result.
    ui::spawn(
        load_remote_clips(SoundServer{api::Api{*address, auth->token}, auth->user_id}, v, newest, ++*newest));
  });
}

void play_clip(const state::AppState& state, const std::string& clip_id) {
  auto server = sound_server_api(state);
  if (!server) return;
  ui::spawn(send_play(state, std::move(server->api), clip_id));
}

// Clears the last error but not the fields, so the text of a cancelled draft is there again.
void open_clip_form(const SoundboardValues& v) {
  // An edit whose clip left the list ends here, so the emoji pick goes to the new clip.
  v.editing.set(std::nullopt);
  v.new_error.set("");
  v.creating.set(true);
}

void browse_clip_file(const SoundboardValues& v, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  // Without a dialog service the button does nothing, and the path can still be typed.
  if (!dialogs) return;
  ui::spawn(pick_clip_file(v, std::move(dialogs)));
}

void create_clip(const state::AppState& state, const SoundboardValues& v) {
  if (v.uploading.peek()) return;  // one upload per click, not one per impatient click
  // Trimming comes before the emptiness test, so a name of blanks counts as missing and "  Horn "
  // is sent as "Horn".
  std::string name = trim_text(v.new_name.peek());
  std::string path = trim_text(v.new_path.peek());
  if (path.empty() || name.empty()) return;
  std::string emoji = v.new_emoji.peek();
  // Looked up before `uploading` is set: a return after that point without a task would leave the
  // flag on.
  auto server = sound_server_api(state);
  if (!server) return;
  v.new_error.set("");
  v.uploading.set(true);
  ui::spawn(upload_clip(std::move(server->api), v, std::move(name), std::move(emoji), std::move(path)));
}

void open_clip_editor(const SoundboardValues& v, const std::optional<models::SoundboardClip>& clip) {
  // Without a clip the call only closes the menu, and a form already open stays as it is.
  if (clip) {
    // The fields start from the clip and follow it until the user changes them.
    v.edit_name.reset();
    v.edit_emoji.reset();
    v.edit_error.set("");
    v.editing.set(clip->id);
  }
  v.clip_menu.set(std::nullopt);
}

void save_clip_edit(const state::AppState& state, const SoundboardValues& v,
                    const models::SoundboardClip& record) {
  // One save at a time. The flag is shared by all clips, so a save still running for one clip also
  // holds back the next.
  if (v.saving.peek()) return;
  const auto editing = v.editing.peek();
  // A click that belongs to a form already closed or moved to another clip is ignored.
  if (!editing || *editing != record.id) return;
  // The request is whole: a field the user left alone goes as the record
  // holds it now, which follows the server's pushes while the form is open.
  std::string name = trim_text(v.edit_name.shown_now(record.name));
  // A blank name is not sent, and the form stays open unchanged.
  if (name.empty()) return;
  std::string emoji = v.edit_emoji.shown_now(record.emoji);
  auto server = sound_server_api(state);
  if (!server) return;
  v.edit_error.set("");
  // Set after the last early return, since only update_clip clears it again.
  v.saving.set(true);
  ui::spawn(update_clip(std::move(server->api), v, *editing, std::move(name), std::move(emoji)));
}

void delete_clip(const state::AppState& state, const SoundboardValues& v, const std::string& clip_id) {
  auto server = sound_server_api(state);
  if (!server) return;
  // Closes before the answer is known; the clip itself leaves the list only through the reload
  // after a successful delete.
  v.clip_menu.set(std::nullopt);
  ui::spawn(send_delete(state, std::move(server->api), v, clip_id));
}

// Measuring is asynchronous, hence a task. When it gives nothing, the rectangle stored earlier
// stays in place.
rt::Task<void> publish_panel_rect(state::AppState state, ui::ElementRef panel) {
  auto metrics = co_await panel.measure();
  if (!metrics) co_return;
  state->overlays.place_soundboard(state::Rect{metrics->x, metrics->y, metrics->width, metrics->height});
}

ui::Element clip_create_form(const SoundboardView& view,
                             std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  // The handlers below outlive this call and the `view` reference, so they capture copies of the
  // values and the state handle.
  const SoundboardValues v = view.v;
  const auto state = view.state;
  // Back and Cancel only hide the form. An upload under way goes on and reports through the same
  // signals.
  auto close = [v] { v.creating.set(false); };
  return ui::fragment(
      div({cls("soundboard-panel-header")}, form_back_button(close),
          span({cls("soundboard-create-title")}, "New Clip")),
      div({cls("soundboard-create-form")},
          div({cls("soundboard-create-row")}, form_emoji_trigger(v, v.new_emoji.get()),
              clip_name_input(v.new_name.get(), [v](std::string text) { v.new_name.set(std::move(text)); })),
          div({cls("soundboard-create-row")},
              input({cls("text-input"), type("text"), placeholder("/path/to/sound.mp3"),
                     value(v.new_path.get()), on_input([v](ui::Event& e) { v.new_path.set(e.value()); })}),
              button({cls("ghost-btn"), title("Browse for a file"),
                      on_click([v, dialogs](ui::Event&) { browse_clip_file(v, dialogs); })},
                     common::line_icon("folder-open", 14))),
          form_error_line(v.new_error.get()),
          div({cls("popover-actions")},
              button({cls("primary-btn"), disabled(v.uploading.get()),
                      on_click([state, v](ui::Event&) { create_clip(state, v); })},
                     "Create"),
              button({cls("ghost-btn"), on_click([close](ui::Event&) { close(); })}, "Cancel"))));
}

// Gives a copy of the clip as the list holds it now. When the clip has left the list the result is
// empty although `editing` still holds its id.
std::optional<models::SoundboardClip> edited_clip(const SoundboardView& view) {
  const auto editing = view.v.editing.get();
  if (!editing) return std::nullopt;
  const auto& clips = view.clips->items;
  const auto found = std::ranges::find(clips, *editing, &models::SoundboardClip::id);
  if (found == clips.end()) return std::nullopt;
  return *found;
}

// Fields the user has not touched show the record's values, so they follow changes to the clip
// while the form is open. Save carries a copy of the record it was rendered with.
ui::Element clip_edit_form(const SoundboardView& view, const models::SoundboardClip& record) {
  const SoundboardValues v = view.v;
  const auto state = view.state;
  auto close = [v] { v.editing.set(std::nullopt); };
  return ui::fragment(
      div({cls("soundboard-panel-header")}, form_back_button(close),
          span({cls("soundboard-create-title")}, "Edit Clip")),
      div({cls("soundboard-create-form")},
          div({cls("soundboard-create-row")}, form_emoji_trigger(v, v.edit_emoji.shown(record.emoji)),
              clip_name_input(v.edit_name.shown(record.name),
                              [v](std::string text) { v.edit_name.set(std::move(text)); })),
          form_error_line(v.edit_error.get()),
          div({cls("popover-actions")},
              button({cls("primary-btn"), disabled(v.saving.get()),
                      on_click([state, v, record](ui::Event&) { save_clip_edit(state, v, record); })},
                     "Save"),
              button({cls("ghost-btn"), on_click([close](ui::Event&) { close(); })}, "Cancel"))));
}

// `editing` alone decides the target, which is why open_clip_form clears it: a leftover id would
// send the new clip's emoji to the edit fields.
void pick_clip_emoji(const SoundboardValues& v, std::string emoji) {
  // One picker serves both forms: the pick goes to the one on show.
  if (v.editing.peek())
    v.edit_emoji.set(std::move(emoji));
  else
    v.new_emoji.set(std::move(emoji));
  // Clearing the point is what closes the picker.
  v.emoji_picker.set(std::nullopt);
}

ui::Element clip_emoji_picker(const SoundboardView& view, const ui::Callback<std::string>& select,
                              const ui::Callback<>& close) {
  const auto at = view.v.emoji_picker.get();
  if (!at) return ui::none();
  // Placed relative to the click, a little to the right and well above: a click at (200, 500) puts
  // it at (210, 150).
  return ui::component(markup::EmojiPicker, markup::EmojiPickerProps{.state = view.state,
                                                                     .x = at->x + 10,
                                                                     .y = at->y - 350,
                                                                     .onselect = select,
                                                                     .onclose = close,
                                                                     .custom = false,
                                                                     .from_bottom_right = false,
                                                                     .onsticker = std::nullopt});
}

}  // namespace kestrune::components::voice
