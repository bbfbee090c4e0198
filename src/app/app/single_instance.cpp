#include "app/single_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/socket_owner.hpp"
#include "base/env.hpp"
#include "base/file_write.hpp"
#include "base/unicode_text.hpp"
#include "rt/owned_thread.hpp"

namespace kestrune::app::single_instance {

namespace {

// The open lock files, kept for the life of the process (one in the program;
// tests guard several directories).
std::mutex LOCKS_MUTEX;
std::vector<int> LOCKS;

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Reads until the peer closes or kMaxLine bytes have come; nothing when the
// whole exchange takes longer than `limit`. One deadline for all reads, so a
// sender that trickles bytes cannot hold the listener.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit = kReadTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string bytes;
  char buf[kMaxLine];
  while (bytes.size() < kMaxLine) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, kMaxLine - bytes.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A socket shared by the thread that serves it and quit's stop. Shutting it
// down ends a wait in accept() or poll() at once; only the thread closes it,
// so the stop never reaches a descriptor that is gone or reused.
class SharedSocket {
 public:
  explicit SharedSocket(int fd) : fd_(fd) {}
  SharedSocket(const SharedSocket&) = delete;
  SharedSocket& operator=(const SharedSocket&) = delete;
  ~SharedSocket() { close(); }
  [[nodiscard]] int get() const { return fd_; }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  [[nodiscard]] bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  void close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  std::mutex mutex_;
  int fd_;
  bool stopped_ = false;
};

void listen_until_stopped(SharedSocket& listener, const rt::Sender<Wake>& wakes) {
  while (!listener.stopped()) serve_one(listener.get(), wakes);
  listener.close();
}

Result<void> start_listener(const std::filesystem::path& dir, rt::Sender<Wake> wakes) {
  auto bound = bind_listener();
  if (!bound) return fail("single instance: can't listen for other launches: " + bound.error().message());
  Fd listener(bound->fd);
  if (auto written = base::files::replace(dir / "instance.port", std::to_string(bound->port),
                                          base::files::Access::ordinary);
      !written)
    return fail("single instance: can't write port file: " + written.error().message());
  auto shared = std::make_shared<SharedSocket>(listener.release());
  // Without the thread the instance runs on without hand-overs.
  (void)rt::spawn_owned(
      "single-instance", [shared, wakes = std::move(wakes)] { listen_until_stopped(*shared, wakes); },
      [shared] { shared->stop(); });
  return {};
}

Sent hand_over(const std::filesystem::path& dir, const std::optional<std::string>& launch_arg) {
  auto text = base::files::read(dir / "instance.port");
  if (!text) return {Delivery::unreachable, "can't read instance.port: " + text.error().message()};
  auto port = parse_port(*text);
  if (!port) return {Delivery::unreachable, "instance.port holds no port"};
  return send_line(*port, hand_over_line(launch_arg));
}

// Connections being served, for the bound on them.
class ServedCount {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return count_ < kMaxServed; });
    ++count_;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t count_ = 0;
};
ServedCount SERVED;

void serve_connection(SharedSocket& conn, const rt::Sender<Wake>& wakes) {
  // Another user's process may reach a loopback port too: it is shut out
  // before a byte of its line is read.
  if (socket_owner::peer_is_same_user(conn.get())) {
    auto bytes = read_line(conn.get());
    conn.close();  // closed before the line is acted on
    if (bytes && !conn.stopped()) {
      if (auto w = classify(*bytes)) wakes.send(std::move(*w));
    }
  }
  conn.close();
  SERVED.leave();
}

enum class Lock { held, busy, failed };

Lock try_lock(int fd, int& error) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::held;
    if (errno == EINTR) continue;
    error = errno;
    return errno == EWOULDBLOCK ? Lock::busy : Lock::failed;
  }
}

}  // namespace

std::string hand_over_line(const std::optional<std::string>& launch_arg) {
  if (!launch_arg) return std::string(kShowLine);
  std::string_view link = *launch_arg;
  const auto first = link.find_first_not_of(" \t\r\n\f\v");
  const auto last = link.find_last_not_of(" \t\r\n\f\v");
  link = first == std::string_view::npos ? std::string_view{} : link.substr(first, last - first + 1);
  return std::string(kOpenPrefix) + std::string(link) + "\n";
}

