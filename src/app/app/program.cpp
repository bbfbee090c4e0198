#include "app/program.hpp"

#include <utility>

#include "account/vault_sync.hpp"
#include "app/app.hpp"
#include "app/background.hpp"
#include "app/effects.hpp"
#include "app/failed_saves.hpp"
#include "app/quit.hpp"
#include "app/restore.hpp"
#include "app/servers_file.hpp"
#include "app/window_config.hpp"
#include "base/config_dir.hpp"
#include "desktop/hotkeys.hpp"
#include "desktop/notify.hpp"
#include "desktop/updater.hpp"
#include "dm/link.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/desktop_links.hpp"
#include "session/server_connection.hpp"
#include "session/wake.hpp"
#include "settings/fonts.hpp"
#include "settings/prefs_file.hpp"
#include "state/app_state.hpp"
#include "state/voice_resume.hpp"
#include "ui/tasks.hpp"

namespace kestrune::app {

namespace {

rt::Task<void> scan_installed_fonts(ui::Signal<std::vector<settings::fonts::FontFile>> installed) {
  std::vector<settings::fonts::FontFile> list;
  try {
    list = co_await rt::spawn_blocking([] { return settings::fonts::scan(); });
  } catch (const std::exception&) {
    co_return;  // the scan did not complete: the list stays as it is
  }
  installed.set(std::move(list));
}

// A scope of the program's own under the root: what its layer creates or
// spawns while it is entered ends with it.
std::unique_ptr<ui::Scope> layer_scope() {
  auto& root = ui::Runtime::current().root_scope();
  return std::make_unique<ui::Scope>(root.runtime(), &root);
}

Restored restore(const Surface& surface) {
  const auto shell = surface.shell();
  return create_state(shell->has_dock_parent && shell->has_dock_parent());
}

}  // namespace

Program::Program(Outside outside)
    : outside_(std::move(outside)),
      runtime_(outside_.runtime ? std::make_optional<rt::Runtime>(*outside_.runtime) : std::nullopt),
      surface_(outside_.surface()),
      restored_(restore(*surface_)),
      servers_writer_(std::in_place, base::config_dir()),
      prefs_saves_(settings::save_prefs_in_background()),
      resume_saves_(state::voice_resume::save_in_background()),
      engines_(std::make_shared<engine_control::Engines>()) {
  built("runtime");
  built("surface");
  built("state");
  engines_->windows = std::make_shared<video::native_window::Windows>(outside_.windows);
  engines_->starters =
      outside_.starters ? *outside_.starters : engine_control::engine_starters(*engines_, outside_.video);
  engines_->audio.system = outside_.audio;
  engines_->audio.sounds = outside_.sounds;
  attached_.emplace(state(), engines_);
  built("engines");
  start_sessions();
  built("sessions");
  start_desktop_services();
  built("desktop services");
  surface_->show(ui::component(App, AppProps{surface_->shell(), state()}));
}

Program::~Program() {
  stop();
  // Their last records were written by stop(): their threads end with nothing to write.
  resume_saves_.reset();
  prefs_saves_.reset();
  servers_writer_.reset();
  // The page's tree holds the state too: it goes with the surface.
  restored_.reset();
  stopped("state");
  surface_.reset();
  stopped("surface");
  // The engines' work ended with stop(); their handles stay the state's
  // until the last holder of the state, the page's tree, has gone.
  attached_.reset();
  engines_.reset();
  runtime_.reset();
  stopped("runtime");
}

void Program::built(std::string_view layer) const {
  if (outside_.on_layer) outside_.on_layer(layer, true);
}

void Program::stopped(std::string_view layer) const {
  if (outside_.on_layer) outside_.on_layer(layer, false);
}

QuitFiles Program::quit_files() {
  return {.state = state(),
          .servers = &*servers_writer_,
          .join_engines =
              [this](std::chrono::steady_clock::time_point deadline) {
                engine_control::join_sessions(*engines_, deadline);
              },
          .write_window = [this] { surface_->write_files(); }};
}

// What follows the saved servers and the sign-ins: the saved list and the
// vault's copy of it, the connections, the open server and its channel, the
// DM links, the transfers' reports.
void Program::start_sessions() {
  // What waits on the network starts over when the machine resumes.
  wake_detector_.emplace();
  sessions_ = layer_scope();
  ui::Scope::Enter enter(*sessions_);
  const state::AppState s = state();
  ui::Effect([s, unknown = restored_->unknown_prefs] { effects::mirror_prefs(s, unknown); });
  ui::spawn(scan_installed_fonts(s->prefs.installed_fonts.signal()));
  ui::Effect([s] { effects::probe_servers(s); });
  ui::Effect([s] { dm::sync_dm_links(s); });
  ui::Effect([s, &writer = *servers_writer_] { effects::write_servers(s, writer); });
  ui::spawn(account::start_background_sync(s));
  ui::Effect([s] { session::sync_connections(s); });
  ui::Effect([s, loaded_server = ui::Signal<std::optional<std::string>>(std::nullopt)] {
    effects::switch_open_server(s, loaded_server);
  });
  ui::Effect([s, sign_in = ui::create_memo([s] { return effects::open_sign_in(s); })] {
    effects::load_open_channel(s, sign_in);
  });
  ui::Effect([s] { effects::mark_visible_read(s); });
  ui::spawn(background::refresh_voice_resume(s));
  ui::spawn(services::drain_transfer_updates(s, *engines_));
}

// The desktop's services and the window's: they follow the state and bring
// the desktop's requests into it.
void Program::start_desktop_services() {
  services_ = layer_scope();
  ui::Scope::Enter enter(*services_);
  const state::AppState s = state();
  const std::shared_ptr<const Shell> shell = surface_->shell();
  const background::Present present = [shell] {
    if (shell->present) shell->present();
  };

  if (shell->setup_tray) shell->setup_tray(quit);
  ui::Effect([s, shell] {
    const double zoom = s->prefs.ui_zoom.get();
    if (shell->set_zoom) shell->set_zoom(zoom);
  });
  ui::Effect([s, shell] {
    const auto palette = theme_palette(s->prefs.theme.get(), s->prefs.custom_theme.get(),
                                       s->prefs.custom_fancy_theme.get(), s->prefs.saved_themes.get());
    if (shell->set_toolkit_colours) shell->set_toolkit_colours(toolkit_colours(palette));
  });
  if (shell->on_focus_changed)
    shell->on_focus_changed([focused = s->desktop.window_focused](bool on) { focused.set(on); });
  ui::Effect([s] { effects::send_badge(s); });

  // A task of this layer: its end closes the control API's listener and connections.
  engine_control::streamdeck::setup(s, outside_.control_port);
  background::start_hardware_probe(s, outside_.probe_hardware);
  ui::spawn(background::run_auto_away(s, outside_.idle));
  notifier_.emplace(engines_->notices);
  ui::spawn(background::serve_clicks(notifier_->take_clicks(), present, s));
  if (outside_.launch_link) s->account.pending_join_link.set(*outside_.launch_link);
  if (auto launches = std::exchange(outside_.launches, std::nullopt))
    ui::spawn(background::serve_wakes(std::move(*launches), present, s));
  ui::spawn(show_failed_saves(s, *servers_writer_));
  engine_control::updater::start(s, session::wake::wakes().subscribe(), outside_.updates);
  // A restart into an update writes what the quit writes.
  engines_->restart_exit = [this] { exit_for_restart(quit_files()); };
  {
    auto [tx, rx] = rt::unbounded<desktop::hotkeys::HotkeyEvent>();
    // A later program's own sender is dropped by setup: its task ends at once.
    (void)desktop::hotkeys::setup(engine_control::audio(s).ptt, std::move(tx));
    ui::spawn(background::serve_hotkeys(std::move(rx), s));
  }
  // Losing the display takes the quit's thread and file steps (no X call on the way).
  display_loss_ = std::make_unique<QuitOnDisplayLoss>([this] { return quit_files(); });
}

void Program::stop() {
  if (stopped_) return;
  stopped_ = true;
  rt::assert_ui_thread();
  display_loss_.reset();
  engines_->restart_exit = nullptr;
  services_.reset();
  stopped("desktop services");
  sessions_.reset();
  wake_detector_.reset();
  stopped("sessions");
  // Every thread, the engines' sessions among them, within one deadline;
  // then the files.
  shut_down(quit_files());
  // Its worker has ended with every other thread: dropping it waits for nothing.
  notifier_.reset();
  stopped("engines");
}

}  // namespace kestrune::app
