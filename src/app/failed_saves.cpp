#include "app/failed_saves.hpp"

#include <algorithm>

#include "rt/channel.hpp"
#include "state/app_state.hpp"

namespace kestrune::app {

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

rt::Task<void> show_failed_saves(state::AppState state) {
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
  while (auto change = co_await rx.recv())
    state->desktop.failed_saves.update(
        [&](std::vector<state::FailedSave>& failed) { apply_save_change(failed, std::move(*change)); });
}

}  // namespace kestrune::app
