/*
 * Renders the tab from the desktop's shortcut status, the voice mode and the window's own key in
 * the preferences. The desktop's keys are displayed, and a click starts open_editor, which calls
 * the blocking editor away from the caller and puts its message into a signal shown as a warning.
 * The window's key is caught by a focused button that stands in for the key label during a
 * capture, and its result is written to the hotkey preference that the next render reads. Signals
 * and shared pointers created in KeybindsTab carry this state between renders and into the
 * handlers.
 */
#include "components/settings/keybinds_tab.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "components/common/focus.hpp"
#include "components/common/hotkey_keys.hpp"
#include "components/settings/sound_log.hpp"
#include "desktop/hotkeys.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

namespace {

using namespace ui::html;
using models::hotkeys::HotkeyAction;
using models::hotkeys::HotkeyStatus;

// Copies share the same signal and flag, so the copy held by a click handler and the one held by
// the running task see each other's changes.
struct EditorRequest {
  ui::Signal<std::optional<std::string>> message;
  std::shared_ptr<bool> running;  // a click while a request runs is ignored
};

// Request and callable are taken by value because the coroutine goes on after the click handler
// that spawned it has returned. The callable yields nothing on success and a sentence for the user
// on failure.
rt::Task<void> open_editor(EditorRequest request, std::function<std::optional<std::string>()> open) {
  std::optional<std::string> outcome;
  try {
    // The call may block, so it runs on the blocking pool and the coroutine waits for it here.
    // Something thrown by it becomes a message like a returned one, so that the running flag below
    // is still reset and the button does not stay dead.
    outcome = co_await rt::spawn_blocking(std::move(open));
  } catch (const std::exception& e) {
    outcome = e.what();
  }
  *request.running = false;
  // Logged before the next line, which moves the text away.
  if (outcome) sound_settings_log.warn("shortcut editor not opened: {}", *outcome);
  // Set on success too: the empty value removes the warning left by an earlier attempt.
  request.message.set(std::move(outcome));
}

// Looks up a context, so it belongs in the render of the component and not in a click handler. A
// context without a callable counts as none, and the desktop's own editor is used.
std::function<std::optional<std::string>()> editor() {
  const auto provided = ui::try_use_context<ShortcutEditor>();
  if (provided && provided->open) return *provided->open;
  return [] { return desktop::hotkeys::configure_shortcuts(); };
}

constexpr const char* kNoPushToTalkKey =
    "No push-to-talk key is assigned yet — you won't transmit until you assign one.";

ui::Element warning(std::string text) { return p({cls("settings-hint keybind-warning")}, std::move(text)); }

// "Global keybinds aren't available." and the engine's sentence why.
std::string unavailable_text(const std::string& reason) {
  std::string text = "Global keybinds aren't available.";
  if (!reason.empty()) text += " " + reason;
  return text;
}

// The capture of the window's key: whether it runs, the modifier pressed
// last during it, and whether its end by a key hands the focus back to the
// button that started it (the focus would fall out of the settings window,
// and Escape would no longer close it).
struct KeyCapture {
  ui::Signal<bool> on;
  std::shared_ptr<std::string> modifier;
  std::shared_ptr<bool> refocus;
  // The flag goes first: turning the signal off brings the "Change key" button back, and that
  // button reads the flag when it mounts.
  void end_by_key() const {
    *refocus = true;
    on.set(false);
  }
};

// The window's key while it waits for the key to use: it holds the focus and
// takes every key, so none types, moves the focus or closes the window. A
// modifier counts on its own once it is let go with no other key between.
ui::Element key_capture(const state::AppState& s, const KeyCapture& capture) {
  // Both ways of ending with a key, keyboard and mouse, pass through here. Only the push-to-talk
  // field of the bindings is replaced, and the handles are captured by value since the handlers
  // run after this function has returned.
  const auto store = [s, capture](models::Hotkey key) {
    state::edit_pref(s->prefs.hotkey_bindings,
                     [&](models::HotkeyBindings& b) { b.push_to_talk = std::move(key); });
    capture.end_by_key();
  };
  const auto& modifier = capture.modifier;
  return button({cls("keybind-key capturing"),
                 on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                 on_keydown([store, capture, modifier](ui::Event& e) {
                   // Done before any early return, so that the ignored keys below are also kept
                   // from the rest of the window.
                   e.prevent_default();
                   e.stop_propagation();
                   // Skips the auto-repeat of a held key, keys that belong to text composition and
                   // keys without a code, which could not be stored as a binding.
                   if (e.repeat() || e.data().composing || e.code().empty()) return;
                   // Cancels and leaves the stored key as it was, which also means that Escape
                   // cannot be chosen.
                   if (e.code() == "Escape") {
                     capture.end_by_key();
                   } else if (common::is_modifier_code(e.code())) {
                     *modifier = e.code();
                   } else {
                     // With Ctrl held, pressing K first records the Ctrl key as the modifier, then
                     // stores ctrl = true with key "KeyK". The capture ends there, so letting go
                     // of Ctrl afterwards does not store it alone.
                     const auto& m = e.modifiers();
                     store({.ctrl = m.ctrl, .shift = m.shift, .alt = m.alt, .meta = m.meta, .key = e.code()});
                   }
                 }),
                 on_keyup([store, modifier](ui::Event& e) {
                   e.stop_propagation();
                   // The empty check ignores releases of keys pressed before the capture, such as
                   // the Enter that activated the button. After left Shift and then left Ctrl,
                   // letting go of Shift does nothing, while letting go of Ctrl stores
                   // "ControlLeft" by itself.
                   if (!modifier->empty() && e.code() == *modifier) store({.key = *modifier});
                 }),
                 on_mousedown([store](ui::Event& e) {
                   // A button without a code falls through, and the click keeps its normal effect.
                   if (auto code = common::mouse_button_code(e.button())) {
                     e.prevent_default();
                     e.stop_propagation();
                     store({.key = *code});
                   }
                 }),
                 // The focus went elsewhere: a click beside it, another window.
                 on_blur([on = capture.on](ui::Event&) { on.set(false); })},
                "Press a key…");
}

// Push to talk by a key of the window's own: where the desktop offers no
// global shortcuts it is the only one, and beside them it needs no desktop.
ui::Element window_key_group(const state::AppState& s, const std::optional<models::Hotkey>& key,
                             const KeyCapture& capture, bool warn) {
  // Decides between two layouts: the capture button with its hint, or the key label with its
  // "Change key" and "Clear" buttons.
  const bool waiting = capture.on.get();
  ui::Element shown = waiting ? key_capture(s, capture)
                      : key   ? span({cls("keybind-key")}, common::hotkey_label(*key))
                              : span({cls("keybind-key unset")}, "Not assigned");
  return div({cls("settings-group")}, h3({cls("settings-group-title")}, "Push to talk in Kestrune's window"),
             p({cls("settings-hint")}, "This key works only while Kestrune's window has focus."),
             div({cls("keybind-row")}, span({cls("keybind-action")}, "Push to talk"), std::move(shown),
                 ui::when(!waiting,
                          [&] {
                            // Taken out during a capture and mounted anew after it, which is what
                            // makes the mount handler run at the end of each capture.
                            return button(
                                {cls("btn-secondary"), on_mounted([refocus = capture.refocus](ui::Event& e) {
                                   // Reads the flag and clears it in one step. It starts false, so
                                   // opening the tab does not pull the focus here, and a capture
                                   // ended by a blur leaves the focus where the user put it.
                                   if (!std::exchange(*refocus, false)) return;
                                   ui::spawn(common::take_focus(e.element()));
                                 }),
                                 on_click([capture](ui::Event&) {
                                   // Drops what a cancelled capture left behind. After Shift and
                                   // then Escape the modifier still names Shift, and its release
                                   // in the next capture would be stored without a new press.
                                   capture.modifier->clear();
                                   capture.on.set(true);
                                 })},
                                key ? "Change key" : "Set key");
                          }),
                 ui::when(!waiting && key.has_value(),
                          [&] {
                            return button({cls("btn-secondary"), on_click([s](ui::Event&) {
                                             // Resets this one field; the other bindings of the
                                             // preference stay.
                                             state::edit_pref(
                                                 s->prefs.hotkey_bindings,
                                                 [](models::HotkeyBindings& b) { b.push_to_talk.reset(); });
                                           })},
                                          "Clear");
                          })),
             ui::when(waiting,
                      [] {
                        return p(
                            {cls("settings-hint")},
                            "Press the key or mouse button to hold while you talk, or Escape to cancel.");
                      }),
             ui::when(warn, [] { return warning(kNoPushToTalkKey); }));
}

// Shows the rows as the desktop reported them, whether or not push to talk is the current mode.
// The missing-key warning needs three things together: push-to-talk mode, an unassigned desktop
// row and no window key, since either key is enough to transmit.
ui::Element bound_view(const HotkeyStatus& status, bool ptt_mode, bool window_key,
                       const EditorRequest& request, std::function<std::optional<std::string>()> open) {
  std::vector<ui::Element> rows;
  // Becomes true only through a push-to-talk row without a trigger. A report that has no such row
  // gives no warning.
  bool ptt_unbound = false;
  for (const auto& [action, trigger] : status.rows) {
    if (action == HotkeyAction::PushToTalk && !trigger) ptt_unbound = true;
    rows.push_back(div(
        {cls("keybind-row")},
        span({cls("keybind-action")}, std::string(desktop::hotkeys::description(action))),
        trigger ? span({cls("keybind-key")}, *trigger) : span({cls("keybind-key unset")}, "Not assigned")));
  }
  const auto message = request.message.get();
  return ui::fragment(
      p({cls("settings-hint")},
        "Your desktop manages these keys. On KDE: System Settings → Keyboard → Shortcuts → Kestrune."),
      std::move(rows),
      button({cls("btn-secondary"), on_click([request, open](ui::Event&) {
                // The flag is raised before the task is spawned, so a second click is ignored even
                // if the task has not begun. open_editor lowers it again.
                if (*request.running) return;
                *request.running = true;
                ui::spawn(open_editor(request, open));
              })},
             "Change shortcuts"),
      ui::when(message.has_value(), [&] { return warning(*message); }),
      ui::when(ptt_mode && ptt_unbound && !window_key, [] { return warning(kNoPushToTalkKey); }));
}

}  // namespace

