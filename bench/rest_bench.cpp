// Sequential small GETs to the fake server over HTTPS: one pooled client for
// the whole loop against a fresh client (and so a fresh handshake) per request.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/client.hpp"
#include "net/http_await.hpp"
#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"

namespace kestrune {
namespace {

constexpr int kRequests = 1000;

struct Setup {
  testing::TempDir dir;
  testing::ScopedEnv config{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  rt::Runtime runtime{rt::RuntimeOptions{2, 1}};
  testing::FakeServer server;
  Setup() {
    tls::reload_registry();
    (void)tls::pin_if_unknown(server.address(), server.certificate().fingerprint());
    server.route("GET", "/api/v1/ping", testing::Reply::json("{}"));
  }
};

// Sends kRequests GETs one after the other; the number of connections opened.
rt::Task<long> loop(std::string address, bool pooled) {
  long connections = 0;
  const tls::Trust trust = tls::Pinned{*tls::pinned_fingerprint(address)};
  for (int i = 0; i < kRequests; ++i) {
    net::HttpRequest request;
    request.url = tls::base_url(address) + "/api/v1/ping";
    const net::HttpClient client = pooled ? tls::http_client(address) : tls::build_client(address, trust);
    auto answer = co_await net::send(client, std::move(request));
    if (!answer) std::abort();
    connections += answer->new_connections();
    (void)co_await net::read_all(*answer, 1 << 20);
  }
  co_return connections;
}

void run_loop(benchmark::State& state, bool pooled) {
  Setup setup;
  long handshakes = 0;
  for (auto _ : state) handshakes = rt::block_on_ui(loop(setup.server.address(), pooled));
  state.SetItemsProcessed(state.iterations() * kRequests);
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRequests), benchmark::Counter::kIsRate);
  state.counters["tls_handshakes_per_loop"] = static_cast<double>(handshakes);
}

void BM_PooledClient(benchmark::State& state) { run_loop(state, true); }
void BM_FreshClientPerRequest(benchmark::State& state) { run_loop(state, false); }

// Both loops back to back: how many times longer a fresh client per request takes.
void BM_FreshOverPooledRatio(benchmark::State& state) {
  Setup setup;
  double ratio = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    (void)rt::block_on_ui(loop(setup.server.address(), true));
    const auto pooled_done = Clock::now();
    (void)rt::block_on_ui(loop(setup.server.address(), false));
    const std::chrono::duration<double> pooled = pooled_done - start, fresh = Clock::now() - pooled_done;
    ratio = fresh.count() / pooled.count();
  }
  state.counters["fresh_time_over_pooled_time"] = ratio;
}

BENCHMARK(BM_PooledClient)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FreshClientPerRequest)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FreshOverPooledRatio)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kestrune

BENCHMARK_MAIN();
