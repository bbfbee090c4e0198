// The update check against the fake server: its outcomes, the failed-version
// memory, an installed release that neither it nor an older one replaces, and the loop's
// schedule on a fake clock.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "desktop/update_check.hpp"
#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/release_signing.hpp"
#include "support/temp_dir.hpp"

namespace updater = kestrune::desktop::updater;
namespace rt = kestrune::rt;
using kestrune::models::updater::CheckStatus;
using kestrune::models::updater::UpdateState;
using kestrune::testing::FakeServer;
using kestrune::testing::ReleaseKey;
using kestrune::testing::Reply;
using namespace std::chrono_literals;

namespace {

// Two entries are on offer, and serve() sets up just the AppImage one, so a check that took the
// plain linux-x86_64 entry would ask for a file that isn't there. The spaces around the version
// are deliberate: the state expected in Outcomes is "1.0.19", without them.
constexpr const char* kManifest =
    R"({"version":" 1.0.19 ","platforms":{"linux-x86_64-appimage":{"url":"r/K.AppImage"},"linux-x86_64":{"url":"r/K"}}})";

// Members are initialised in the order they are declared, and several lean on earlier ones: target
// needs dir, and appimage needs target. Keep that order when adding fields.
struct CheckFixture {
  rt::Runtime runtime;
  FakeServer server{FakeServer::Options::plain()};
  ReleaseKey key;
  kestrune::testing::TempDir dir;
  std::filesystem::path target = dir / "K.AppImage";
  // Neither the settings nor the link carries the path of the file to replace. It reaches the
  // check through APPIMAGE, which is why a ready state is expected to name target.
  kestrune::testing::ScopedEnv appimage{"APPIMAGE", target.string()};
  std::string release = "new program";
  std::optional<UpdateState> state;
  bool dismissed = true;
  std::vector<CheckStatus> statuses;
  // The check both reads and writes this, so it carries a failed version from one check() to the
  // next on the same fixture. Resetting it makes the check forget.
  std::optional<std::string> failed;

  CheckFixture() { std::ofstream(target) << "old program"; }

