#pragma once
// What a server settings screen loads itself, because no push carries it
// (the upload limit, the registration mode, the invites), loaded again
// whenever it may have changed elsewhere while the screen shows it:
//   - the open server says its settings changed ("server_updated");
//   - the window comes back to the front;
//   - the screen's own change ended (`again`), so that it shows what the
//     server kept.
// A screen shown again loads anew as it mounts. Each load has a ticket: a
// newer load makes the older ones stale, and a stale load applies nothing,
// so an older answer never lands over a newer one. The fields over these
// values are draft fields (common/draft.hpp): an untouched one follows each
// load, a touched one stays the user's.
//
//   const auto reload = use_settings_reload(state, [state, v](LoadTicket t) { return load(state, v, t); });
//   ... once a save ended: reload.again();

#include <cstdint>
#include <memory>
#include <utility>

#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/hooks.hpp"
#include "ui/reactive.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

// One load of a screen; `current()` until a newer one starts.
class LoadTicket {
 public:
  LoadTicket(std::shared_ptr<const std::uint64_t> latest, std::uint64_t mine)
      : latest_(std::move(latest)), mine_(mine) {}
  [[nodiscard]] bool current() const { return *latest_ == mine_; }

 private:
  std::shared_ptr<const std::uint64_t> latest_;
  std::uint64_t mine_;
};

class SettingsReload {
 public:
  SettingsReload() = default;
  SettingsReload(std::shared_ptr<std::uint64_t> latest, ui::Resource<bool> load)
      : latest_(std::move(latest)), load_(std::move(load)) {}
  // Loads again now. The running load goes stale at once: its answer may
  // already be on its way, and it is older than the change just made.
  void again() const {
    ++*latest_;
    load_.restart();
  }
  bool operator==(const SettingsReload&) const = default;

 private:
  std::shared_ptr<std::uint64_t> latest_;
  ui::Resource<bool> load_;
};

namespace detail {

// Why the open server's settings may have changed elsewhere, as one value
// that moves with each reason (a tracked read).
struct SettingsMoment {
  std::uint64_t server_updates = 0;  // "server_updated" pushes of the open server
  std::uint64_t window_returns = 0;  // the window came back to the front
  bool operator==(const SettingsMoment&) const = default;
};
[[nodiscard]] ui::Memo<SettingsMoment> use_settings_moments(const state::AppState& state);

template <class Task>
rt::Task<bool> finished(Task load) {
  co_await std::move(load);
  co_return true;
}

}  // namespace detail

// `load(LoadTicket)` gives the screen's load task, which writes the screen's
// values only while its ticket is current.
template <class F>
[[nodiscard]] SettingsReload use_settings_reload(const state::AppState& state, F load) {
  const auto moments = detail::use_settings_moments(state);
  const auto latest = ui::use_hook([] { return std::make_shared<std::uint64_t>(0); });
  const auto resource = ui::use_resource([moments, latest, load] {
    (void)moments.get();
    return detail::finished(load(LoadTicket(latest, ++*latest)));
  });
  return SettingsReload(latest, resource);
}

}  // namespace kestrune::components::settings
