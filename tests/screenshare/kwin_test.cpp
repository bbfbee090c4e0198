// KWin direct capture without streams: the stable source ids and the
// remembered targets, which windows and outputs the picker is offered, the
// Wayland session against the fake KWin (versions bound, outputs, window
// events, connection failures and a compositor that stops answering), the
// listing and the availability probe.
#include <fcntl.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <sstream>

#include "base/log.hpp"
#include "kwin_fixture.hpp"
#include "screenshare/kwin.hpp"

namespace kwin = kestrune::screenshare::kwin;
namespace capture = kestrune::screenshare::capture;
using kestrune::ErrorKind;
using kestrune::testing::FakeKwin;
using kestrune::testing::KwinDesktop;
using kestrune::testing::ScopedEnv;
using namespace std::chrono_literals;

namespace {

// Takes void* so that one helper serves the differently typed proxies of outputs, window
// management and screencast. The pointer must be a bound, non-null proxy.
std::uint32_t version_of(void* proxy) { return wl_proxy_get_version(static_cast<wl_proxy*>(proxy)); }

// Records what the listing asks the icon lookup.
struct IconCalls {
  std::vector<std::pair<std::string, std::string>> calls;
  kwin::IconLookup lookup() {
    // The returned function holds a pointer to this object, so the object must outlive it and stay
    // where it is.
    return [this](std::string_view name, std::optional<std::string_view> hint) -> std::optional<std::string> {
      calls.emplace_back(name, hint.value_or("<none>"));
      // The one name that has no icon, for the case where a lookup finds nothing.
      if (name == "unknown.app") return std::nullopt;
      // The fake icon ends in the hint, so an expected value such as "...base64,steam_icon_570"
      // also proves which hint was passed.
      return "data:image/png;base64," + std::string(hint.value_or(""));
    };
  }
};

// Sends the log to a string for as long as the object lives. The sink keeps a reference to text,
// so the destructor installs a default filter first and the string is destroyed only afterwards.
struct CapturedLog {
  std::ostringstream text;
  explicit CapturedLog(const char* filter) {
    kestrune::base::log::install(*kestrune::base::log::Filter::parse(filter),
                                 std::make_shared<spdlog::sinks::ostream_sink_mt>(text));
  }
  ~CapturedLog() { kestrune::base::log::install(kestrune::base::log::Filter()); }
};

}  // namespace

// ---- Ids, targets and the picker's entries, without a compositor

TEST(KwinSources, SourceIdsAreSipHashOfPrefixAndName) {
  // SipHash-1-3 under the zero key of 6F FF 44 50 2D 31 FF, from an independent implementation.
  EXPECT_EQ(kwin::source_id("o", "DP-1"), 0x60a0d1405b928caeULL);
  EXPECT_EQ(kwin::source_id("o", "DP-1"), kwin::source_id("o", "DP-1"));
  // A monitor and a window may share a name, and the prefix keeps their ids apart.
  EXPECT_NE(kwin::source_id("o", "DP-1"), kwin::source_id("w", "DP-1"));
  // The separator keeps prefix and name apart: "o"+"xDP" is not "ox"+"DP".
  EXPECT_NE(kwin::source_id("o", "xDP"), kwin::source_id("ox", "DP"));
}

// The remembered targets are reached through free functions and outlast a single test, so this one
// uses a uuid that no other test lists.
TEST(KwinSources, RememberedTargetsResolveAndAreReplaced) {
  const auto id = kwin::remember("w", "uuid-remember", kwin::Target::window("uuid-remember"));
  EXPECT_EQ(id, kwin::source_id("w", "uuid-remember"));
  EXPECT_EQ(kwin::target(id), kwin::Target::window("uuid-remember"));
  // The same id again replaces what it stood for.
  EXPECT_EQ(kwin::remember("w", "uuid-remember", kwin::Target::output("HDMI-1")), id);
  EXPECT_EQ(kwin::target(id), kwin::Target::output("HDMI-1"));
  // Computing an id does not register it: an id that was never remembered resolves to nothing.
  EXPECT_EQ(kwin::target(kwin::source_id("w", "never listed")), std::nullopt);
}

