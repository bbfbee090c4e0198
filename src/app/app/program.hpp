#pragma once
// app::Program, the one owner of the program's life. Its constructor builds,
// in this order:
//   1. the runtime: the worker and blocking pools, the UI executor and the
//      clock every task and timer reads;
//   2. the surface it draws on: the window with its UI runtime (a headless
//      page in the tests);
//   3. the state, restored from the configuration folder (records only),
//      with the writer of its server list and the writer threads of the
//      preferences and of the call to rejoin;
//   4. the engines: what the control layer shares with the engines' threads,
//      with the starters of their sessions;
//   5. the sessions: the wake detector, the saved list, the vault's sync,
//      the connections, the open server and channel, the DM links, the
//      transfer reports;
//   6. the desktop services: the tray, the window's zoom, colours and focus,
//      notifications, later launches, hotkeys, the updater, the Stream Deck
//      API, the graphics probe, auto-away and the saves that fail;
// then the surface shows App, which only draws. stop() ends them in the
// reverse order, and is the quit's second half: quit() (quit.hpp) ends the
// main loop, stop() ends the work, waits for every thread within
// kQuitDeadline and writes the files. The destructor stops if stop() was
// not called, then drops the state, the surface and the runtime.
//
//   app::Program program({.surface = app::window_surface(prefs)});
//   webview::run_main_loop();
//   program.stop();
//
// Everything from outside the program (the window, the clock, the idle
// time, the update server, the control API's port, the graphics probe, the
// engines' session starters, the audio devices and models, the notification
// sounds' player, the video coding component, the native windows' manager) comes in through Outside, with the
// real ones as defaults, so a test builds the same owner with fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/idle.hpp"
#include "app/quit.hpp"
#include "app/restore.hpp"
#include "app/servers_file.hpp"
#include "app/services.hpp"
#include "app/single_instance.hpp"
#include "desktop/notify.hpp"
#include "desktop/streamdeck.hpp"
#include "desktop/updater.hpp"
#include "engine_control/engines.hpp"
#include "json/unknown_keys.hpp"
#include "media/audio_system.hpp"
#include "media/notify_sound.hpp"
#include "models/invite_link.hpp"
#include "rt/runtime.hpp"
#include "screenshare/gpu_component.hpp"
#include "session/wake.hpp"
#include "settings/write_behind.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"
#include "video/window_manager.hpp"

namespace kestrune::app {

struct Shell;

// Where the program draws: the window, or a headless page in the tests. Made
// once the runtime runs; it brings the UI runtime the state lives in.
class Surface {
 public:
  virtual ~Surface() = default;
  // What the program asks of the window.
  [[nodiscard]] virtual std::shared_ptr<const Shell> shell() const = 0;
  // Mounts the root (the window loads its page and mounts it once ready).
  virtual void show(ui::Element root) = 0;
  // At the quit, after the threads: the window's own file.
  virtual void write_files() {}
};

struct Outside {
  // None: a runtime the caller made runs already (tests that drive the page
  // before the program exists).
  std::optional<rt::RuntimeOptions> runtime = rt::RuntimeOptions{};
  // Made right after the runtime.
  std::function<std::unique_ptr<Surface>()> surface;
  // The idle time auto-away asks for.
  idle::Source idle = idle::x11_source();
  // The release server with its key, the control API's port.
  desktop::updater::Settings updates = desktop::updater::Settings::built_in();
  std::uint16_t control_port = desktop::streamdeck::kPort;
  // The graphics probe, run once on a thread of its own: the machine's
  // drivers here; a test scripts its report, so that a test of the wiring
  // does not load (or depend on) whatever Vulkan drivers its machine has.
  std::function<models::hw_probe::HwReport()> probe_hardware = services::probe_hardware;
  // What starts the engines' sessions; none: the engines themselves
  // (engine_control::engine_starters).
  std::optional<engine_control::Starters> starters;
  // What the audio engine takes from outside: the device layer (ALSA) and
  // the neural suppressor's models (none are built in).
  media::AudioSystem audio;
  // What plays the notification sounds; none: the built-in way, on
  // `audio.host`.
  std::shared_ptr<media::notify_sound::Player> sounds;
  // What codes the share's and the viewers' video (for the engines' own
  // starters; given starters bring their own).
  std::shared_ptr<screenshare::gpu::VideoComponent> video = screenshare::gpu::vulkan_video_component();
  // What starts the manager of the native video windows (the engines' own
  // starters open the viewers' and the share preview's windows on it).
  video::native_window::WindowManagerStarter windows = video::native_window::start_window_manager;
  // What later launches ask of this one (single_instance.hpp); none: no
  // later launch reaches it.
  std::optional<rt::Receiver<single_instance::Wake>> launches;
  // The join link this launch was started with (the command line's), opened
  // once the sessions run.
  std::optional<models::invite_link::JoinLink> launch_link;
  // Told each layer as it is built (true) and as it stops (false): the tests
  // follow the order.
  std::function<void(std::string_view layer, bool built)> on_layer;
};

class Program {
 public:
  // On the main thread, once per process at a time.
  explicit Program(Outside outside);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  [[nodiscard]] const state::AppState& state() const { return restored_->state; }
  [[nodiscard]] engine_control::Engines& engines() { return *engines_; }
  [[nodiscard]] Surface& surface() { return *surface_; }
  // The writer of the state's server list (made with the state).
  [[nodiscard]] servers_file::Writer& servers_writer() { return *servers_writer_; }

  // The quit's second half, on the UI thread once the main loop has ended;
  // later calls do nothing. Returns only when every thread ended in time:
  // one that misses the deadline is named in the log and the process ends
  // with status 0 once the files are written.
  void stop();

 private:
  void start_sessions();
  void start_desktop_services();
  [[nodiscard]] QuitFiles quit_files();
  void built(std::string_view layer) const;
  void stopped(std::string_view layer) const;

  Outside outside_;
  std::optional<rt::Runtime> runtime_;
  std::unique_ptr<Surface> surface_;
  std::optional<Restored> restored_;
  std::optional<servers_file::Writer> servers_writer_;
  // The threads that write the preferences and the call to rejoin behind the UI thread's back.
  std::unique_ptr<settings::write_behind::Background> prefs_saves_;
  std::unique_ptr<settings::write_behind::Background> resume_saves_;
  std::shared_ptr<engine_control::Engines> engines_;
  std::optional<engine_control::EnginesAttached> attached_;
  // The reactive work of each layer lives in a scope of its own, ended in reverse.
  std::unique_ptr<ui::Scope> sessions_;
  std::optional<session::wake::Detector> wake_detector_;  // with the sessions
  std::unique_ptr<ui::Scope> services_;
  std::unique_ptr<QuitOnDisplayLoss> display_loss_;
  // A desktop service, but kept until the quit has stopped its worker's thread.
  std::optional<desktop::notify::Notifier> notifier_;
  bool stopped_ = false;
};

}  // namespace kestrune::app
