// A hostile server answers a REST call with 384 MiB: once with its length
// declared, once chunked without one. Reports how the call ended and the
// client's heap in use (mallinfo2: arena and mmapped blocks) before, at the
// peak of and after the call. The answer is streamed from a 64 KiB slice by a
// bare socket server, so the server adds nothing to the figure.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "api/client.hpp"
#include "rt/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"

namespace {

using namespace kestrune;

constexpr std::uint64_t kAnswerBytes = 384ull << 20;

double heap_in_use_mib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Answers every request on 127.0.0.1 with kAnswerBytes of JSON white space.
class FloodServer {
 public:
  explicit FloodServer(bool chunked) : chunked_(chunked) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  [[nodiscard]] std::string address() const { return fmt::format("127.0.0.1:{}", port_); }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::thread([this, fd] {
        answer(fd);
        ::close(fd);
      }).detach();
    }
  }
  void answer(int fd) const {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = chunked_ ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                                      : fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                    "Content-Length: {}\r\n\r\n",
                                                    kAnswerBytes);
    if (!send_all(fd, head)) return;
    const std::string slice(64 << 10, ' ');
    const std::string framed = fmt::format("{:x}\r\n{}\r\n", slice.size(), slice);
    for (std::uint64_t sent = 0; sent < kAnswerBytes; sent += slice.size())
      if (!send_all(fd, chunked_ ? framed : slice)) return;
    if (chunked_) send_all(fd, "0\r\n\r\n");
  }

  bool chunked_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

void run_flood(benchmark::State& state, bool chunked) {
  testing::TempDir dir;
  testing::ScopedEnv config{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  rt::Runtime runtime{rt::RuntimeOptions{2, 1}};
  FloodServer server(chunked);
  tls::reload_registry();
  tls::registry()->plain_http.insert(server.address());
  const api::Api api{server.address(), std::string("token")};

  double before = 0, peak = 0, after = 0;
  bool refused = false;
  for (auto _ : state) {
    malloc_trim(0);
    before = heap_in_use_mib();
    std::atomic<bool> running = true;
    std::atomic<double> highest = before;
    std::thread sampler([&] {
      while (running) {
        highest = std::max(highest.load(), heap_in_use_mib());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    auto channels = rt::block_on_ui(api.list_channels());
    running = false;
    sampler.join();
    peak = highest;
    refused = !channels && channels.error().message() == "response body too large (more than 8 MiB)";
    if (!channels) state.SetLabel(channels.error().message());
    malloc_trim(0);
    after = heap_in_use_mib();
  }
  state.counters["heap_before_MiB"] = before;
  state.counters["heap_peak_MiB"] = peak;
  state.counters["heap_growth_MiB"] = peak - before;
  state.counters["heap_after_MiB"] = after;
  state.counters["refused"] = refused ? 1 : 0;
}

void BM_Answer384MiBDeclared(benchmark::State& state) { run_flood(state, false); }
void BM_Answer384MiBChunked(benchmark::State& state) { run_flood(state, true); }

BENCHMARK(BM_Answer384MiBDeclared)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Answer384MiBChunked)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
