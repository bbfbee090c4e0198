// KWin screencast streams against the fake KWin: the node handed back with
// the pointer mode asked for, each way KWin can refuse or stay silent, and
// how a running stream ends, by its owner or by KWin.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kwin_fixture.hpp"
#include "rt/owned_thread.hpp"
#include "screenshare/kwin.hpp"

namespace kwin = kestrune::screenshare::kwin;
using kestrune::ErrorKind;
using kestrune::testing::FakeKwin;
using kestrune::testing::KwinDesktop;
using kestrune::testing::ScopedEnv;
using namespace std::chrono_literals;

namespace {

const FakeKwin::Output kLeft{.name = "DP-1", .description = "Left"};
const FakeKwin::Output kRight{.name = "DP-2", .description = "Right"};

// Reads each thread's kernel name from /proc. Linux keeps at most 15 characters of it, and
// "kwin-screencast" is exactly 15, so a longer name would never match here. A thread that exits
// between the directory step and the read yields an empty string and is not counted.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    count += comm == name;
  }
  return count;
}

}  // namespace

class KwinStream : public KwinDesktop {};

TEST_F(KwinStream, AnOutputStreamHandsBackItsNodeAndEndsWhenTheOwnerLetsGo) {
  // The node id 77 differs from the 42 seen when no node is set, so a fixed or default id could
  // not pass.
  start({.outputs = {kLeft, kRight}, .node = 77});
  auto stream = kwin::start_stream(kwin::Target::output("DP-2"), true);
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(stream->node_id, 77u);
  ASSERT_EQ(kwin->requests().size(), 1u);
  EXPECT_EQ(kwin->requests()[0].output, "DP-2");
  // The second argument of start_stream picks the mode: true must arrive as 2 here, false as 1 in
  // the window test.
  EXPECT_EQ(kwin->requests()[0].pointer, 2u);  // embedded
  // The stream lives on its own connection until the stop descriptor closes.
  std::this_thread::sleep_for(100ms);
  // Checked after the pause, so a stream that ended by itself shortly after starting would show up
  // as 0 clients.
  EXPECT_EQ(kwin->clients(), 1);
  EXPECT_EQ(threads_named("kwin-screencast"), 1);
  EXPECT_FALSE(kwin->requests()[0].ended);
  // Closing the stop descriptor is the owner's only action. The stream's thread reacts in its own
  // time, so the checks below wait instead of reading the state at once.
  stream->stop.reset();
  EXPECT_TRUE(kwin->wait_for_end(0));
  EXPECT_TRUE(kwin->wait_for_clients(0));
}

TEST_F(KwinStream, AWindowStreamWithoutThePointer) {
  start({.windows = {{.uuid = "{5f1c}", .title = "Editor"}}});
  auto stream = kwin::start_stream(kwin::Target::window("{5f1c}"), false);
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(stream->node_id, 42u);
  ASSERT_EQ(kwin->requests().size(), 1u);
  EXPECT_EQ(kwin->requests()[0].window, "{5f1c}");
  EXPECT_EQ(kwin->requests()[0].pointer, 1u);  // hidden
  stream->stop.reset();
  EXPECT_TRUE(kwin->wait_for_end(0));
}

TEST_F(KwinStream, Refusals) {
  struct Case {
    const char* name;
    FakeKwin::Options options;
    kwin::Target target;
    std::string error;
  };
  // Every expected text is the same prefix followed by the reason, whether KWin sent the reason
  // ("Could not find window") or the client found it itself, as with an output name that is not
  // offered.
  const Case cases[] = {
      {"KWin fails it",
       {.answer = FakeKwin::Answer::failed, .failure = "Could not find window"},
       kwin::Target::window("{closed}"),
       "KWin refused the screencast: Could not find window"},
      {"KWin closes it first",
       {.answer = FakeKwin::Answer::closed},
       kwin::Target::window("{closed}"),
       "KWin refused the screencast: closed before it started"},
      {"the output was unplugged",
       {.outputs = {kLeft}},
       kwin::Target::output("HDMI-9"),
       "KWin refused the screencast: monitor HDMI-9 is gone"},
      {"no screencast protocol",
       {.outputs = {kLeft}, .screencast = false},
       kwin::Target::output("DP-1"),
       "KWin refused the screencast: zkde_screencast_unstable_v1 not offered"},
      {"PipeWire's any-node id",
       {.outputs = {kLeft}, .node = 0xffffffff},
       kwin::Target::output("DP-1"),
       "KWin refused the screencast: KWin named no PipeWire node"},
  };
  for (const Case& c : cases) {
    // A new fake for each case starts its connection count afresh, so the expected count of 1
    // means one attempt with no retry.
    start(c.options);
    auto stream = kwin::start_stream(c.target, true);
    ASSERT_FALSE(stream) << c.name;
    EXPECT_EQ(stream.error().message(), c.error) << c.name;
    // A refused start must give up its connection as well, although the caller received no stop
    // descriptor to close.
    EXPECT_TRUE(kwin->wait_for_clients(0)) << c.name;
    EXPECT_EQ(kwin->connections(), 1) << c.name;
  }
}