  // Every callback captures the fixture itself, so the fixture has to outlive any check or loop
  // that holds the link.
  updater::Link link() {
    return {[this] { return state; }, [this](UpdateState s) { state = std::move(s); },
            [this] { dismissed = false; }, [this](CheckStatus s) { statuses.push_back(std::move(s)); }};
  }
  // The base URL ends in a slash because the manifest's paths, such as "r/K.AppImage", have none
  // in front. The last value is the running version that offers are compared with.
  updater::Settings settings() { return {server.base_url() + "/", key.public_key(), "1.0.18"}; }
  // Signs release as it stands at the moment of the call, so change that field first. The default
  // comment names the version and platform of kManifest; a manifest with another version needs a
  // matching comment to be installed.
  void serve(std::string manifest = kManifest,
             std::string comment = "kestrune 1.0.19 linux-x86_64-appimage") {
    kestrune::testing::serve_release(server, std::move(manifest), "r/K.AppImage", Reply::text(release),
                                     key.sign(release, comment));
  }
  std::pair<std::optional<UpdateState>, CheckStatus> check(updater::Settings s) {
    return rt::block_on_ui(updater::check(failed, link(), std::move(s)));
  }
  std::pair<std::optional<UpdateState>, CheckStatus> check() { return check(settings()); }
  // Compares the whole path, so a count for the AppImage leaves out requests for its .minisig
  // file.
  std::size_t count(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  std::string target_text() const { return kestrune::testing::read_file(target); }
};

}  // namespace

TEST(UpdateCheck, Outcomes) {
  {
    CheckFixture f;
    f.serve();
    auto [state, status] = f.check();
    EXPECT_EQ(state, UpdateState::ready("1.0.19", f.target));
    EXPECT_EQ(status, CheckStatus::Idle);
    EXPECT_EQ(f.target_text(), "new program");
    // An assertion that stops the test, since front() and back() on an empty vector are undefined.
    ASSERT_FALSE(f.statuses.empty());
    // The download is announced before any percentage is known, and the last report is a full 100.
    EXPECT_EQ(f.statuses.front(), CheckStatus::downloading("1.0.19", std::nullopt));
    EXPECT_EQ(f.statuses.back(), CheckStatus::downloading("1.0.19", 100));
  }
  struct Case {
    const char* name;
    std::string manifest;
    unsigned status;
    const char* key;  // none: the key that signed the release
    std::optional<UpdateState> state;
    CheckStatus outcome;
  };
  const Case cases[] = {
      {"same version", R"({"version":"1.0.18","platforms":{}})", 200, nullptr, std::nullopt,
       CheckStatus::UpToDate},
      {"unreadable version", R"({"version":"1.0.19-rc1","platforms":{}})", 200, nullptr, std::nullopt,
       CheckStatus::UpToDate},
      {"no file for this platform", R"({"version":"1.0.19","platforms":{"linux-x86_64":{"url":"r/K"}}})", 200,
       nullptr, UpdateState::available("1.0.19"), CheckStatus::Idle},
      // The default build has no key: a signed release is reported, never installed.
      {"no key built in", kManifest, 200, "", UpdateState::available("1.0.19"), CheckStatus::Idle},
      {"no usable key", kManifest, 200, "not a key", UpdateState::available("1.0.19"), CheckStatus::Idle},
      {"platforms an array", R"({"version":"1.0.19","platforms":[]})", 200, nullptr, std::nullopt,
       CheckStatus::failed("Couldn't check for updates: the update server's answer couldn't be read.")},
      {"server error", kManifest, 500, nullptr, std::nullopt,
       CheckStatus::failed(
           "Couldn't check for updates: the update server ran into a problem. Try again later.")},
  };
  // Each row gets a new fixture, so neither a remembered failure nor a replaced file can carry
  // over to the next.
  for (const auto& c : cases) {
    CheckFixture f;
    f.serve(c.manifest);
    // Comes after serve(), which has already set up a good manifest at this path; the row's status
    // has to take its place.
    if (c.status != 200) f.server.route("GET", "/latest.json", Reply::status_only(c.status));
    auto settings = f.settings();
    // Tests the pointer, not the text: null keeps the key that signed the release, while ""
    // replaces it with an empty one.
    if (c.key) settings.public_key = c.key;
    auto [state, status] = f.check(settings);
    EXPECT_EQ(state, c.state) << c.name;
    EXPECT_EQ(status.kind, c.outcome.kind) << c.name;
    // A prefix comparison, so a row whose expected message is empty accepts any text here; the
    // kind is compared on its own above.
    EXPECT_TRUE(status.message.starts_with(c.outcome.message)) << c.name << ": " << status.message;
    EXPECT_EQ(f.count("/r/K.AppImage"), 0u) << c.name;
    // No row gets as far as the signature. Without a usable key the release is reported before
    // anything but the manifest is fetched.
    EXPECT_EQ(f.count("/r/K.AppImage.minisig"), 0u) << c.name;
    EXPECT_EQ(f.target_text(), "old program") << c.name;
  }
}

// A failed check says what failed in a sentence of ours, whatever the
// library's wording ("error sending request for url (…)"), which the log keeps.
TEST(UpdateCheck, AFailedCheckSaysWhatFailedInOurWords) {
  struct Case {
    const char* name;
    std::optional<unsigned> status;  // none: nothing listens at the address
    const char* told;
  };
  const Case cases[] = {
      {"no server", std::nullopt,
       "Couldn't check for updates: the update server can't be reached. Check your connection."},
      {"no manifest", 404u, "Couldn't check for updates: the update server has no release information."},
      {"refused", 403u, "Couldn't check for updates: the update server refused the request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kestrune::testing::LogCapture logs("warn");
    CheckFixture f;
    auto settings = f.settings();
    // A row without a status points the settings at port 1 of the loopback address, so the
    // connection itself fails instead of being answered.
    if (c.status)
      f.server.route("GET", "/latest.json", Reply::status_only(*c.status));
    else
      settings.base_url = "http://127.0.0.1:1/";
    auto [state, status] = f.check(settings);
    EXPECT_EQ(state, std::nullopt);
    EXPECT_EQ(status, CheckStatus::failed(c.told));
    // One line per failed check, and the next expectation makes sure it isn't just the user's
    // sentence repeated.
    ASSERT_EQ(logs.count("update check: "), 1u);
    EXPECT_EQ(logs.count(c.told), 0u) << "the log keeps the error's own text";
  }
}

TEST(UpdateCheck, NeitherAFailedNorAnInstalledReleaseIsFetchedAgain) {
  CheckFixture f;
  f.serve(kManifest, "kestrune 1.0.19 linux-x86_64");  // signed for the other platform
  auto [state, status] = f.check();
  EXPECT_EQ(state, UpdateState::available("1.0.19"));
  EXPECT_EQ(status, CheckStatus::failed(
                        "Updating to 1.0.19 failed: signature is for \"kestrune 1.0.19 linux-x86_64\", "
                        "expected \"kestrune 1.0.19 linux-x86_64-appimage\""));
  // The refusal is remembered by version, which is what the next check goes by.
  EXPECT_EQ(f.failed, "1.0.19");
  auto again = f.check();
  EXPECT_EQ(again.first, UpdateState::available("1.0.19"));
  EXPECT_EQ(again.second, CheckStatus::Idle);
  // Still one signature request after two checks: the second stopped at the remembered version and
  // reported the release as available without an error.
  EXPECT_EQ(f.count("/r/K.AppImage.minisig"), 1u);

  // A manual check forgets the failure; once installed, later checks leave it be.
  f.failed.reset();
  // Serves the same version again, now signed with the comment that this platform expects.
  f.serve();
  // The returned state is stored by hand because the next check learns through the link's getter
  // that a release is already installed.
  f.state = f.check().first;
  ASSERT_EQ(f.state, UpdateState::ready("1.0.19", f.target));
  // Marks the installed file, so a second installation would show up as "new program".
  std::ofstream(f.target) << "unchanged";
  auto later = f.check();
  EXPECT_EQ(later.first, f.state);
  EXPECT_EQ(later.second, CheckStatus::Idle);
  // One download over four checks: the first was refused at its signature, the second by the
  // remembered failure, and the last because the release was installed.
  EXPECT_EQ(f.count("/r/K.AppImage"), 1u);
  EXPECT_EQ(f.target_text(), "unchanged");
}

// A release installed and waiting for the restart is what a newer offer is
// measured against: an older signed release never goes over it.
TEST(UpdateCheck, AnInstalledReleaseIsReplacedOnlyByANewerOne) {
  // All three offers are newer than the running 1.0.18, so comparing with that alone would fetch
  // each of them. Against the installed 1.0.20, the first is older, the second equal and the third
  // newer.
  const struct {
    const char* offered;
    bool fetched;
  } cases[] = {{"1.0.19", false}, {"1.0.20", false}, {"1.0.21", true}};
  for (const auto& c : cases) {
    CheckFixture f;
    f.state = UpdateState::ready("1.0.20", f.target);
    // Doubled braces come out of the format as single ones. The manifest and the signed comment
    // carry the same version, so a row that isn't fetched was stopped by the version rule and not
    // by a signature mismatch.
    f.serve(
        fmt::format(R"({{"version":"{}","platforms":{{"linux-x86_64-appimage":{{"url":"r/K.AppImage"}}}}}})",
                    c.offered),
        fmt::format("kestrune {} linux-x86_64-appimage", c.offered));
    std::ofstream(f.target) << "1.0.20 program";
    auto [state, status] = f.check();
    EXPECT_EQ(status, CheckStatus::Idle) << c.offered;
    EXPECT_EQ(f.count("/r/K.AppImage"), c.fetched ? 1u : 0u) << c.offered;
    EXPECT_EQ(state, UpdateState::ready(c.fetched ? c.offered : "1.0.20", f.target)) << c.offered;
    EXPECT_EQ(f.target_text(), c.fetched ? "new program" : "1.0.20 program") << c.offered;
  }
}

TEST(UpdateLoop, ScheduleRequestsAndWakes) {
  CheckFixture f;
  f.serve(R"({"version":"1.0.18","platforms":{}})");
  auto clock = std::make_shared<rt::FakeClock>();
  // In place before the loop is spawned, so that its first wait is already measured on the fake
  // clock.
  rt::ClockOverride use(clock);
  auto [requests_tx, requests_rx] = rt::unbounded<std::monostate>();
  auto [wake_tx, wake_rx] = rt::watch<std::uint64_t>(0);
  auto loop =
      rt::spawn(updater::check_loop(f.link(), std::move(requests_rx), std::move(wake_rx), f.settings()));
  auto checks = [&] { return f.count("/latest.json"); };
  // A request seen by the server isn't yet a finished check. Each check reports twice, Checking
  // and then its result, so n checks are over once there are 2 * n statuses.
  auto wait_checks = [&](std::size_t n) {
    return rt::run_ui_until([&] { return checks() >= n && f.statuses.size() >= 2 * n; }, 10s);
  };

  // Stops one second short of the first check, so that 14 s and 15 s together pin the initial
  // delay.
  clock->advance(14s);
  rt::run_until_idle();
  EXPECT_EQ(checks(), 0u);
  clock->advance(1s);
  ASSERT_TRUE(wait_checks(1));
  EXPECT_EQ(f.statuses.at(0), CheckStatus::Checking);
  EXPECT_EQ(f.statuses.at(1), CheckStatus::UpToDate);

  // Three requests at once: one check.
  for (int i = 0; i < 3; ++i) requests_tx.send({});
  ASSERT_TRUE(wait_checks(2));
  // The condition never holds, so this keeps running for the whole period and gives an unwanted
  // extra check the chance to appear.
  rt::run_ui_until([] { return false; }, 200ms);
  EXPECT_EQ(checks(), 2u);

  // A wake brings the next check to 15 s after it; a second wake restarts that wait.
  clock->advance(2400s);
  rt::run_until_idle();
  // Counted from the second check, the wakes come at 2400 s and 2410 s. At 2420 s the first wake's
  // 15 s are over without a check, and at 2425 s the second wake's run out and the check comes.
  // The hourly one wouldn't be due until 3600 s.
  wake_tx.send(1);
  // Lets the loop take in the wake before the clock moves; otherwise its 15 s would start from a
  // later time.
  rt::run_until_idle();
  clock->advance(10s);
  rt::run_until_idle();
  wake_tx.send(2);
  rt::run_until_idle();
  clock->advance(10s);
  rt::run_until_idle();
  EXPECT_EQ(checks(), 2u);
  clock->advance(5s);
  ASSERT_TRUE(wait_checks(3));

  // Then the hour again.
  clock->advance(3599s);
  // The hour runs from the check that the wake brought: nothing at 3599 s, the next one at 3600 s.
  rt::run_until_idle();
  EXPECT_EQ(checks(), 3u);
  clock->advance(1s);
  ASSERT_TRUE(wait_checks(4));
}
