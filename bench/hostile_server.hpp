#pragma once
// What the hostile-server benchmarks share: a bare loopback socket server that
// answers each connection from a handler on its own thread (so the server
// itself holds next to nothing in the heap being measured), and a sampler of
// the process's heap in use.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace kestrune::bench {

// The heap in use (mallinfo2: arena and mmapped blocks), in MiB.
inline double heap_in_use_mib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads a request head ("...\r\n\r\n"); empty when the peer left first.
inline std::string read_head(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    head.append(buffer, static_cast<size_t>(n));
  }
  return head;
}

// Listens on 127.0.0.1 and runs `answer(fd)` for each connection.
class BareServer {
 public:
  explicit BareServer(std::function<void(int)> answer) : answer_(std::move(answer)) {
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
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  ~BareServer() {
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
        answer_(fd);
        ::close(fd);
      }).detach();
    }
  }

  std::function<void(int)> answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Answers an HTTP request with `bytes` of white space, with its length
// declared or chunked without one, streamed from one 64 KiB slice.
inline void answer_http_flood(int fd, std::uint64_t bytes, bool chunked, std::string_view content_type) {
  if (read_head(fd).empty()) return;
  const std::string head =
      chunked ? fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nTransfer-Encoding: chunked\r\n\r\n",
                            content_type)
              : fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n", content_type,
                            bytes);
  if (!send_all(fd, head)) return;
  const std::string slice(64 << 10, ' ');
  const std::string framed = fmt::format("{:x}\r\n{}\r\n", slice.size(), slice);
  for (std::uint64_t sent = 0; sent < bytes; sent += slice.size())
    if (!send_all(fd, chunked ? framed : slice)) return;
  if (chunked) send_all(fd, "0\r\n\r\n");
}

// Samples the heap every 200 µs from construction until `stop()`.
class HeapPeak {
 public:
  HeapPeak() : highest_(heap_in_use_mib()) {
    thread_ = std::thread([this] {
      while (running_) {
        highest_ = std::max(highest_.load(), heap_in_use_mib());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  HeapPeak(const HeapPeak&) = delete;
  HeapPeak& operator=(const HeapPeak&) = delete;
  ~HeapPeak() { stop(); }
  // The highest figure seen.
  double stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return highest_;
  }

 private:
  std::atomic<bool> running_ = true;
  std::atomic<double> highest_;
  std::thread thread_;
};

// The heap before, at the peak of and after one run, each taken after
// malloc_trim so freed blocks do not count.
struct HeapFigures {
  double before = 0, peak = 0, after = 0;
  void report(::benchmark::State& state) const {
    state.counters["heap_before_MiB"] = before;
    state.counters["heap_peak_MiB"] = peak;
    state.counters["heap_growth_MiB"] = peak - before;
    state.counters["heap_after_MiB"] = after;
  }
};

// Runs `work(sampler)`; the peak is what the sampler saw until `work` stopped
// it or returned.
template <class Work>
HeapFigures measure_heap(Work&& work) {
  HeapFigures figures;
  malloc_trim(0);
  figures.before = heap_in_use_mib();
  {
    HeapPeak sampler;
    work(sampler);
    figures.peak = sampler.stop();
  }
  malloc_trim(0);
  figures.after = heap_in_use_mib();
  return figures;
}

}  // namespace kestrune::bench
