// Hostile servers that stream without end, seen from the client's heap:
//  - a websocket server pushing 512 messages of 1 MiB to a consumer that is
//    busy for 3 s before it reads (the socket must stop reading ahead);
//  - a websocket server announcing one 384 MiB message (refused as it comes);
//  - a media answer of 384 MiB, with its length declared and chunked.
// Each reports the heap in use before, at the peak of and after the run. The
// servers stream from one preallocated slice, so they add nothing to it.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "api/media_proxy.hpp"
#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "hostile_server.hpp"
#include "net/websocket.hpp"
#include "rt/runtime.hpp"
#include "session/ws_socket.hpp"
#include "support/temp_dir.hpp"
#include "tls/trust.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

constexpr std::uint64_t kFloodMessages = 512;
constexpr std::uint64_t kMessageBytes = 1 << 20;
constexpr std::uint64_t kHugeBytes = 384ull << 20;

// The Sec-WebSocket-Accept answer to the request's key.
std::string accept_key(const std::string& head) {
  std::string key;
  std::size_t at = 0;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    at = end == std::string::npos ? head.size() : end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || base::ascii::lower(line.substr(0, colon)) != "sec-websocket-key")
      continue;
    key = line.substr(colon + 1);
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
  }
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  return base::base64::encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// A binary frame header (unmasked, as a server sends) for `bytes` of payload.
std::string frame_header(std::uint64_t bytes) {
  std::string h = "\x82\x7f";
  for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<char>((bytes >> shift) & 0xff));
  return h;
}

// Upgrades the connection, then sends `messages` messages of `bytes` each.
void answer_ws_flood(int fd, std::uint64_t messages, std::uint64_t bytes) {
  const std::string head = bench::read_head(fd);
  if (head.empty()) return;
  if (!bench::send_all(fd,
                       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " +
                           accept_key(head) + "\r\n\r\n"))
    return;
  const std::string slice(64 << 10, 'x');
  for (std::uint64_t m = 0; m < messages; ++m) {
    if (!bench::send_all(fd, frame_header(bytes))) return;
    for (std::uint64_t sent = 0; sent < bytes; sent += slice.size())
      if (!bench::send_all(
              fd, std::string_view(slice).substr(0, std::min<std::uint64_t>(slice.size(), bytes - sent))))
        return;
  }
}

struct Plain {
  testing::TempDir dir;
  testing::ScopedEnv config{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  rt::Runtime runtime{rt::RuntimeOptions{2, 1}};
  void trust(const std::string& address) {
    tls::reload_registry();
    tls::registry()->plain_http.insert(address);
  }
};

std::expected<session::Socket, session::OpenError> open_ws(const std::string& address) {
  auto request = net::make_ws_request("ws://" + address + "/ws").value();
  return rt::block_on_ui(session::open(std::move(request), tls::ws_connector(address)));
}

// The socket's next frame, waited for on the UI thread; none once it ended.
std::optional<net::Frame> next_frame(session::Socket& socket) {
  return rt::block_on_ui(
      [](session::Socket& s) -> rt::Task<std::optional<net::Frame>> { co_return co_await s.next(); }(socket));
}

void BM_WsFloodBusyConsumer(benchmark::State& state) {
  Plain plain;
  bench::BareServer server([](int fd) { answer_ws_flood(fd, kFloodMessages, kMessageBytes); });
  plain.trust(server.address());
  bench::HeapFigures f;
  std::uint64_t received = 0, intact = 0;
  for (auto _ : state) {
    f = bench::measure_heap([&](bench::HeapPeak& sampler) {
      auto socket = open_ws(server.address());
      if (!socket) return state.SkipWithError(socket.error().text.c_str());
      std::this_thread::sleep_for(3s);  // busy elsewhere; the server keeps pushing
      sampler.stop();
      while (auto frame = next_frame(*socket)) {
        ++received;
        intact += frame->data == std::string(kMessageBytes, 'x');
        if (received == kFloodMessages) break;
      }
    });
  }
  f.report(state);
  state.counters["messages_received"] = static_cast<double>(received);
  state.counters["messages_intact"] = static_cast<double>(intact);
}

void BM_WsOneHugeMessage(benchmark::State& state) {
  Plain plain;
  bench::BareServer server([](int fd) { answer_ws_flood(fd, 1, kHugeBytes); });
  plain.trust(server.address());
  bench::HeapFigures f;
  bool ended = false;
  for (auto _ : state) {
    f = bench::measure_heap([&](bench::HeapPeak&) {
      auto socket = open_ws(server.address());
      if (!socket) return state.SkipWithError(socket.error().text.c_str());
      ended = !next_frame(*socket);
    });
  }
  f.report(state);
  state.counters["connection_ended"] = ended ? 1 : 0;
}

void run_media(benchmark::State& state, bool chunked) {
  Plain plain;
  bench::BareServer server(
      [chunked](int fd) { bench::answer_http_flood(fd, kHugeBytes, chunked, "image/png"); });
  plain.trust(server.address());
  bench::HeapFigures f;
  std::uint16_t status = 0;
  for (auto _ : state) {
    f = bench::measure_heap([&](bench::HeapPeak&) {
      std::promise<base::scheme::Response> answer;
      auto future = answer.get_future();
      api::media_proxy::handle(
          base::scheme::Request{
              "GET", api::media_proxy::media_url(server.address(), "/api/v1/files/f"), {}, {}},
          base::scheme::Responder([&answer](base::scheme::Response r) { answer.set_value(std::move(r)); }));
      status = future.get().status;
    });
  }
  f.report(state);
  state.counters["status"] = status;
}

void BM_Media384MiBDeclared(benchmark::State& state) { run_media(state, false); }
void BM_Media384MiBChunked(benchmark::State& state) { run_media(state, true); }

BENCHMARK(BM_WsFloodBusyConsumer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WsOneHugeMessage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Media384MiBDeclared)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Media384MiBChunked)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
