// Costs of the async runtime: a hop through the UI executor (post, then
// resume on the main thread), a hop from the worker pool back to the main
// thread, and spawning then cancelling 10,000 tasks.

#include <benchmark/benchmark.h>

#include <vector>

#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"

namespace {

using namespace kestrune;

rt::Runtime& runtime() {
  static rt::Runtime* instance = new rt::Runtime();
  return *instance;
}

// One iteration: the task posts itself to the UI executor and is resumed by
// the GLib main context.
void BM_UiExecutorHop(benchmark::State& state) {
  runtime();
  auto hops = [](benchmark::State& s) -> rt::Task<void> {
    for (auto _ : s) co_await rt::yield_now();
  };
  rt::block_on_ui(hops(state));
}
BENCHMARK(BM_UiExecutorHop);

// One iteration: a worker thread sends on a queue, the UI task awaiting it
// resumes on the main thread, and answers back.
void BM_WorkerToUiHop(benchmark::State& state) {
  auto& rt = runtime();
  auto [to_ui, ui_inbox] = rt::unbounded<int>();
  auto [to_worker, worker_inbox] = rt::unbounded<int>();
  auto echo = [](rt::Receiver<int> in, rt::Sender<int> out) -> rt::Task<void> {
    while (auto v = co_await in.recv()) out.send(*v);
  };
  auto worker = rt::spawn(rt.workers(), echo(std::move(worker_inbox), to_ui));
  auto ping = [](benchmark::State& s, rt::Sender<int> out, rt::Receiver<int>& in) -> rt::Task<void> {
    for (auto _ : s) {
      out.send(1);
      co_await in.recv();
    }
  };
  rt::block_on_ui(ping(state, std::move(to_worker), ui_inbox));
}
BENCHMARK(BM_WorkerToUiHop)->UseRealTime();

rt::Task<void> wait_on(rt::Receiver<int>& rx) { co_await rx.recv(); }

// One iteration: 10,000 UI tasks spawned, each started and parked on a
// queue, then all cancelled by dropping their handles.
void BM_SpawnAndCancel10k(benchmark::State& state) {
  auto& rt = runtime();
  auto [tx, rx] = rt::unbounded<int>();
  std::vector<rt::JoinHandle<void>> handles;
  handles.reserve(10'000);
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) handles.push_back(rt::spawn(rt.ui(), wait_on(rx)));
    rt::run_until_idle();
    handles.clear();
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_SpawnAndCancel10k)->Unit(benchmark::kMillisecond);

// The same on the worker pool, cancelled from the main thread.
void BM_SpawnAndCancel10kOnWorkers(benchmark::State& state) {
  auto& rt = runtime();
  auto [tx, rx] = rt::unbounded<int>();
  std::vector<rt::JoinHandle<void>> handles;
  handles.reserve(10'000);
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) handles.push_back(rt::spawn(rt.workers(), wait_on(rx)));
    for (auto& h : handles) h.cancel();
    for (auto& h : handles)
      while (!h.ended()) {
      }
    handles.clear();
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_SpawnAndCancel10kOnWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