// No fake is started, so kwin stays null and TearDown skips its wait. The error is the session's
// own connect message behind the stream prefix.
TEST_F(KwinStream, NoCompositor) {
  ScopedEnv unset("WAYLAND_DISPLAY", std::nullopt);
  auto stream = kwin::start_stream(kwin::Target::output("DP-1"), true);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message(),
            "KWin refused the screencast: cannot connect to Wayland: WAYLAND_DISPLAY is not set");
}

TEST_F(KwinStream, ASilentKWinIsGivenUpOnAfterFiveSeconds) {
  start({.outputs = {kLeft}, .answer = FakeKwin::Answer::silence});
  const auto started = std::chrono::steady_clock::now();
  auto stream = kwin::start_stream(kwin::Target::output("DP-1"), true);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind(), ErrorKind::timed_out);
  EXPECT_EQ(stream.error().message(),
            "KWin refused the screencast: no answer from the compositor within 5 s");
  // The upper bound leaves 4 s for a slow machine but is still below 10 s, so two full waits in a
  // row would fail.
  EXPECT_GE(waited, 5s);
  EXPECT_LT(waited, 9s);
  // The request did reach KWin, so the time ran out waiting for the reply and not while
  // connecting.
  EXPECT_EQ(kwin->requests().size(), 1u);
}

TEST_F(KwinStream, KWinEndingARunningStream) {
  start({.outputs = {kLeft}});
  auto stream = kwin::start_stream(kwin::Target::output("DP-1"), true);
  ASSERT_TRUE(stream) << stream.error().message();
  // KWin ends the stream from its side while the test still holds the result, so nothing here
  // closes the stop descriptor.
  kwin->close_streams();
  // The thread ends the stream and drops its connection, with the stop
  // descriptor still held.
  EXPECT_TRUE(kwin->wait_for_end(0));
  EXPECT_TRUE(kwin->wait_for_clients(0));
}

TEST_F(KwinStream, TwoStreamsAtOnceEachOnItsOwnConnection) {
  start({.outputs = {kLeft, kRight}, .windows = {{.uuid = "{a}", .title = "A"}}});
  auto screen = kwin::start_stream(kwin::Target::output("DP-1"), true);
  auto window = kwin::start_stream(kwin::Target::window("{a}"), false);
  ASSERT_TRUE(screen) << screen.error().message();
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_EQ(kwin->connections(), 2);
  EXPECT_NE(screen->stop.get(), window->stop.get());
  window->stop.reset();
  // wait_for_end takes the index of a request, and the window was asked for second, so it is 1.
  // wait_for_clients takes the number of connections that should remain.
  EXPECT_TRUE(kwin->wait_for_end(1));
  EXPECT_TRUE(kwin->wait_for_clients(1));
  // Ending the window stream must leave the screen stream running.
  EXPECT_FALSE(kwin->requests()[0].ended);
  screen->stop.reset();
  EXPECT_TRUE(kwin->wait_for_end(0));
}

TEST_F(KwinStream, QuitEndsARunningStreamWhileItsOwnerStillHoldsIt) {
  start({.outputs = {kLeft}});
  auto stream = kwin::start_stream(kwin::Target::output("DP-1"), true);
  ASSERT_TRUE(stream) << stream.error().message();
  // The deadline is a point in time, not a duration. The stream is still in scope with its
  // descriptor open, so the end can only come from this call, and an empty result means no thread
  // missed the deadline.
  const auto late = kestrune::rt::stop_all_threads(std::chrono::steady_clock::now() + 2s);
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  // Read without waiting: the thread must already be gone when the stop call returns.
  EXPECT_EQ(threads_named("kwin-screencast"), 0);
  EXPECT_TRUE(kwin->wait_for_end(0));
  EXPECT_TRUE(kwin->wait_for_clients(0));
}
