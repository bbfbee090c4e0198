#include "components/settings/keybinds_tab.hpp"

#include <exception>
#include <vector>

#include <fmt/format.h>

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

struct EditorRequest {
  ui::Signal<std::optional<std::string>> message;
  std::shared_ptr<bool> running;  // a click while a request runs is ignored
};

rt::Task<void> open_editor(EditorRequest request, std::function<std::optional<std::string>()> open) {
  std::optional<std::string> outcome;
  try {
    outcome = co_await rt::spawn_blocking(std::move(open));
  } catch (const std::exception& e) {
    outcome = e.what();
  }
  *request.running = false;
  if (outcome) sound_settings_log.warn("shortcut editor not opened: {}", *outcome);
  request.message.set(std::move(outcome));
}

std::function<std::optional<std::string>()> editor() {
  const auto provided = ui::try_use_context<ShortcutEditor>();
  if (provided && provided->open) return *provided->open;
  return [] { return desktop::hotkeys::configure_shortcuts(); };
}

ui::Element warning(std::string text) { return p({cls("settings-hint keybind-warning")}, std::move(text)); }

ui::Element bound_view(const HotkeyStatus& status, bool ptt_mode, const EditorRequest& request,
                       std::function<std::optional<std::string>()> open) {
  std::vector<ui::Element> rows;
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
                if (*request.running) return;
                *request.running = true;
                ui::spawn(open_editor(request, open));
              })},
             "Change shortcuts"),
      ui::when(message.has_value(), [&] { return warning(*message); }),
      ui::when(ptt_mode && ptt_unbound, [&] {
        return warning("No push-to-talk key is assigned yet — you won't transmit until you assign one.");
      }));
}

}  // namespace

ui::Element KeybindsTab(const state::AppState& s) {
  const EditorRequest request{ui::use_signal([] { return std::optional<std::string>{}; }),
                              ui::use_hook([] { return std::make_shared<bool>(false); })};
  auto open = editor();
  const auto status = s->desktop.hotkey_status.get();
  const bool ptt_mode = s->voice.audio_settings.read().voice_mode == models::VoiceMode::push_to_talk;

  ui::Element view;
  switch (status.kind) {
    case HotkeyStatus::Kind::Starting:
      view = p({cls("settings-hint")}, "Starting…");
      break;
    case HotkeyStatus::Kind::Unavailable:
      view = warning(fmt::format("Global keybinds aren't available: {}", status.reason));
      break;
    case HotkeyStatus::Kind::Bound:
      view = bound_view(status, ptt_mode, request, std::move(open));
      break;
  }
  return div(
      {cls("settings-section")},
      div({cls("settings-group")}, h3({cls("settings-group-title")}, "Global keybinds"),
          p({cls("settings-hint")}, "These work while another app, like a game, has focus."),
          p({cls("settings-hint")},
            ptt_mode ? "Input mode is Push to talk: your mic only transmits while the push-to-talk key is "
                       "held."
                     : "Push to talk only applies when Input Mode is set to Push to talk (Sound tab)."),
          std::move(view)));
}

}  // namespace kestrune::components::settings
