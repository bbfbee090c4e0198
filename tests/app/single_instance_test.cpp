// The single-instance guard: the hand-over line, the port file, the listener
// that admits only our own user's processes, the hand-over that speaks only
// to our own user's listener, and the lock with the updater's retry.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/launch_link.hpp"
#include "app/single_instance.hpp"
#include "app/socket_owner.hpp"
#include "base/file_write.hpp"
#include "rt/owned_thread.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

namespace si = kestrune::app::single_instance;
using kestrune::models::invite_link::JoinLink;
using kestrune::testing::connect_loopback;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// No conversion happens here, so tests give the values the parser should arrive at: a link ending
// in "ab12" is expected as "AB12".
si::Wake open_wake(std::string address, std::optional<std::string> code) {
  return si::wake::Open{JoinLink{std::move(address), std::move(code)}};
}

// Polls every 10 ms and gives up with nullopt at the limit, so a wake that does not come fails the
// caller's comparison instead of hanging the run.
std::optional<si::Wake> next_wake(kestrune::rt::Receiver<si::Wake>& rx,
                                  std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = rx.try_recv()) return w;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Writes bytes exactly as given, so tests can send lines that hand_over_line would not build. The
// ASSERTs return from this helper alone; the calling test runs on after a failure. MSG_NOSIGNAL
// matters because a listener that has already closed would otherwise end the test program with
// SIGPIPE. During the hold the connection stays open with nothing more sent.
void send_raw(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds hold = 0ms) {
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::this_thread::sleep_for(hold);
  ::close(fd);
}

// A listener serving connections on a thread of the test.
struct ListenerFixture {
  ListenerFixture() {
    auto bound = si::bind_listener();
    EXPECT_TRUE(bound) << bound.error().message();
    if (bound) listener = *bound;
    // The thread takes the descriptor and a sender by value, so it does not read the fixture's
    // members while the test uses them. It ends when serve_one returns false.
    thread = std::thread([fd = listener.fd, tx = channel.first] {
      while (si::serve_one(fd, tx)) {
      }
    });
  }
  ListenerFixture(const ListenerFixture&) = delete;
  ListenerFixture& operator=(const ListenerFixture&) = delete;
  // The order matters: shutdown wakes the blocked accept so that serve_one can return false, join
  // then waits for the loop to end, and only after that is the descriptor closed. Closing first
  // could let its number be reused while the thread still accepts on it.
  ~ListenerFixture() {
    ::shutdown(listener.fd, SHUT_RDWR);
    thread.join();
    ::close(listener.fd);
  }

  std::pair<kestrune::rt::Sender<si::Wake>, kestrune::rt::Receiver<si::Wake>> channel =
      kestrune::rt::unbounded<si::Wake>();
  // Bound to this object's own channel, which therefore has to be declared first. A copied fixture
  // would also share the descriptor.
  kestrune::rt::Receiver<si::Wake>& rx = channel.second;
  si::Listener listener;
  std::thread thread;
};

}  // namespace