TEST(KwinSources, DebugTextQuotesWithEscapes) {
  EXPECT_EQ(kwin::debug_text(kwin::Target::output("DP-1")), "Output(\"DP-1\")");
  EXPECT_EQ(kwin::debug_text(kwin::Target::window("a\"b\\c\n\x01")), "Window(\"a\\\"b\\\\c\\n\\u{1}\")");
}

TEST(KwinSources, WindowFilters) {
  const std::uint32_t own = 4242;
  struct Case {
    const char* name;
    kwin::WindowInfo info;
    bool listed;
  };
  // Each refused case breaks a single rule, so a failure points at one filter. State 0x1 | 0x4
  // stays listed because only the skip-taskbar bit counts. A title made of U+00A0 and U+2003 is
  // blank too, so the check must know more than ASCII spaces. Pid 0 means unknown and does not
  // hide a window.
  const Case cases[] = {
      {"ready window", {.title = "Editor", .app_id = "org.kde.kate", .pid = 7, .ready = true}, true},
      {"initial state not in", {.title = "Editor", .pid = 7, .ready = false}, false},
      {"skip taskbar", {.title = "Panel", .pid = 7, .state = kwin::kSkipTaskbar | 0x1, .ready = true}, false},
      {"other state bits", {.title = "Active", .pid = 7, .state = 0x1 | 0x4, .ready = true}, true},
      {"our own process", {.title = "Kestrune", .pid = own, .ready = true}, false},
      {"blank title", {.title = " \t\n ", .pid = 7, .ready = true}, false},
      {"no-break spaces only", {.title = "\u00a0\u2003", .pid = 7, .ready = true}, false},
      {"empty title", {.title = "", .pid = 7, .ready = true}, false},
      {"pid never reported", {.title = "Terminal", .pid = 0, .ready = true}, true},
  };
  for (const Case& c : cases) {
    // The case name makes the uuid unique, so a target remembered by an earlier case cannot
    // satisfy the lookup of a later one.
    const std::string uuid = std::string("uuid-") + c.name;
    const std::vector<std::string> order{uuid};
    const std::map<std::string, kwin::WindowInfo> windows{{uuid, c.info}};
    const auto listed = kwin::listable_windows(order, windows, own);
    ASSERT_EQ(listed.size(), c.listed ? 1u : 0u) << c.name;
    if (!c.listed) continue;
    EXPECT_EQ(listed[0].title, c.info.title) << c.name;
    // A pid of 0 must come out as no value, not as process 0.
    EXPECT_EQ(listed[0].pid, c.info.pid ? std::optional(c.info.pid) : std::nullopt) << c.name;
    EXPECT_EQ(listed[0].id, kwin::source_id("w", uuid)) << c.name;
    // Listing a window also remembers its target, which is how an id chosen in the picker leads
    // back to the window.
    EXPECT_EQ(kwin::target(listed[0].id), kwin::Target::window(uuid)) << c.name;
  }
}

TEST(KwinSources, WindowsKeepTheAnnouncementOrderAndSkipUnmappedOnes) {
  // The order differs from the map's sorted keys on purpose: walking the map would give a, b, c,
  // while the result must be c, a, b. "gone" has an order entry but no record, as a window
  // unmapped before the listing has.
  const std::vector<std::string> order{"c", "gone", "a", "b"};
  const std::map<std::string, kwin::WindowInfo> windows{{"a", {.title = " A ", .ready = true}},
                                                        {"b", {.title = "B", .ready = true}},
                                                        {"c", {.title = "C", .ready = true}}};
  const auto listed = kwin::listable_windows(order, windows, 1);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].title, "C");
  EXPECT_EQ(listed[1].title, " A ");  // not trimmed
  EXPECT_EQ(listed[2].title, "B");
}

