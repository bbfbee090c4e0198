/*
 * Runs the work that goes on behind the page: two endless timers, a one-time hardware probe on its
 * own thread, and loops that take events from queues and turn them into changes of the state.
 * Tasks take the state by value, since a coroutine outlives the call that made it. The queue loops
 * end when recv() gives nothing; the timers never return by themselves. Only the probe runs on a
 * thread of its own, and its result comes back through a oneshot channel, so the signal is set by
 * a task and not by that thread.
 */
#include "app/background.hpp"

#include <condition_variable>
#include <mutex>

#include "base/log.hpp"
#include "engine_control/voice_call.hpp"
#include "rt/clock.hpp"
#include "rt/owned_thread.hpp"
#include "session/server_connection.hpp"
#include "state/app_state.hpp"
#include "ui/reactive.hpp"
#include "ui/tasks.hpp"

namespace kestrune::app::background {

namespace {
const base::log::Logger background_logger("app");
}

// Sleeps before it saves, so the first record is written one full period after the start.
rt::Task<void> refresh_voice_resume(state::AppState state) {
  for (;;) {
    co_await rt::sleep(kVoiceResumePeriod);
    state->voice.save_voice_resume();
  }
}

namespace {

// Sets the flag and the status together. check_away compares against the flag, so a status changed
// without it would make the next check decide wrongly.
void set_away(const state::AppState& state, bool away) {
  state->presence.auto_away_active.set(away);
  state->apply_own_status(away ? "away" : "online");
}

}  // namespace

// A status chosen by hand always wins, before and after the wait. The idle source is a reference
// used across a suspension, so the caller must keep it alive until the task ends; run_auto_away
// does so with its own copy.
rt::Task<void> check_away(state::AppState state, const idle::Source& idle) {
  if (state->presence.manual_status.peek()) co_return;
  const std::uint32_t minutes = state->presence.auto_away_minutes.peek();
  // Zero minutes turns the feature off. If it had already set the user away, that is undone here,
  // since later checks would stop at this same place.
  if (minutes == 0) {
    if (state->presence.auto_away_active.peek()) set_away(state, false);
    co_return;
  }
  std::optional<std::uint64_t> idle_ms = idle ? co_await idle() : std::nullopt;
  // The state may have changed while the display answered.
  if (state->presence.manual_status.peek()) co_return;
  std::uint64_t idle_s = 0;
  if (idle_ms) {
    idle_s = *idle_ms / 1000;
  } else {
    // Without a measured idle time, the last activity in the window counts. A clock that gives
    // zero or a negative span leaves idle_s at 0; cast to unsigned, a negative number would become
    // a huge idle time.
    const auto since = rt::clock()->now() - state->presence.last_activity.peek();
    if (since > rt::Duration::zero())
      idle_s = static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since).count());
  }
  // Five minutes give a limit of 300 s: 299,999 ms is cut to 299 s and is not yet away, 300,000 ms
  // is. The minutes are widened to 64 bits first, so the product cannot overflow.
  const bool away = idle_s >= std::uint64_t{minutes} * 60;
  // Acts only on a change, so the status is not applied anew at each check.
  if (away != state->presence.auto_away_active.peek()) set_away(state, away);
}

rt::Task<void> run_auto_away(state::AppState state, idle::Source idle) {
  for (;;) {
    co_await rt::sleep(kAutoAwayPeriod);
    co_await check_away(state, idle);
  }
}

namespace {

rt::Task<void> store_report(rt::OneshotReceiver<models::hw_probe::HwReport> report,
                            ui::Signal<std::optional<models::hw_probe::HwReport>> into) {
  // With the sender gone unused, recv() gives nothing and the signal keeps its value.
  if (auto r = co_await report.recv()) into.set(std::move(*r));
}

}  // namespace

namespace {

// What the probe's thread waits on: the first frame (or a reader of the
// report) lets it probe, the quit lets it end without probing.
struct ProbeGate {
  enum class Way { wait, probe, end };
  std::mutex mutex;
  std::condition_variable changed;
  Way way = Way::wait;

  void go(Way to) {
    {
      const std::lock_guard lock(mutex);
      // The first decision stands. A quit after the probe was let go changes nothing, and neither
      // does a first frame that comes after the quit.
      if (way != Way::wait) return;
      way = to;
    }
    changed.notify_all();
  }
  Way wait() {
    std::unique_lock lock(mutex);
    // The predicate covers a go() that came before the wait, as well as spurious wake-ups.
    changed.wait(lock, [this] { return way != Way::wait; });
    return way;
  }
};

}  // namespace

