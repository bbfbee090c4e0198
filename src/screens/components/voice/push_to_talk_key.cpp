#include "components/voice/push_to_talk_key.hpp"

#include "components/common/hotkey_keys.hpp"
#include "engine_control/audio.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page_listeners.hpp"

namespace kestrune::components::voice {

void use_push_to_talk_key(const state::AppState& s) {
  using namespace ui::html;
  // Reported, never waited on: every key typed anywhere in the window comes by here.
  const auto held = [s](ui::Event& e) {
    const auto& key = s->prefs.hotkey_bindings.peek().push_to_talk;
    if (key && common::presses(*key, e)) engine_control::hold_push_to_talk(s, true);
  };
  const auto let_go = [s](ui::Event& e) {
    const auto& key = s->prefs.hotkey_bindings.peek().push_to_talk;
    if (key && common::releases(*key, e)) engine_control::hold_push_to_talk(s, false);
  };
  ui::use_window_listener(passive(on_keydown(held)));
  ui::use_window_listener(passive(on_keyup(let_go)));
  ui::use_window_listener(passive(on_mousedown(held)));
  ui::use_window_listener(passive(on_mouseup(let_go)));
  // The key's release goes to whichever window has the focus by then.
  ui::use_effect([s] {
    if (!s->desktop.window_focused.get()) engine_control::hold_push_to_talk(s, false);
  });
  // A key held as it is replaced or cleared would never be let go.
  ui::use_effect([s] {
    (void)s->prefs.hotkey_bindings.get();
    engine_control::hold_push_to_talk(s, false);
  });
}

}  // namespace kestrune::components::voice