TEST(KwinSources, IconHints) {
  // Only a leading "steam_app_" is rewritten, and whatever follows is kept, even when nothing
  // does. "steam_ap" is too short to match, and in "com.valve.steam_app_570" the text is not at
  // the start, so both pass through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"steam_app_570", "steam_icon_570"},
      {"steam_app_", "steam_icon_"},
      {"steam_ap", "steam_ap"},
      {"com.valve.steam_app_570", "com.valve.steam_app_570"},
      {"org.mozilla.firefox", "org.mozilla.firefox"},
  };
  for (const auto& [app_id, hint] : cases) EXPECT_EQ(kwin::icon_hint(app_id), hint) << app_id;
}

TEST(KwinSources, WindowAndOutputEntries) {
  IconCalls icons;
  const auto game =
      kwin::window_source({.title = "Dota 2", .app_id = "steam_app_570", .pid = 99, .id = 5}, icons.lookup());
  // The lookup gets the app id as name and the rewritten form as hint. Kind 1 marks a window; the
  // screen entries further down leave kind at its default.
  EXPECT_EQ(game, (capture::CaptureSource{.label = "Dota 2",
                                          .icon = "data:image/png;base64,steam_icon_570",
                                          .pid = 99u,
                                          .id = 5,
                                          .kind = 1,
                                          .flag = false}));
  const auto bare =
      kwin::window_source({.title = "xterm", .app_id = "", .pid = std::nullopt, .id = 6}, icons.lookup());
  EXPECT_EQ(bare.icon, std::nullopt);
  EXPECT_EQ(bare.pid, std::nullopt);
  // Still one call after two windows: an empty app id must not reach the lookup at all.
  EXPECT_EQ(icons.calls,
            (std::vector<std::pair<std::string, std::string>>{{"steam_app_570", "steam_icon_570"}}));
  // Here the lookup is asked and finds nothing, which leaves the icon empty and still gives an
  // entry.
  EXPECT_EQ(kwin::window_source({.title = "x", .app_id = "unknown.app", .id = 7}, icons.lookup()).icon,
            std::nullopt);

  // The id and the target are both built from the output's name, so the nameless output is dropped
  // despite its description. DP-2 has no description and falls back to its name as label.
  const std::vector<kwin::OutputInfo> outputs{{.name = "DP-1", .description = "Dell U2720Q"},
                                              {.name = "", .description = "Nameless"},
                                              {.name = "DP-2"}};
  const auto screens = kwin::output_sources(outputs);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0], (capture::CaptureSource{.label = "Dell U2720Q", .id = kwin::source_id("o", "DP-1")}));
  EXPECT_EQ(screens[1].label, "DP-2");
  EXPECT_EQ(kwin::target(screens[1].id), kwin::Target::output("DP-2"));
}

