// A hostile server answers a REST call with 384 MiB: once with its length
// declared, once chunked without one. Reports how the call ended and the
// client's heap in use (mallinfo2: arena and mmapped blocks) before, at the
// peak of and after the call. The answer is streamed from a 64 KiB slice by a
// bare socket server, so the server adds nothing to the figure.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "api/client.hpp"
#include "hostile_server.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"

namespace {

using namespace kestrune;

constexpr std::uint64_t kAnswerBytes = 384ull << 20;

void run_flood(benchmark::State& state, bool chunked) {
  testing::TempDir dir;
  testing::ScopedEnv config{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  rt::Runtime runtime{rt::RuntimeOptions{2, 1}};
  bench::BareServer server(
      [chunked](int fd) { bench::answer_http_flood(fd, kAnswerBytes, chunked, "application/json"); });
  tls::reload_registry();
  tls::registry()->plain_http.insert(server.address());
  const api::Api api{server.address(), std::string("token")};

  bench::HeapFigures f;
  bool refused = false;
  for (auto _ : state) {
    f = bench::measure_heap([&](bench::HeapPeak&) {
      auto channels = rt::block_on_ui(api.list_channels());
      refused = !channels && channels.error().message() == "response body too large (more than 8 MiB)";
      if (!channels) state.SetLabel(channels.error().message());
    });
  }
  f.report(state);
  state.counters["refused"] = refused ? 1 : 0;
}

void BM_Answer384MiBDeclared(benchmark::State& state) { run_flood(state, false); }
void BM_Answer384MiBChunked(benchmark::State& state) { run_flood(state, true); }

BENCHMARK(BM_Answer384MiBDeclared)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Answer384MiBChunked)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