TEST(SingleInstanceLine, ClassifiesOnlyExactLines) {
  // 1131 bytes with the newline last, so a cut at a smaller kMaxLine loses that newline and leaves
  // an unfinished line.
  const std::string long_link = "kestrune:open kestrune://join/" + std::string(1100, 'a') + "\n";
  const struct {
    std::string bytes;
    // nullopt means the bytes are ignored. A line counts when it ends in its one newline with no
    // carriage return, nothing follows, and any link in it parses; two good lines together are
    // refused as well.
    std::optional<si::Wake> wake;
  } cases[] = {
      {"kestrune:show\n", si::wake::Show{}},
      {"kestrune:show", std::nullopt},
      {"kestrune:show\r\n", std::nullopt},
      {"kestrune:show\nkestrune:show\n", std::nullopt},
      {"kestrune:open kestrune://join/10.0.0.5:8443/ab12\n", open_wake("10.0.0.5:8443", "AB12")},
      {"kestrune:open kestrune://join/host\n", open_wake("host", std::nullopt)},
      {"kestrune:open \n", std::nullopt},
      {"kestrune:open kestrune://join/host", std::nullopt},
      {"kestrune:open not a link\n", std::nullopt},
      {"kestrune:open kestrune://join/h\xff\n", std::nullopt},
      {long_link.substr(0, si::kMaxLine), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(si::classify(c.bytes), c.wake) << c.bytes;
}

// The line is built from a trimmed link, with its own newline put back at the end. The port text
// is read leniently around the number, with outer blanks and a single plus allowed, but strictly
// within it.
TEST(SingleInstanceLine, HandOverLineAndPortFile) {
  EXPECT_EQ(si::hand_over_line(std::nullopt), "kestrune:show\n");
  EXPECT_EQ(si::hand_over_line(" kestrune://join/host/AB \n"), "kestrune:open kestrune://join/host/AB\n");

  const struct {
    std::string text;
    // "0" gives a port of 0, not nullopt: an engaged result says the text was a number that fits
    // 16 bits, not that something can listen there. 65535 is the last that fits.
    std::optional<std::uint16_t> port;
  } ports[] = {
      {"4000", 4000},
      {"+4000", 4000},
      {" 4000 \n", 4000},
      {"65535", 65535},
      {"0", 0},
      {"++4000", std::nullopt},
      {"-1", std::nullopt},
      {"65536", std::nullopt},
      {"40a0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"4 000", std::nullopt},
  };
  for (const auto& p : ports) EXPECT_EQ(si::parse_port(p.text), p.port) << p.text;
}

// An argument that is not a link, or is one with invalid bytes, is passed over and the search goes
// on, so a broken link does not hide a good one after it.
TEST(SingleInstanceLine, LaunchArgumentIsTheFirstLink) {
  const char* two[] = {"kestrune", "--flag", "kestrune://join/first/AA", "kestrune://join/second"};
  EXPECT_EQ(kestrune::app::find_launch_argument(two), "kestrune://join/first/AA");
  const char* invalid[] = {"kestrune", "kestrune://join/h\xff", "kestrune://join/ok"};
  EXPECT_EQ(kestrune::app::find_launch_argument(invalid), "kestrune://join/ok");
  const char* none[] = {"kestrune", "hello"};
  EXPECT_EQ(kestrune::app::find_launch_argument(none), std::nullopt);
}

TEST(SingleInstanceListener, IgnoresMalformedSlowAndOversizedSenders) {
  ListenerFixture f;
  // Each bad sender is done before a good one follows, so the first wake
  // that arrives shows what the bad one caused.
  const struct {
    const char* what;
    std::string bytes;
    // In the last case the line itself is well formed and just the open connection is wrong. Were
    // it accepted, a Show would arrive ahead of "marker4" and the comparison would fail.
    std::chrono::milliseconds hold;
  } cases[] = {
      {"no newline", "kestrune:show", 0ms},
      {"carriage return", "kestrune:show\r\n", 0ms},
      {"longer than 1024 bytes", "kestrune:open kestrune://join/" + std::string(1200, 'a') + "\n", 0ms},
      {"held open past the time-out", "kestrune:show\n", 1300ms},
  };
  int marker = 0;
  for (const auto& c : cases) {
    send_raw(f.listener.port, c.bytes, c.hold);
    // Each round gets its own address, "marker1" to "marker4", so a wake left over from one round
    // cannot pass for the next one's.
    const std::string address = "marker" + std::to_string(++marker);
    ASSERT_TRUE(si::send_line(f.listener.port, "kestrune:open kestrune://join/" + address + "\n"));
    EXPECT_EQ(next_wake(f.rx), open_wake(address, std::nullopt)) << c.what;
  }
  // The same text as the first case plus its newline does arrive, so the earlier refusals came
  // from the form of the bytes.
  ASSERT_TRUE(si::send_line(f.listener.port, "kestrune:show\n"));
  EXPECT_EQ(next_wake(f.rx), si::Wake{si::wake::Show{}});
}

// Senders that connect and say nothing hold the listener up no longer: a
// link sent beside a dozen of them arrives at once.
TEST(SingleInstanceListener, IdleConnectionsDoNotHoldALinkBack) {
  ListenerFixture f;
  std::vector<int> idle;
  // These stay open until the end of the test; closing them sooner would release the listener and
  // prove nothing.
  for (int i = 0; i < 12; ++i) idle.push_back(connect_loopback(f.listener.port));
  const auto start = std::chrono::steady_clock::now();
  const auto sent = si::send_line(f.listener.port, "kestrune:open kestrune://join/busy.example/CODE1\n");
  EXPECT_TRUE(sent) << sent.reason;
  EXPECT_EQ(next_wake(f.rx, 500ms), open_wake("busy.example", "CODE1"));
  // The clock started before send_line, so the 900 ms bound covers the hand-over and the wake
  // together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "the idle senders' time-outs were waited for";
  for (int fd : idle) ::close(fd);
}

// A listener that never takes the line: the sender says so instead of
// reporting a hand-over that did not happen.
TEST(SingleInstanceListener, ALineNobodyTakesIsReportedAsNotTaken) {
  // The kernel completes connections for a listening socket even without accept, so the sender can
  // connect and write here. Success of those calls is therefore no proof that the line was taken.
  auto bound = si::bind_listener();  // listening, never accepting
  ASSERT_TRUE(bound);
  const auto sent = si::send_line(bound->port, "kestrune:open kestrune://join/host/CODE2\n");
  EXPECT_FALSE(sent);
  EXPECT_EQ(sent.delivery, si::Delivery::not_taken) << sent.reason;
  ::close(bound->fd);
}

TEST(SingleInstanceListener, ShutsOutAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ListenerFixture f;
  const pid_t child = ::fork();
  // The child leaves through _exit on every path. Returning would run the fixture's destructor,
  // which joins a thread that fork did not copy and shuts down the socket shared with the parent.
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    int fd = connect_loopback(f.listener.port);
    if (fd < 0) ::_exit(3);
    const std::string_view line = "kestrune:open kestrune://join/evil.example/AB\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    ::close(fd);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Status 0 shows that the child changed user and connected, so a missing wake is the listener's
  // doing; 2 and 3 mark a failed setup.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(si::send_line(f.listener.port, "kestrune:show\n"));
  // The child has finished by now, so its link, if admitted, would be expected ahead of this Show.
  EXPECT_EQ(next_wake(f.rx), si::Wake{si::wake::Show{}});
}

TEST(SingleInstanceListener, NeverHandsOverToAStrangersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Carries the port from the child, which must bind after changing user so that the listening
  // socket belongs to the other uid. The parent's read waits until that is done.
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    auto bound = si::bind_listener();
    if (!bound) ::_exit(3);
    ::write(ports[1], &bound->port, sizeof bound->port);
    for (;;) {
      int c = ::accept(bound->fd, nullptr, nullptr);
      char buf[64];
      // A connection that closes without sending is allowed, since the sender may connect before
      // it checks the owner. Received bytes end the child, which is what the parent looks for.
      if (c >= 0 && ::recv(c, buf, sizeof buf, 0) > 0) ::_exit(9);  // a line reached the stranger
      if (c >= 0) ::close(c);
    }
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  auto sent = si::send_line(port, "kestrune:open kestrune://join/host/SECRET\n");
  EXPECT_FALSE(sent);
  std::this_thread::sleep_for(200ms);
  int status = 0;
  // With WNOHANG, 0 means the child is still running and so received nothing; its pid would mean
  // it had exited. The pause before gives it time to do so.
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the stranger's listener got the line";
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
}

TEST(SingleInstanceOwner, ReadsTheUidOfTheMatchingSocket) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:0FA0 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
      "   1: 0100007F:C9B8 0100007F:0FA0 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
      "   2: 0100007F:0FA0 0100007F:C9B8 01 00000000:00000000 00:00000000 00000000  1000        0 3 1\n"
      "   3: 0200007F:1000 0100007F:0FA0 01 00000000:00000000 00:00000000 00000000  1002        0 4 1\n"
      "   4: 0100007F:C9B9 0100007F:0FA0 05 00000000:00000000 00:00000000 00000000     0        0 0 1\n"
      "   5: 0100007F:C9BA 0100007F:0FA0 01 00000000:00000000 00:00000000 00000000  1000        0 0 1\n";
  // The arguments are the local port, then the remote one. Both ends of a loopback connection have
  // a row, so swapping the ports picks row 2 and its uid 1000 instead of row 1 and 1001.
  EXPECT_EQ(kestrune::app::socket_owner::owner_in(table, 0xC9B8, 4000), 1001u);
  EXPECT_EQ(kestrune::app::socket_owner::owner_in(table, 4000, 0xC9B8), 1000u);
  // 4096 is hex 1000, so row 3 matches on both ports and is turned down for its local address.
  EXPECT_EQ(kestrune::app::socket_owner::owner_in(table, 4096, 4000), std::nullopt)
      << "127.0.0.2 is not ours";
  EXPECT_EQ(kestrune::app::socket_owner::owner_in(table, 1, 2), std::nullopt);
  EXPECT_EQ(kestrune::app::socket_owner::owner_in(table, 0xC9B9, 4000), std::nullopt)
      << "a closed socket's uid 0 is nobody's";
  // Rows 4 and 5 both have inode 0, so the inode cannot decide: row 4 is closing (state 05) with
  // uid 0, while row 5 is established and keeps a real uid.
  EXPECT_EQ(kestrune::app::socket_owner::owner_in(table, 0xC9BA, 4000), 1000u)
      << "a connection not yet accepted has no inode but its listener's uid";
}

TEST(SingleInstanceGuard, SecondLaunchHandsItsLinkToTheFirst) {
  TempDir dir;
  auto first = si::acquire(dir.path(), std::nullopt);
  ASSERT_EQ(first.outcome, si::Outcome::first_instance);
  EXPECT_TRUE(first.warnings.empty());
  auto& rx = first.launches;
  ASSERT_TRUE(rx);
  // Read right after acquire returns, without waiting: the port has to be in the file by then, or
  // a second launch could not find the listener.
  auto port_text = kestrune::base::files::read(dir / "instance.port");
  ASSERT_TRUE(port_text);
  EXPECT_TRUE(si::parse_port(*port_text));

  // The outer blanks go before sending, and the code arrives in upper case.
  auto second = si::acquire(dir.path(), " kestrune://join/10.0.0.5:8443/ab12 ");
  EXPECT_EQ(second.outcome, si::Outcome::handed_over);
  EXPECT_FALSE(second.hand_over_failed);
  EXPECT_FALSE(second.line_not_taken);
  EXPECT_EQ(next_wake(*rx), open_wake("10.0.0.5:8443", "AB12"));

  auto third = si::acquire(dir.path(), std::nullopt);
  EXPECT_EQ(third.outcome, si::Outcome::handed_over);
  EXPECT_EQ(next_wake(*rx), si::Wake{si::wake::Show{}});
}

namespace {
// Counts threads of the whole process, so listeners left by other tests would be included.
std::size_t running_named(std::string_view name) {
  auto names = kestrune::rt::running_thread_names();
  return static_cast<std::size_t>(std::ranges::count(names, name));
}
}  // namespace

// Quit's deadline is shorter than the wait for a line: the listener in
// accept() and a connection that owes its line both end on their stops.
TEST(SingleInstanceGuard, QuitStopsTheListenerAndTheConnectionsItServes) {
  // The earlier tests' listeners and connections go first, for the count below.
  ASSERT_TRUE(kestrune::rt::stop_all_threads(std::chrono::steady_clock::now() + 5s).empty());
  ASSERT_EQ(running_named("single-instance"), 0u);
  TempDir dir;
  auto first = si::acquire(dir.path(), std::nullopt);
  ASSERT_EQ(first.outcome, si::Outcome::first_instance);
  auto port_text = kestrune::base::files::read(dir / "instance.port");
  ASSERT_TRUE(port_text);
  const auto port = si::parse_port(*port_text);
  ASSERT_TRUE(port);

  ASSERT_EQ(running_named("single-instance"), 1u);
  const int idle = connect_loopback(*port);  // says nothing
  ASSERT_GE(idle, 0);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // A connection is served on a second thread of the same name, which starts a moment after the
  // connect; hence the wait for a count of 2.
  while (running_named("single-instance") < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(running_named("single-instance"), 2u) << "the connection was never served";

  // Half the read time-out is too short for the idle connection to run out by itself, so an empty
  // result means the stop ended it.
  const auto late = kestrune::rt::stop_all_threads(std::chrono::steady_clock::now() + si::kReadTimeout / 2);
  EXPECT_TRUE(late.empty());
  EXPECT_EQ(running_named("single-instance"), 0u);
  const int after = connect_loopback(*port);
  EXPECT_LT(after, 0) << "the port still takes connections";
  if (after >= 0) ::close(after);
  ::close(idle);
}

TEST(SingleInstanceGuard, HandOverFailsWithoutAUsablePortFile) {
  TempDir dir;
  int held = ::open((dir / "instance.lock").c_str(), O_WRONLY | O_CREAT, 0666);
  // A flock belongs to the open file, not to the process, so this descriptor shuts out acquire's
  // own open of the lock file even within one program.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The first instance has the lock but has not written its port yet.
  auto early = si::acquire(dir.path(), std::nullopt);
  // The outcome says just that another instance holds the lock. Whether the line got through is
  // told by the two flags: hand_over_failed when no listener could be reached, line_not_taken when
  // one was there but did not take it.
  EXPECT_EQ(early.outcome, si::Outcome::handed_over);
  EXPECT_TRUE(early.hand_over_failed);
  // A port nobody listens on.
  auto closed = si::bind_listener();
  ASSERT_TRUE(closed);
  // Binding and closing at once yields a port number that was free a moment ago, so connecting to
  // it is refused.
  const auto port = closed->port;
  ::close(closed->fd);
  ASSERT_TRUE(kestrune::base::files::replace(dir / "instance.port", std::to_string(port),
                                             kestrune::base::files::Access::ordinary));
  auto refused = si::acquire(dir.path(), "kestrune://join/host");
  EXPECT_TRUE(refused.hand_over_failed);
  EXPECT_FALSE(refused.line_not_taken);
  // A listener that is there but never takes the line.
  auto deaf = si::bind_listener();
  ASSERT_TRUE(deaf);
  ASSERT_TRUE(kestrune::base::files::replace(dir / "instance.port", std::to_string(deaf->port),
                                             kestrune::base::files::Access::ordinary));
  auto untaken = si::acquire(dir.path(), "kestrune://join/host");
  EXPECT_FALSE(untaken.hand_over_failed);
  EXPECT_TRUE(untaken.line_not_taken);
  ::close(deaf->fd);
  ::close(held);
}

TEST(SingleInstanceGuard, RestartWaitsForTheOldProcess) {
  TempDir dir;
  int held = ::open((dir / "instance.lock").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ScopedEnv restarted("KESTRUNE_RESTARTED", "");
  // Closing the one descriptor releases the lock, as the exit of the old process would.
  std::thread old_process([held] {
    std::this_thread::sleep_for(400ms);
    ::close(held);
  });
  const auto start = std::chrono::steady_clock::now();
  auto result = si::acquire(dir.path(), std::nullopt);
  old_process.join();
  EXPECT_EQ(result.outcome, si::Outcome::first_instance);
  // The clock starts after the thread does, so slightly less than its 400 ms may be measured; 350
  // allows for that and still shows that acquire waited.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
  EXPECT_TRUE(result.launches);
}

TEST(SingleInstanceGuard, UnguardedWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  // A regular file stands where a parent folder is needed, which fails for root too, unlike a
  // folder without write permission.
  auto result = si::acquire(dir / "file" / "config", std::nullopt);
  EXPECT_EQ(result.outcome, si::Outcome::unguarded);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_TRUE(result.warnings[0].starts_with("single instance: can't create ")) << result.warnings[0];
}