TEST(KwinSources, BindVersions) {
  struct Case {
    std::uint32_t advertised, cap, installed, bound;
  };
  // The result is the smallest of the three numbers. In 18, 18, 20 the cap holds it at 18, in 5,
  // 4, 3 the installed file holds it at 3, and an advertised 0 stays 0.
  const Case cases[] = {
      {20, 18, 16, 16},  // the installed file is the oldest
      {13, 18, 16, 13},  // the compositor is
      {18, 18, 20, 18}, {5, 4, 3, 3}, {1, 4, 3, 1}, {0, 4, 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kwin::bind_version(c.advertised, c.cap, c.installed), c.bound) << c.advertised << "/" << c.cap;
}

// ---- The session against the fake KWin

class KwinSession : public KwinDesktop {};

TEST_F(KwinSession, BindsOutputsOfVersionFourInOrderAndTheirNamesComeNext) {
  // The name event exists only from wl_output version 4 on. The version-3 output could never be
  // named, while DP-3 is bound but stays silent.
  start({.outputs = {{.name = "DP-1", .description = "Left"},
                     {.name = "HDMI-1", .description = "TV", .version = 3},
                     {.name = "DP-2", .description = "Right"},
                     {.name = "DP-3", .description = "Quiet", .send_name = false}}});
  auto session = kwin::Session::connect();
  ASSERT_TRUE(session) << session.error().message();
  // The first star unwraps the result, the second the pointer to the session it owns.
  auto& s = **session;
  ASSERT_EQ(s.outputs.size(), 3u);  // the version-3 output is not bound
  // connect() has bound the outputs, but their events are not in yet. The name stays empty until
  // the round trip below, so a caller must make that trip before using it.
  EXPECT_EQ(s.outputs[0].name, "");
  ASSERT_TRUE(s.roundtrip());
  EXPECT_EQ(s.outputs[0].name, "DP-1");
  EXPECT_EQ(s.outputs[0].description, "Left");
  EXPECT_EQ(s.outputs[1].name, "DP-2");
  EXPECT_EQ(s.outputs[1].description, "Right");
  EXPECT_EQ(s.outputs[2].name, "");  // its name never came
  EXPECT_EQ(version_of(s.outputs[0].output), 4u);
}

TEST_F(KwinSession, WindowsAreAnnouncedThenDescribedAndUnmappedOnesDropped) {
  start({.windows = {{.uuid = "u1", .title = "Editor", .app_id = "org.kde.kate", .pid = 11, .state = 0x1},
                     {.uuid = "u2", .title = "Closing", .unmapped = true},
                     {.uuid = "u3", .title = "Slow", .initial_state = false}}});
  auto session = kwin::Session::connect();
  ASSERT_TRUE(session) << session.error().message();
  auto& s = **session;
  // This is the highest version the client binds; the fake that offers 13 shows the lower case.
  EXPECT_EQ(version_of(s.window_management), 16u);
  // Windows take two round trips. The first brings the uuids, and the second brings the details of
  // each window.
  ASSERT_TRUE(s.roundtrip());
  EXPECT_EQ(s.window_order, (std::vector<std::string>{"u1", "u2", "u3"}));
  // After the first trip the record exists with default values only, so ready is false and a
  // listing made now would skip it.
  EXPECT_EQ(s.windows.at("u1"), kwin::WindowInfo{});
  ASSERT_TRUE(s.roundtrip());
  EXPECT_EQ(s.windows.at("u1"),
            (kwin::WindowInfo{
                .title = "Editor", .app_id = "org.kde.kate", .pid = 11, .state = 0x1, .ready = true}));
  // Unmapped before the listing read it, then a stray title: the uuid stays, the record is gone.
  EXPECT_FALSE(s.windows.contains("u2"));
  EXPECT_EQ(s.windows.at("u3").title, "Slow");
  // The title arrived but the initial state never did, so the window stays unready and unlisted.
  EXPECT_FALSE(s.windows.at("u3").ready);
  // u2 keeps its place in the order without a record, which is why listable_windows has to skip
  // uuids it cannot find.
  EXPECT_EQ(s.window_order.size(), 3u);
}

TEST_F(KwinSession, MissingGlobalsLeaveTheirBindingsEmpty) {
  // One global is missing at a time. connect() still succeeds, and a null binding is what tells
  // the caller.
  for (const auto& [wm, sc] : {std::pair{true, false}, std::pair{false, true}}) {
    start({.window_management = wm, .screencast = sc});
    auto session = kwin::Session::connect();
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_EQ((*session)->window_management != nullptr, wm);
    EXPECT_EQ((*session)->screencast != nullptr, sc);
    // Drops the connection before the next start() replaces the compositor. While the session
    // lives, the wait for zero clients could not succeed.
    session->reset();
    ASSERT_TRUE(kwin->wait_for_clients(0));
  }
}

TEST_F(KwinSession, BindsNoHigherThanTheCompositorOffers) {
  // Both versions are below what the client could use, so they decide the result: 13 stays 13
  // although 16 is possible.
  start({.window_management_version = 13, .screencast_version = 1});
  auto session = kwin::Session::connect();
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(version_of((*session)->window_management), 13u);
  EXPECT_EQ(version_of((*session)->screencast), 1u);
}

TEST_F(KwinSession, ConnectNeedsAWaylandDisplay) {
  // The compositor runs throughout, so each failure below comes from the environment alone.
  start({});
  {
    ScopedEnv unset("WAYLAND_DISPLAY", std::nullopt);
    auto session = kwin::Session::connect();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "cannot connect to Wayland: WAYLAND_DISPLAY is not set");
  }
  {
    // A plain display name is resolved inside the runtime directory, so it is useless without one.
    ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    auto session = kwin::Session::connect();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "cannot connect to Wayland: XDG_RUNTIME_DIR is not set");
  }
  {
    // An absolute path needs no runtime directory, so the connect succeeds with XDG_RUNTIME_DIR
    // unset.
    ScopedEnv absolute("WAYLAND_DISPLAY", (runtime.path() / "wayland-kwin-test").string());
    ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_TRUE(kwin::Session::connect());
  }
  {
    ScopedEnv other("WAYLAND_DISPLAY", "wayland-nobody");
    auto session = kwin::Session::connect();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::system);
    // Only the end of the message is compared, because the socket's directory is a temporary one
    // that changes from run to run.
    EXPECT_NE(session.error().message().find("wayland-nobody: No such file or directory"), std::string::npos)
        << session.error().message();
  }
}

