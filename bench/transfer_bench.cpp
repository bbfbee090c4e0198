// Throughput of a file transfer over loopback, through the server's relay
// (fake server with TLS, both clients in this process) and over the direct
// path (ICE and QUIC between two peers of this process), each as a ratio of a plain
// TCP copy of the same bytes over loopback measured in the same run, and the
// process's peak resident memory after each size (the receiver writes through
// bounded queues, so the peak should not grow with the file). The direct path
// is also measured with a receiver that only takes the frames (no disk, no
// digest), which shows what the QUIC link itself carries.

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <thread>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine_control/transfer_engine.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "rt/session_thread.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_peer.hpp"
#include "tls/trust.hpp"
#include "transfer/disk.hpp"
#include "transfer/quic/peer.hpp"
#include "transfer/relay.hpp"
#include "transfer/stream.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void make_file(const fs::path& p, std::uint64_t size) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 gen(1);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t written = 0; written < size;) {
    for (auto& w : block) w = gen();
    auto n = std::min<std::uint64_t>(size - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

// Seconds for a plain TCP copy of `size` bytes over loopback.
double tcp_copy_seconds(std::uint64_t size) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(listener, 1);
  auto start = std::chrono::steady_clock::now();
  std::thread sender([&] {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    std::vector<char> buf(65536, 'x');
    for (std::uint64_t sent = 0; sent < size;) {
      auto n = ::send(s, buf.data(), std::min<std::uint64_t>(buf.size(), size - sent), 0);
      if (n <= 0) break;
      sent += static_cast<std::uint64_t>(n);
    }
    ::close(s);
  });
  int c = ::accept(listener, nullptr, nullptr);
  std::vector<char> buf(65536);
  for (std::uint64_t got = 0; got < size;) {
    auto n = ::recv(c, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  sender.join();
  ::close(c);
  ::close(listener);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Sends the file over the first link and receives it through the second.
rt::Task<bool> carry(transfer::proto::Link sending, transfer::proto::Link receiving, fs::path dir,
                     std::uint64_t size) {
  auto send_cancel = rt::oneshot<>();
  auto recv_cancel = rt::oneshot<>();
  auto limit = rt::watch<std::uint64_t>(0);
  transfer::proto::Reporter none;
  auto sent = rt::spawn(transfer::proto::send(sending, dir / "src.bin", size, 0, send_cancel.second,
                                              limit.first.subscribe(), none));
  auto received = rt::spawn(transfer::proto::receive(receiving, dir / "dst.part", size, 0, recv_cancel.second,
                                                     limit.first.subscribe(), none));
  auto a = co_await sent;
  auto b = co_await received;
  // Both ends at once, as two sessions would: each waits for the other's end.
  std::vector<rt::Task<void>> ends;
  ends.push_back(transfer::proto::finish(std::move(sending)));
  ends.push_back(transfer::proto::finish(std::move(receiving)));
  co_await rt::join_all(std::move(ends));
  co_return a.has_value() && b.has_value();
}

void report(benchmark::State& state, const char* path, std::uint64_t size, double seconds,
            double tcp_seconds) {
  const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
  state.counters[std::string(path) + "_MiBps"] = bytes / seconds / (1 << 20);
  state.counters["tcp_MiBps"] = bytes / tcp_seconds / (1 << 20);
  state.counters[std::string(path) + "_vs_tcp"] = tcp_seconds / seconds;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024;
}

void BM_RelayTransfer(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0)) << 20;
  testing::TempDir dir;
  testing::ScopedEnv env("KESTRUNE_CONFIG_DIR", dir.path().string());
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 4});
  testing::FakeServer::Options records_off;
  records_off.keep_records = false;  // a kept copy of every relayed frame would be the peak
  testing::FakeServer server(records_off);
  testing::TransferPeerServer peer(server, {});
  tls::reload_registry();
  (void)tls::pin_if_unknown(server.address(), server.fingerprint());
  make_file(dir / "src.bin", size);
  double relay_seconds = 0;
  double tcp_seconds = 0;
  for (auto _ : state) {
    tcp_seconds += tcp_copy_seconds(size);
    auto start = std::chrono::steady_clock::now();
    auto run = [&]() -> rt::Task<bool> {
      std::vector<rt::Task<Result<transfer::proto::Link>>> both;
      both.push_back(engine_control::transfers::connect_relay(server.address(), "a", "bench"));
      both.push_back(engine_control::transfers::connect_relay(server.address(), "b", "bench"));
      auto links = co_await rt::join_all(std::move(both));
      if (!links[0] || !links[1]) co_return false;
      co_return co_await carry(std::move(*links[0]), std::move(*links[1]), dir.path(), size);
    };
    if (!rt::block_on_ui(run())) state.SkipWithError("transfer failed");
    relay_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, "relay", size, relay_seconds, tcp_seconds);
}
BENCHMARK(BM_RelayTransfer)->Arg(64)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

enum class Side { sending, receiving, draining };

// Takes frames until the digest and answers it with a match, writing nothing.
rt::Task<bool> drain(transfer::proto::Link& link, rt::OneshotReceiver<>& cancel) {
  for (;;) {
    auto f = co_await transfer::proto::next_frame(link, cancel);
    if (!f) co_return false;
    if (f->empty() || static_cast<std::uint8_t>((*f)[0]) != transfer::proto::kDigest) continue;
    auto verdict = co_await transfer::proto::put(
        link.outbound, transfer::proto::frame(transfer::proto::kVerdict, std::string_view("\x01", 1)));
    co_return verdict.has_value();
  }
}

