#include "app/failed_saves.hpp"

#include <algorithm>
#include <string_view>

#include "app/servers_file.hpp"
#include "base/config_dir.hpp"
#include "identity/local.hpp"
#include "rt/channel.hpp"
#include "rt/combinators.hpp"
#include "settings/prefs_file.hpp"
#include "state/app_state.hpp"
#include "state/dm_file.hpp"
#include "state/transfer_history.hpp"
#include "state/voice_resume.hpp"
#include "tls/trust.hpp"

namespace kestrune::app {

namespace {

// How each file is written again. The write-behind files keep the record
// that failed parked, so a flush writes it (or a newer one); the others are
// written from the state, which holds what the file should say now: a change
// whose save failed and that the caller then dropped (a new DM keyring) is
// not written behind its back.
struct Retry {
  std::string_view file;
  void (*again)(const state::AppState&, servers_file::Writer&);
};

const Retry kRetries[] = {
    {settings::kPrefsFile.name,
     [](const state::AppState&, servers_file::Writer&) { (void)settings::flush_prefs(); }},
    {servers_file::kFile.name,
     [](const state::AppState&, servers_file::Writer& servers) { (void)servers.flush(); }},
    {state::voice_resume::kFile.name,
     [](const state::AppState&, servers_file::Writer&) { (void)state::voice_resume::flush(); }},
    {state::kDmLocalFile.name,
     [](const state::AppState& s, servers_file::Writer&) { (void)state::save_dm_local(s->dm.local.peek()); }},
    {state::transfers::kHistoryFile.name,
     [](const state::AppState& s, servers_file::Writer&) {
       state::transfers::save_history(s->transfers.rows.peek());
     }},
    {"identity.json",
     [](const state::AppState& s, servers_file::Writer&) {
       if (const auto& local = s->account.identity.peek()) identity::save(*local);
     }},
    {"known_servers.json",
     [](const state::AppState&, servers_file::Writer&) {
       auto registry = tls::registry();
       tls::save(*registry);
     }},
};

}  // namespace

void apply_save_change(std::vector<state::FailedSave>& failed, base::saves::Change change) {
  auto it = std::ranges::find(failed, change.file, &state::FailedSave::file);
  if (!change.sentence) {
    if (it != failed.end()) failed.erase(it);
  } else if (it != failed.end()) {
    it->sentence = std::move(*change.sentence);
  } else {
    failed.push_back({std::move(change.file), std::move(*change.sentence)});
  }
}

rt::Duration retry_delay(int retries) {
  rt::Duration delay = kFirstRetryDelay;
  for (int i = 0; i < retries && delay < kLongestRetryDelay; ++i) delay *= 2;
  return std::min(delay, kLongestRetryDelay);
}

void retry_failed_saves(const state::AppState& state, servers_file::Writer& servers) {
  for (const std::string& file : base::saves::failing_files())
    if (const auto* retry = std::ranges::find(kRetries, file, &Retry::file); retry != std::end(kRetries))
      retry->again(state, servers);
}

rt::Task<void> show_failed_saves(state::AppState state, servers_file::Writer& servers) {
  auto [tx, rx] = rt::unbounded<base::saves::Change>();
  // The writers report on their own threads; the sink only queues.
  base::saves::deliver_to(
      [tx = std::move(tx)](base::saves::Change change) { (void)tx.send(std::move(change)); });
  struct Detach {
    Detach() = default;
    Detach(const Detach&) = delete;
    Detach& operator=(const Detach&) = delete;
    ~Detach() { base::saves::deliver_to({}); }
  } detach;
  const auto apply = [&](base::saves::Change change) {
    state->desktop.failed_saves.update(
        [&](std::vector<state::FailedSave>& failed) { apply_save_change(failed, std::move(change)); });
  };
  // A retry is due at a time of its own: the changes coming meanwhile do not put it off.
  int retries = 0;
  std::optional<rt::Instant> due;
  for (;;) {
    // The list shown may have been closed; what fails is asked of the reports.
    if (base::saves::failing_files().empty()) {
      retries = 0;
      due.reset();
      auto change = co_await rx.recv();
      if (!change) co_return;
      apply(std::move(*change));
      continue;
    }
    if (!due) due = rt::clock()->now() + retry_delay(retries);
    auto first = co_await rt::select(rx.recv(), rt::sleep_until(*due));
    if (first.index() == 0) {
      auto& change = std::get<0>(first);
      if (!change) co_return;
      apply(std::move(*change));
      continue;
    }
    due.reset();
    ++retries;
    retry_failed_saves(state, servers);
  }
}

}  // namespace kestrune::app