TEST_F(KwinSession, HandedSocketIsTakenOnce) {
  start({});
  {
    // The whole value must be a number: the leading 12 must not be taken as a descriptor. This
    // attempt fails even though WAYLAND_DISPLAY names a running compositor, so there is no
    // fallback to the name.
    ScopedEnv bad("WAYLAND_SOCKET", "12x");
    auto session = kwin::Session::connect();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(), "WAYLAND_SOCKET \"12x\" is not a connected socket");
  }
  // Plays the parent process that connects first and passes the descriptor number on in
  // WAYLAND_SOCKET.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  const std::string path = (runtime.path() / "wayland-kwin-test").string();
  // copy() writes no terminator. The zeroed array and the one byte held back keep the path
  // terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ScopedEnv handed("WAYLAND_SOCKET", std::to_string(fd));
  {
    // With no display name set, only the handed descriptor can make this connect succeed.
    ScopedEnv no_display("WAYLAND_DISPLAY", std::nullopt);
    auto session = kwin::Session::connect();
    ASSERT_TRUE(session) << session.error().message();
  }
  // The descriptor went with that session; the next one connects by name.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  // The handed variable's scope has not ended, so this passes only if the used-up number is no
  // longer taken from WAYLAND_SOCKET.
  auto again = kwin::Session::connect();
  ASSERT_TRUE(again) << again.error().message();
  // The handed socket and the connect by name make two. The "12x" attempt never reached the
  // compositor.
  EXPECT_EQ(kwin->connections(), 2);
}

// A socket that listens and never accepts, under a private runtime directory.
class KwinSessionSilent : public ::testing::Test {
 protected:
  // The kernel completes a Unix connect as soon as the queue has room, without any accept. A
  // positive backlog therefore gives a client that connects and hears nothing, and 0 gives one
  // that cannot even connect. A failed ASSERT leaves only this helper, not the calling test.
  void listen_silently(int backlog) {
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    (runtime.path() / "wayland-silent").string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, backlog), 0);
    if (backlog > 0) return;
    // Fill the listen queue: the next connect has to wait for a slot.
    waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Linux still queues one connection at backlog 0, and this one takes that place. It stays open
    // until TearDown, so the slot is never freed during the test.
    ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  // With a positive backlog waiting is still -1, and closing that merely fails with EBADF.
  void TearDown() override {
    ::close(waiting);
    ::close(listener);
  }
  // The connect's error and how long it took.
  std::pair<kestrune::Error, std::chrono::steady_clock::duration> connect(std::chrono::milliseconds limit) {
    const auto started = std::chrono::steady_clock::now();
    auto session = kwin::Session::connect(limit);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(session);
    // If the connect succeeds against expectation, a default error is returned, so the test goes
    // on to report failures instead of reading an error that is not there.
    return {session ? kestrune::Error() : session.error(), waited};
  }

  // Members are initialised in the order they are declared, so the directory must come before
  // runtime_env, which reads its path.
  kestrune::testing::TempDir runtime;
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
  ScopedEnv display_env{"WAYLAND_DISPLAY", "wayland-silent"};
  ScopedEnv socket_env{"WAYLAND_SOCKET", std::nullopt};
  int listener = -1;
  int waiting = -1;
};