// Sends or receives the file over `link` as a session does, then ends the link.
rt::Task<void> link_side(Side side, transfer::proto::Link link, fs::path dir, std::uint64_t size,
                         rt::OneshotSender<bool> done) {
  auto cancel = rt::oneshot<>();
  auto limit = rt::watch<std::uint64_t>(0);
  transfer::proto::Reporter none;
  bool ok = false;
  if (side == Side::sending) {
    auto sent = co_await transfer::proto::send(link, dir / "src.bin", size, 0, cancel.second,
                                               limit.first.subscribe(), none);
    ok = sent.has_value();
  } else if (side == Side::draining) {
    ok = co_await drain(link, cancel.second);
  } else {
    auto received = co_await transfer::proto::receive(link, dir / "dst.part", size, 0, cancel.second,
                                                      limit.first.subscribe(), none);
    ok = received.has_value();
  }
  co_await transfer::proto::finish(std::move(link));
  done.send(ok);
}

// One side of a direct transfer on its own thread, as a session runs it:
// gather, trade descriptions with the other side, connect, then send or
// receive the file and wait for the other side's end.
rt::Task<void> direct_side(Side side, rt::OneshotSender<transfer::quic::Description> mine,
                           rt::OneshotReceiver<transfer::quic::Description> theirs, fs::path dir,
                           std::uint64_t size, rt::OneshotSender<bool> done) {
  auto peer = co_await transfer::quic::Peer::gather(std::nullopt, side == Side::sending);
  if (!peer) {
    done.send(false);
    co_return;
  }
  mine.send((*peer)->description());
  auto remote = co_await theirs.recv();
  if (!remote || !(*peer)->set_remote(*remote)) {
    done.send(false);
    co_return;
  }
  auto link = co_await transfer::quic::Peer::connect(std::move(*peer), 12s);
  if (!link) {
    done.send(false);
    co_return;
  }
  co_await link_side(side, std::move(*link), std::move(dir), size, std::move(done));
}

void direct_transfer(benchmark::State& state, Side receiving, const char* path) {
  const auto size = static_cast<std::uint64_t>(state.range(0)) << 20;
  testing::TempDir dir;
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 4});
  make_file(dir / "src.bin", size);
  double direct_seconds = 0;
  double tcp_seconds = 0;
  for (auto _ : state) {
    tcp_seconds += tcp_copy_seconds(size);
    auto start = std::chrono::steady_clock::now();
    auto [from_sender, to_receiver] = rt::oneshot<transfer::quic::Description>();
    auto [from_receiver, to_sender] = rt::oneshot<transfer::quic::Description>();
    auto [sent_tx, sent_rx] = rt::oneshot<bool>();
    auto [received_tx, received_rx] = rt::oneshot<bool>();
    bool ok = false;
    {
      // Each side on its own thread, as the program runs every transfer.
      rt::SessionThread sender(
          "bench-sender", direct_side(Side::sending, std::move(from_sender), std::move(to_sender), dir.path(),
                                      size, std::move(sent_tx)));
      rt::SessionThread receiver("bench-receiver",
                                 direct_side(receiving, std::move(from_receiver), std::move(to_receiver),
                                             dir.path(), size, std::move(received_tx)));
      auto both = [](rt::OneshotReceiver<bool> a, rt::OneshotReceiver<bool> b) -> rt::Task<bool> {
        auto x = co_await a.recv();
        auto y = co_await b.recv();
        co_return x.value_or(false) && y.value_or(false);
      };
      ok = rt::block_on_ui(both(std::move(sent_rx), std::move(received_rx)));
      sender.join();
      receiver.join();
    }
    if (!ok) state.SkipWithError("transfer failed");
    direct_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, path, size, direct_seconds, tcp_seconds);
}

void BM_DirectTransfer(benchmark::State& state) { direct_transfer(state, Side::receiving, "direct"); }
BENCHMARK(BM_DirectTransfer)->Arg(64)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

// The QUIC link alone: the same sender, a receiver that only takes the frames.
void BM_DirectLinkOnly(benchmark::State& state) { direct_transfer(state, Side::draining, "link"); }
BENCHMARK(BM_DirectLinkOnly)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

// The sessions' own cost: the same send and receive over an in-memory link, each on its own thread.
void BM_MemoryTransfer(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0)) << 20;
  testing::TempDir dir;
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 4});
  make_file(dir / "src.bin", size);
  double seconds = 0;
  double tcp_seconds = 0;
  for (auto _ : state) {
    tcp_seconds += tcp_copy_seconds(size);
    auto start = std::chrono::steady_clock::now();
    auto pair = transfer::proto::memory_pair(32);
    auto [sent_tx, sent_rx] = rt::oneshot<bool>();
    auto [received_tx, received_rx] = rt::oneshot<bool>();
    {
      rt::SessionThread sender("bench-sender", link_side(Side::sending, std::move(pair.first), dir.path(),
                                                         size, std::move(sent_tx)));
      rt::SessionThread receiver("bench-receiver", link_side(Side::receiving, std::move(pair.second),
                                                             dir.path(), size, std::move(received_tx)));
      sender.join();
      receiver.join();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, "memory", size, seconds, tcp_seconds);
}
BENCHMARK(BM_MemoryTransfer)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
