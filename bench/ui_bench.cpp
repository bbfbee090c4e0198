// A 10,000-row keyed list on the headless DOM: the first full render, one
// changed row and one appended row. Reports edits per change and the time of
// a change as a share of the first render, and the time of the text sent to
// the web view for a batch of new rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/edits.hpp"
#include "ui/headless.hpp"
#include "ui/html.hpp"

namespace ui = kestrune::ui;
using namespace ui::html;

namespace {

constexpr int kRows = 10'000;

struct Item {
  int id;
  std::string label;
  bool operator==(const Item&) const = default;
};

struct RowProps {
  Item item;
  bool operator==(const RowProps&) const = default;
};

ui::Element Row(const RowProps& p) {
  return li({cls("row"), attr("data-id", std::to_string(p.item.id))},
            span({cls("id")}, std::to_string(p.item.id)), span({cls("label")}, p.item.label));
}

ui::Signal<std::vector<Item>>* g_items = nullptr;

ui::Element Table() {
  std::vector<ui::Element> rows;
  const auto& items = g_items->read();
  rows.reserve(items.size());
  for (const Item& it : items)
    rows.push_back(ui::component(Row, RowProps{it}).with_key(std::to_string(it.id)));
  return ul({cls("rows")}, std::move(rows));
}

std::vector<Item> make_items(int n) {
  std::vector<Item> items;
  items.reserve(n);
  for (int i = 0; i < n; ++i) items.push_back({i, "row " + std::to_string(i)});
  return items;
}

double seconds(auto f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void FirstRender(benchmark::State& state) {
  for (auto _ : state) {
    ui::HeadlessDom dom;
    auto items = ui::create_signal(make_items(kRows));
    g_items = &items;
    dom.mount(ui::component(Table));
    state.counters["edits"] = static_cast<double>(dom.edit_count());
  }
}

// mode 0: change one row's label; mode 1: append one row.
void Change(benchmark::State& state) {
  const bool append = state.range(0) == 1;
  ui::HeadlessDom dom;
  auto items = ui::create_signal(make_items(kRows));
  g_items = &items;
  const double first = seconds([&] { dom.mount(ui::component(Table)); });
  std::size_t edits = 0, renders = 0, changes = 0;
  double spent = 0;
  int n = 0;
  for (auto _ : state) {
    ++n;
    if (append)
      items.write()->push_back({kRows + n, "new row"});
    else
      (*items.write())[kRows / 2].label = "changed " + std::to_string(n);
    dom.reset_edit_count();
    const std::size_t renders_before = dom.renderer().stats().renders;
    spent += seconds([&] { dom.settle(); });
    edits += dom.edit_count();
    renders += dom.renderer().stats().renders - renders_before;
    ++changes;
  }
  state.counters["edits_per_change"] = static_cast<double>(edits) / static_cast<double>(changes);
  // The list itself renders once; rows whose props are equal must not render.
  state.counters["renders_per_change"] = static_cast<double>(renders) / static_cast<double>(changes);
  state.counters["time_vs_first_render"] = spent / static_cast<double>(changes) / first;
}

// The text the web view is sent for the first render's batch (a new subtree
// of every row, as a channel's rows are): once per channel switch.
void EditsToJson(benchmark::State& state) {
  ui::HeadlessDom dom;
  auto items = ui::create_signal(make_items(static_cast<int>(state.range(0))));
  g_items = &items;
  dom.mount(ui::component(Table));
  const ui::EditBatch batch = dom.last_batch();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = ui::edits_to_json(batch);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(FirstRender)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(EditsToJson)->Arg(200)->Arg(kRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(Change)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