TEST_F(KwinSessionSilent, ACompositorThatNeverAnswersTimesOut) {
  listen_silently(4);  // the connect succeeds, nothing is ever read
  const auto [error, waited] = connect(300ms);
  EXPECT_EQ(error.kind(), ErrorKind::timed_out);
  // The message names no socket path, unlike the one for a failed connect, which shows that the
  // time ran out after connecting.
  EXPECT_EQ(error.message(), "no answer from the compositor within 300 ms");
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
}

TEST_F(KwinSessionSilent, ACompositorThatNeverAcceptsTimesOut) {
  listen_silently(0);
  const auto [error, waited] = connect(300ms);
  EXPECT_EQ(error.kind(), ErrorKind::timed_out);
  EXPECT_EQ(error.message(), "cannot connect to Wayland at " + (runtime.path() / "wayland-silent").string() +
                                 ": no answer within 300 ms");
  // The bound is 10 ms below the limit, so a wait that ends slightly early by this clock still
  // passes.
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 3s);
}

// ---- Listing and availability

class KwinListing : public KwinDesktop {};

TEST_F(KwinListing, ScreensAreNamedOutputsLabelledByDescription) {
  // DP-2 has an empty description and is labelled by its name. DP-3 never sends a name and is left
  // out, so two of the three remain.
  start({.outputs = {{.name = "DP-1", .description = "Dell U2720Q"},
                     {.name = "DP-2", .description = ""},
                     {.name = "DP-3", .send_name = false}}});
  // Screen entries carry no icon, so an empty lookup is enough.
  auto sources = kwin::list_now(capture::SourceKind::Screen, nullptr);
  ASSERT_TRUE(sources) << sources.error().message();
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_EQ((*sources)[0],
            (capture::CaptureSource{.label = "Dell U2720Q", .id = kwin::source_id("o", "DP-1")}));
  EXPECT_EQ((*sources)[1], (capture::CaptureSource{.label = "DP-2", .id = kwin::source_id("o", "DP-2")}));
  // The listing has also remembered the target, so its id can be handed on to start a stream.
  EXPECT_EQ(kwin::target((*sources)[1].id), kwin::Target::output("DP-2"));
  // A second listing gives the same ids.
  auto again = kwin::list_now(capture::SourceKind::Screen, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *sources);
}

TEST_F(KwinListing, WindowsWorthSharing) {
  // list_now compares against the real process id, so the window meant to be our own has to carry
  // it.
  const auto own = static_cast<std::uint32_t>(::getpid());
  start({.windows = {{.uuid = "w-game", .title = "Dota 2", .app_id = "steam_app_570", .pid = 300},
                     {.uuid = "w-self", .title = "Kestrune", .app_id = "kestrune", .pid = own},
                     {.uuid = "w-panel", .title = "Panel", .pid = 301, .state = kwin::kSkipTaskbar},
                     {.uuid = "w-blank", .title = "   ", .pid = 302},
                     {.uuid = "w-gone", .title = "Gone", .pid = 303, .unmapped = true},
                     {.uuid = "w-term", .title = "Terminal", .app_id = "org.kde.konsole"}}});
  IconCalls icons;
  auto sources = kwin::list_now(capture::SourceKind::Window, icons.lookup());
  ASSERT_TRUE(sources) << sources.error().message();
  // Only w-game and w-term survive; the other four are our own window, a taskbar-skipping one, a
  // blank title and an unmapped one.
  ASSERT_EQ(sources->size(), 2u);
  EXPECT_EQ((*sources)[0], (capture::CaptureSource{.label = "Dota 2",
                                                   .icon = "data:image/png;base64,steam_icon_570",
                                                   .pid = 300u,
                                                   .id = kwin::source_id("w", "w-game"),
                                                   .kind = 1}));
  EXPECT_EQ((*sources)[1].label, "Terminal");
  EXPECT_EQ((*sources)[1].pid, std::nullopt);
  // The lookup runs after the filters: w-self has an app id too, yet "kestrune" was never asked
  // for.
  EXPECT_EQ(icons.calls, (std::vector<std::pair<std::string, std::string>>{
                             {"steam_app_570", "steam_icon_570"}, {"org.kde.konsole", "org.kde.konsole"}}));
  EXPECT_EQ(kwin::target((*sources)[1].id), kwin::Target::window("w-term"));
}