void start_hardware_probe(const state::AppState& state, std::function<models::hw_probe::HwReport()> probe) {
  auto [tx, rx] = rt::oneshot<models::hw_probe::HwReport>();
  auto gate = std::make_shared<ProbeGate>();
  // The probe keeps the cores for tens of milliseconds: it waits for the
  // window's first frame, or for a screen that shows its report. Once probing
  // it cannot be cut short; waiting, the quit ends it. The sending end goes
  // with a thread that never started or never probed: no report then.
  (void)rt::spawn_owned(
      "hw-probe",
      [tx = std::move(tx), probe = std::move(probe), gate]() mutable {
        // wait() has released the mutex by now, so a go() from the quit does not block while the
        // probe runs.
        if (gate->wait() == ProbeGate::Way::probe) (void)tx.send(probe());
      },
      [gate] { gate->go(ProbeGate::Way::end); });
  // Opens the gate at once if the report is already wanted, otherwise when the flag turns true.
  // Later runs do no harm, because go() ignores them.
  ui::Effect([wanted = state->streams.hw_report_wanted.reader(), gate] {
    if (wanted.get()) gate->go(ProbeGate::Way::probe);
  });
  ui::spawn(store_report(std::move(rx), state->streams.hw_report.signal()));
}

rt::Task<void> serve_wakes(rt::Receiver<single_instance::Wake> wakes, Present present,
                           state::AppState state) {
  while (auto wake = co_await wakes.recv()) {
    present();
    if (auto* open = std::get_if<single_instance::wake::Open>(&*wake)) {
      const auto& link = open->link;
      background_logger.info("single instance: join link {}{} from a later launch", link.address,
                             link.code ? " (invite " + *link.code + ")" : std::string());
      state->account.pending_join_link.set(link);
    } else {
      background_logger.info("single instance: a later launch asked to show the window");
      state->desktop.notice.set(std::string(kAlreadyRunningNotice));
    }
  }
}

// Changes the state only; serve_clicks has brought the window forward before.
void apply_click(const state::AppState& state, const desktop::notify::NotifyTarget& target) {
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, desktop::notify::DmTarget>) {
          // The conversation is chosen before the hub opens, so the hub never shows the previous
          // one first.
          state->dm.active.set(t.key);
          state->dm.hub_open.set(true);
        } else if constexpr (std::is_same_v<T, desktop::notify::TransfersTarget>) {
          state->transfers.panel_open.set(true);
        } else if constexpr (std::is_same_v<T, desktop::notify::ChannelTarget>) {
          state->dm.hub_open.set(false);
          if (state->server.active_server.peek() == t.address) {
            state->chat.active_channel.set(t.channel_id);
            return;
          }
          const auto& list = state->server.servers.peek();
          // Looked up first, so that an address no longer in the list causes no update, and the
          // search inside the update is sure to find its entry.
          if (std::ranges::find(list, t.address, &models::ServerEntry::address) != list.end()) {
            state->server.servers.update([&](std::vector<models::ServerEntry>& servers) {
              auto it = std::ranges::find(servers, t.address, &models::ServerEntry::address);
              it->last_channel = t.channel_id;
            });
          }
          // Comes after last_channel is written, so the entry already names the clicked channel
          // when the server is selected.
          session::select_server(state, t.address);
        }
      },
      target);
}

rt::Task<void> serve_clicks(rt::Receiver<desktop::notify::NotifyTarget> clicks, Present present,
                            state::AppState state) {
  while (auto target = co_await clicks.recv()) {
    present();
    apply_click(state, *target);
  }
}

rt::Task<void> serve_hotkeys(rt::Receiver<desktop::hotkeys::HotkeyEvent> events, state::AppState state) {
  while (auto event = co_await events.recv()) {
    if (auto* status = std::get_if<models::hotkeys::HotkeyStatus>(&*event)) {
      state->desktop.hotkey_status.set(*status);
    } else {
      // std::get throws on a wrong alternative, so a third kind of event would need its own branch
      // above.
      switch (std::get<models::hotkeys::HotkeyAction>(*event)) {
        case models::hotkeys::HotkeyAction::ToggleMute:
          engine_control::toggle_mute(state);
          break;
        case models::hotkeys::HotkeyAction::ToggleDeafen:
          engine_control::toggle_deafen(state);
          break;
        case models::hotkeys::HotkeyAction::PushToTalk:
          break;
      }
    }
  }
}

}  // namespace kestrune::app::background