std::optional<Wake> classify(std::string_view bytes) {
  if (bytes == kShowLine) return wake::Show{};
  if (bytes.size() < kOpenPrefix.size() + 1 || !bytes.starts_with(kOpenPrefix) || !bytes.ends_with('\n'))
    return std::nullopt;
  const auto link_text = bytes.substr(kOpenPrefix.size(), bytes.size() - kOpenPrefix.size() - 1);
  if (!base::unicode::is_utf8(link_text)) return std::nullopt;
  auto link = models::invite_link::parse(link_text);
  if (!link) return std::nullopt;
  return wake::Open{std::move(*link)};
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  text = text.substr(first, last - first + 1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

Result<Listener> bind_listener() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(errno_text(errno));
  sockaddr_in a = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 16) != 0)
    return fail(errno_text(errno));
  socklen_t len = sizeof a;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail(errno_text(errno));
  return Listener{fd.release(), ntohs(a.sin_port)};
}

bool serve_one(int listener_fd, const rt::Sender<Wake>& wakes) {
  SERVED.enter();
  Fd conn(::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0) {
    SERVED.leave();
    return false;
  }
  auto shared = std::make_shared<SharedSocket>(conn.release());
  if (!rt::spawn_owned(
          "single-instance", [shared, wakes] { serve_connection(*shared, wakes); },
          [shared] { shared->stop(); }))
    SERVED.leave();  // no thread: this sender is told its line was not taken
  return true;
}

Sent send_line(std::uint16_t port, std::string_view line) {
  auto unreachable = [](std::string reason) { return Sent{Delivery::unreachable, std::move(reason)}; };
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return unreachable(errno_text(errno));
  sockaddr_in a = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return unreachable(errno_text(errno));
    pollfd p{fd.get(), POLLOUT, 0};
    int ready = 0;
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    do {
      ready = ::poll(&p, 1, remaining_ms(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return unreachable(ready == 0 ? "connection timed out" : errno_text(errno));
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return unreachable(errno_text(err));
  }
  // A port file left by a crashed instance may now name somebody else's
  // listener: the line (which may carry an invite code) goes only to ours.
  if (!socket_owner::peer_is_same_user(fd.get())) return unreachable("the listener on that port is not ours");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return unreachable(errno_text(errno));
    sent += static_cast<std::size_t>(n);
  }
  // The socket stays open until the listener has read the line and closed:
  // a socket already closed here would show the listener no owner, and the
  // line would be refused as a stranger's. The listener closes only after
  // reading to our end, so its close says the line was taken.
  ::shutdown(fd.get(), SHUT_WR);
  if (!read_line(fd.get(), kTakenWait))
    return {Delivery::not_taken, "the running instance did not take the line"};
  return {Delivery::taken, {}};
}

Acquired acquire(const std::filesystem::path& dir, const std::optional<std::string>& launch_arg) {
  Acquired result;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    result.warnings.push_back("single instance: can't create " + dir.string() + ": " + ec.message());
    return result;
  }
  Fd fd(::open((dir / "instance.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    result.warnings.push_back("single instance: can't open lock file: " + errno_text(errno));
    return result;
  }

  int error = 0;
  Lock lock = try_lock(fd.get(), error);
  if (lock == Lock::busy && base::env::get("KESTRUNE_RESTARTED")) {
    // The updater's restart: the old process may still be on its way out.
    const auto deadline = std::chrono::steady_clock::now() + kRestartWait;
    while (lock == Lock::busy && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lock = try_lock(fd.get(), error);
    }
  }
  if (lock == Lock::failed) {
    result.warnings.push_back("single instance: can't lock: " + errno_text(error));
    return result;
  }
  if (lock == Lock::busy) {
    fd.reset();
    result.outcome = Outcome::handed_over;
    const Sent sent = hand_over(dir, launch_arg);
    result.hand_over_failed = sent.delivery == Delivery::unreachable;
    result.line_not_taken = sent.delivery == Delivery::not_taken;
    return result;
  }

  {
    std::lock_guard guard(LOCKS_MUTEX);
    LOCKS.push_back(fd.release());
  }
  auto [tx, rx] = rt::unbounded<Wake>();
  result.launches.emplace(std::move(rx));
  result.outcome = Outcome::first_instance;
  if (auto started = start_listener(dir, std::move(tx)); !started)
    result.warnings.push_back(started.error().message());
  return result;
}

}  // namespace kestrune::app::single_instance