TEST_F(KwinListing, WindowsThatNeverCompleteOrNoWindowsListNothing) {
  // The initial state never arrives. The listing must still return, leaving the window out, and
  // must not wait for it or fail.
  start({.windows = {{.uuid = "w-slow", .title = "Slow", .initial_state = false}}});
  auto sources = kwin::list_now(capture::SourceKind::Window, nullptr);
  ASSERT_TRUE(sources) << sources.error().message();
  EXPECT_TRUE(sources->empty());
  kwin.reset();
  start({});
  sources = kwin::list_now(capture::SourceKind::Window, nullptr);
  ASSERT_TRUE(sources) << sources.error().message();
  // No windows at all is a successful, empty result and not an error.
  EXPECT_TRUE(sources->empty());
}

class KwinProbe : public KwinDesktop {};

TEST_F(KwinProbe, NeedsBothKdeGlobalsAndCanBeSwitchedOff) {
  struct Case {
    const char* name;
    std::optional<std::string> switch_value;
    bool window_management, screencast;
    bool available;
    int connections;
  };
  // Only "0" switches the capture off. That case expects 0 connections, so the switch must be read
  // before the compositor is contacted. The others connect once, and either missing global makes
  // the answer false.
  const Case cases[] = {
      {"everything offered", std::nullopt, true, true, true, 1},
      {"switched off", "0", true, true, false, 0},
      {"\"false\" is not off", "false", true, true, true, 1},
      {"\"1\" is not off", "1", true, true, true, 1},
      {"no screencast", std::nullopt, true, false, false, 1},
      {"no window management", std::nullopt, false, true, false, 1},
  };
  for (const Case& c : cases) {
    start({.window_management = c.window_management, .screencast = c.screencast});
    // Set anew for each case on top of the fixture's cleared variable. An empty value leaves it
    // unset.
    ScopedEnv capture_switch("KESTRUNE_KWIN_CAPTURE", c.switch_value);
    CapturedLog log("info");
    EXPECT_EQ(kwin::probe(), c.available) << c.name;
    EXPECT_EQ(kwin->connections(), c.connections) << c.name;
    // The switched-off case expects no log line at all, while a failed probe must say that the
    // portal is used. Both return false, so the connection count tells them apart here.
    const std::string line = c.connections == 0 ? ""
                             : c.available
                                 ? "screenshare: KWin direct capture available"
                                 : "screenshare: KWin direct capture not available — using the portal";
    // An empty line needs its own check, because searching for an empty string succeeds in any
    // text.
    if (line.empty())
      EXPECT_EQ(log.text.str(), "") << c.name;
    else
      EXPECT_NE(log.text.str().find(line), std::string::npos) << c.name << ": " << log.text.str();
    EXPECT_TRUE(kwin->wait_for_clients(0)) << c.name;
  }
}

TEST_F(KwinProbe, NoCompositorMeansNotAvailable) {
  ScopedEnv unset("WAYLAND_DISPLAY", std::nullopt);
  CapturedLog log("info");
  // A failed connect is an ordinary "no" for the probe: it returns false and logs the same line as
  // for a missing global.
  EXPECT_FALSE(kwin::probe());
  EXPECT_NE(log.text.str().find("not available — using the portal"), std::string::npos) << log.text.str();
  // The log line must also carry this target name, the text that log filters and readers go by.
  EXPECT_NE(log.text.str().find("kestrune_client::screenshare::kwin"), std::string::npos) << log.text.str();
}
