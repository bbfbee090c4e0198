// The transfers panel while a transfer runs: one progress update of the
// active row (what the update drain applies several times a second) with the
// history at its cap of 200 rows shown below it, on the headless DOM: the
// C++ time from the update to the page's edits, and the number of edits.
// Goal: at most 10 edits and 1 ms per update.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "components/transfers/transfers.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace ui = kestrune::ui;
using kestrune::transfer::Direction;
using kestrune::transfer::State;
using kestrune::transfer::Status;
using kestrune::transfer::Transfer;

namespace {

constexpr int kHistory = 200;

Transfer make_row(int i, Status status) {
  Transfer t;
  t.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  t.direction = i % 2 == 0 ? Direction::Send : Direction::Receive;
  t.server = "chat.example:8443";
  t.peer_id = "u-" + std::to_string(i % 7);
  t.peer_name = "member " + std::to_string(i % 7);
  t.file_name = "holiday photos " + std::to_string(i) + ".zip";
  t.size = 50'000'000 + static_cast<std::uint64_t>(i) * 1000;
  t.bytes = status.state == State::Done ? t.size : t.size / 3;
  t.path = "/home/me/Downloads/" + t.file_name;
  t.status = std::move(status);
  t.started = 1'700'000'000 + static_cast<std::uint64_t>(i);
  t.finished = t.started + 60;
  return t;
}

void ProgressUpdateWithFullHistory(benchmark::State& state) {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  kestrune::rt::Runtime runtime(kestrune::rt::RuntimeOptions{1, 1});
  ui::HeadlessDom dom;
  auto s = kestrune::state::AppState::create(false);
  const auto attached_engines = kestrune::testing::own_engines(s);
  std::vector<Transfer> rows;
  Transfer active = make_row(-1, Status::of(State::Active));
  active.bytes = 0;
  active.speed = 4'000'000;
  active.relayed = true;
  rows.push_back(active);
  for (int i = 0; i < kHistory; ++i)
    rows.push_back(make_row(i, i % 5 == 0 ? Status::failed("Connection lost") : Status::of(State::Done)));
  s->transfers.rows.set(rows);
  s->transfers.panel_open.set(true);
  dom.mount(ui::component(kestrune::components::transfers::TransfersPanel, s));
  dom.settle();
  if (dom.find_all(ui::by_class("transfer-row")).size() != static_cast<std::size_t>(kHistory + 1)) {
    state.SkipWithError("the panel does not show every row");
    return;
  }
  std::uint64_t bytes = 0;
  std::size_t edits = 0;
  for (auto _ : state) {
    bytes = (bytes + 400'000) % active.size;
    dom.reset_edit_count();
    s->transfers.rows.update([&](std::vector<Transfer>& list) {
      list.front().bytes = bytes;
      list.front().speed = 4'000'000.0 + static_cast<double>(bytes % 1000);
    });
    dom.settle();
    edits = std::max(edits, dom.edit_count());
  }
  state.counters["edits"] = static_cast<double>(edits);
}

}  // namespace

BENCHMARK(ProgressUpdateWithFullHistory)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