// The hooks and the context lookup in editor() come first and outside any branch, so they run in
// the same order on each render, whatever the status is.
ui::Element KeybindsTab(const state::AppState& s) {
  const EditorRequest request{ui::use_signal([] { return std::optional<std::string>{}; }),
                              ui::use_hook([] { return std::make_shared<bool>(false); })};
  // The modifier and the refocus flag are plain shared values, not signals: changing them alone
  // needs no new render, as the handlers read them later.
  const KeyCapture capture{ui::use_signal(false),
                           ui::use_hook([] { return std::make_shared<std::string>(); }),
                           ui::use_hook([] { return std::make_shared<bool>(false); })};
  auto open = editor();
  const auto status = s->desktop.hotkey_status.get();
  const bool ptt_mode = s->voice.audio_settings.read().voice_mode == models::VoiceMode::push_to_talk;
  // Passed on both as the key to show and as the reason to drop the warning. With push to talk on
  // and no window key, a Bound status leaves the warning to bound_view and the other kinds put it
  // in the window's group, so it does not appear twice.
  const auto window_key = s->prefs.hotkey_bindings.get().push_to_talk;

  ui::Element view;
  // Each kind must fill the view. There is no default branch, so a new kind needs its own case or
  // the group stays without content.
  switch (status.kind) {
    case HotkeyStatus::Kind::Starting:
      view = p({cls("settings-hint")}, "Starting…");
      break;
    case HotkeyStatus::Kind::Unavailable:
      view = warning(unavailable_text(status.reason));
      break;
    case HotkeyStatus::Kind::Bound:
      view = bound_view(status, ptt_mode, window_key.has_value(), request, std::move(open));
      break;
  }
  // Without the desktop's rows the warning goes with the window's key.
  const bool warn_here = ptt_mode && !window_key && status.kind != HotkeyStatus::Kind::Bound;
  return div(
      {cls("settings-section")},
      div({cls("settings-group")}, h3({cls("settings-group-title")}, "Global keybinds"),
          p({cls("settings-hint")}, "These work while another app, like a game, has focus."),
          p({cls("settings-hint")},
            ptt_mode ? "Input mode is Push to talk: your mic only transmits while the push-to-talk key is "
                       "held."
                     : "Push to talk only applies when Input Mode is set to Push to talk (Sound tab)."),
          std::move(view)),
      div({cls("settings-divider")}), window_key_group(s, window_key, capture, warn_here));
}

}  // namespace kestrune::components::settings
