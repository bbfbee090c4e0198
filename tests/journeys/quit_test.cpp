// Quitting in the middle of things, as a person does (the title bar's close)
// and as the desktop does (SIGTERM when the session ends): in a call, during
// a download and while watching a share. Every quit ends with status 0 within
// two seconds of the click, leaves the files whole and the call's resume
// record gone, tells the servers nothing, and the sanitizer tree's program
// reports nothing on the way out. A download cut by the quit keeps its
// partial file, and its resume after the next start asks for the rest only.
//
// Each case runs with the optimised program and, in a sanitizer tree, with
// that tree's own program; KESTRUNE_QUIT_RUNS sets how many quits each makes
// (3 by default, to keep the suite cheap; the release check uses 20).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <spdlog/sinks/stdout_sinks.h>

#include "base/log.hpp"
#include "rt/runtime.hpp"
#include "support/file_chooser_portal.hpp"
#include "support/journey/journey.hpp"
#include "support/native_windows.hpp"
#include "support/pipewire_daemon.hpp"
#include "support/random_bytes.hpp"
#include "support/screencast_portal.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "support/video_source.hpp"

namespace kestrune::testing::journey {
namespace {

namespace fs = std::filesystem;
using QuitBy = Program::QuitBy;

constexpr auto kQuitLimit = 2000ms;

int runs() {
  const char* text = std::getenv("KESTRUNE_QUIT_RUNS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 3;
}

// The program builds a case runs with.
enum class Build { optimised, sanitized };

std::string build_name(const ::testing::TestParamInfo<Build>& info) {
  return info.param == Build::optimised ? "Optimised" : "Sanitized";
}

std::vector<Build> builds() {
#ifdef KESTRUNE_SANITIZED_PROGRAM
  return {Build::optimised, Build::sanitized};
#else
  return {Build::optimised};
#endif
}

const char* program_of(Build build, bool codec) {
#ifdef KESTRUNE_SANITIZED_PROGRAM
  if (build == Build::sanitized) return codec ? KESTRUNE_SANITIZED_CODEC_PROGRAM : KESTRUNE_SANITIZED_PROGRAM;
#endif
  (void)build;
  return codec ? KESTRUNE_JOURNEY_CODEC_PROGRAM : KESTRUNE_JOURNEY_PROGRAM;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sanitizers' report lines in a program's output.
std::string sanitizer_reports(const std::string& output) {
  std::string found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.find("AddressSanitizer") != std::string::npos ||
        line.find("LeakSanitizer") != std::string::npos ||
        line.find("UndefinedBehaviorSanitizer") != std::string::npos ||
        line.find("runtime error:") != std::string::npos)
      found += line + "\n";
  return found;
}

// A configuration file the quit must leave whole: there, and JSON.
void expect_whole(const fs::path& file) {
  ASSERT_TRUE(fs::exists(file)) << file << " is gone";
  const Json value = Json::parse(file_text(file), nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << file << " is not whole:\n" << file_text(file);
}

// What every quit must come to: status 0 within the limit, the files whole,
// the call's record gone, the sanitizers silent.
void expect_ordered_exit(const Program::Exit& exit, const fs::path& config, const std::string& output) {
  // The figures of a long run (KESTRUNE_QUIT_RUNS) are read from these lines.
  std::printf("quit: status %d after %lld ms\n", exit.status.value_or(-1000),
              static_cast<long long>(exit.took.count()));
  EXPECT_EQ(exit.status, 0) << output;
  EXPECT_LE(exit.took, kQuitLimit) << "the program took " << exit.took.count() << " ms to exit:\n" << output;
  EXPECT_EQ(sanitizer_reports(output), "") << output;
  expect_whole(config / "prefs.json");
  expect_whole(config / "servers.json");
  if (fs::exists(config / "transfers.json")) expect_whole(config / "transfers.json");
  if (fs::exists(config / "window.json")) expect_whole(config / "window.json");
  EXPECT_FALSE(fs::exists(config / "voice_resume.json")) << "the call's resume record outlived the quit";
}

// The text frames the program sent that carry `action`.
std::size_t frames_with(test_server::TestServer& server, const std::string& action) {
  std::size_t n = 0;
  for (const auto& c : server.fake().connections())
    for (const auto& f : c.frames)
      if (f.kind == Frame::Kind::Text && f.data.find("\"" + action + "\"") != std::string::npos) ++n;
  return n;
}

// The transfer actions the programs sent, one a line, and their sockets.
std::string transfer_frames(test_server::TestServer& server) {
  std::string lines;
  for (const auto& c : server.fake().connections()) {
    if (c.path == "/ws") lines += std::to_string(c.id) + (c.open ? ": open\n" : ": closed\n");
    for (const auto& f : c.frames)
      if (f.kind == Frame::Kind::Text && f.data.find("\"file_") != std::string::npos)
        lines += std::to_string(c.id) + ": " + f.data + "\n";
  }
  return lines;
}

// In Lounge with the seeded speaker heard: the call is up, media and all.
void join_lounge(Program& p, const std::string& speaker) {
  ASSERT_TRUE(p.wait_ready()) << p.output();
  ASSERT_TRUE(p.click_text(".channel-btn", "Lounge")) << "no Lounge in the channel list";
  ASSERT_TRUE(p.wait_until(
      "const rows = [...document.querySelectorAll('.voice-member')];"
      " return rows.some(r => r.querySelector('.voice-member-name')?.textContent === 'tester') &&"
      " rows.some(r => r.classList.contains('speaking') &&"
      " r.querySelector('.voice-member-name')?.textContent === " +
          js(speaker) + ");",
      30s))
      << "not in a call with " << speaker << ": " << p.text(".channel-list") << "\n"
      << p.output();
}

class QuitInOrder : public JourneyTest, public ::testing::WithParamInterface<Build> {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    runtime_.emplace(rt::RuntimeOptions{2, 2});  // ada's transfer sessions run in this process
    // Her side of a failed transfer, beside the program's.
    base::log::install(*base::log::Filter::parse("warn,kestrune_client::transfer=debug"),
                       std::make_shared<spdlog::sinks::stderr_sink_mt>());
    files_ = dir() / "files";
    fs::create_directories(files_ / "downloads");
    fs::create_directories(files_ / "inbox");
    std::ofstream(files_ / "album.bin", std::ios::binary) << random_bytes(kAlbumSize, 60);
    server_.emplace(test_server::Options{
        .plain = true, .keep_records = true, .offer_file = files_ / "album.bin", .inbox = files_ / "inbox"});
    for (const char* name : {"call", "download"}) {
      signed_in_before(name, {&*server_});
      null_sound_card(name);
    }
    // A slow download, so that the quit comes in the middle of it.
    std::ofstream(dir() / "download" / "config" / "prefs.json")
        << R"({"transfers": {"download_limit_kbps": 4000}})";
    portal_.emplace(0, "");
  }
  static void TearDownTestSuite() {
    portal_.reset();
    JourneyTest::TearDownTestSuite();
    server_.reset();
    runtime_.reset();
  }

  // The program `name` of this case's build, started.
  Program& start(const std::string& name) {
    ScopedEnv program("KESTRUNE_JOURNEY_PROGRAM", std::string(program_of(GetParam(), false)));
    ScopedEnv log("KESTRUNE_LOG", std::string("info"));  // a failure shows how the program saw it
    return app(name);
  }
  static fs::path config(const std::string& name) { return dir() / name / "config"; }

  // A call, and a quit from it.
  void quit_from_a_call(QuitBy how) {
    const std::string speaker = server_->speaker().username;
    const std::size_t leaves = frames_with(*server_, "leave_voice");
    for (int run = 0; run < runs(); ++run) {
      SCOPED_TRACE("quit " + std::to_string(run + 1) + " of " + std::to_string(runs()));
      Program& p = start("call");
      step("join Lounge");
      join_lounge(p, speaker);
      ASSERT_TRUE(fs::exists(config("call") / "voice_resume.json")) << "the call left no resume record";
      step("quit");
      const auto exit = p.quit_by(how);
      const std::string output = p.output();
      forget_app("call");
      expect_ordered_exit(exit, config("call"), output);
      EXPECT_EQ(frames_with(*server_, "leave_voice"), leaves) << "the quit told the server it left";
      if (HasFailure()) return;
    }
  }

  static constexpr std::size_t kAlbumSize = 4'000'000;
  static std::optional<rt::Runtime> runtime_;
  static std::optional<test_server::TestServer> server_;
  static std::optional<FileChooserPortal> portal_;
  static fs::path files_;
};

std::optional<rt::Runtime> QuitInOrder::runtime_;
std::optional<test_server::TestServer> QuitInOrder::server_;
std::optional<FileChooserPortal> QuitInOrder::portal_;
fs::path QuitInOrder::files_;

TEST_P(QuitInOrder, FromACallWithTheTitleBarsClose) { quit_from_a_call(QuitBy::close_button); }

TEST_P(QuitInOrder, FromACallWhenTheSessionEnds) { quit_from_a_call(QuitBy::sigterm); }

TEST_P(QuitInOrder, DuringADownloadThatThenResumes) {
  ASSERT_TRUE(portal_->ok());
  const std::string build = GetParam() == Build::optimised ? "optimised" : "sanitized";
  // Each quit on its own: a failed one does not keep the rest from counting.
  const auto one_quit = [&](int run) {
    const fs::path saved = files_ / "downloads" / (build + "-" + std::to_string(run) + ".bin");
    const fs::path partial = saved.string() + ".part";
    Program& p = start("download");
    step("accept ada's offer");
    ASSERT_TRUE(p.wait_ready()) << p.output();
    const std::string offer =
        "[...document.querySelectorAll('.transfer-popover .transfer-row')].find(r => "
        "[...r.querySelectorAll('button')].some(b => b.textContent === 'Accept'))";
    ASSERT_TRUE(p.wait_until("return !!" + offer + ";", 30s))
        << "no offer from ada: " << p.text(".transfer-popover");
    portal_->answer_uris({"file://" + saved.string()});
    ASSERT_TRUE(p.click_text(".transfer-popover button", "Accept")) << p.last_error();
    ASSERT_TRUE(wait_until(
        [&] {
          std::error_code ec;
          return fs::file_size(partial, ec) >= 1'000'000 && !ec;
        },
        30s))
        << "the download does not run: " << p.text(".transfer-popover") << "\n"
        << p.output() << "\nwhat the programs told the server of their transfers:\n"
        << transfer_frames(*server_);

    step("quit while it runs");
    const auto exit = p.quit_by(QuitBy::close_button);
    const std::string output = p.output();
    forget_app("download");
    expect_ordered_exit(exit, config("download"), output);
    ASSERT_TRUE(fs::exists(partial)) << "the quit deleted the partial file";
    const auto held = fs::file_size(partial);
    EXPECT_LT(held, kAlbumSize);
    const Json history = Json::parse(file_text(config("download") / "transfers.json"), nullptr, false);
    Json row;
    for (const auto& r : history)
      if (r.value("path", "") == saved.string()) row = r;
    ASSERT_TRUE(row.is_object()) << "transfers.json does not hold the download:\n" << history.dump(2);
    EXPECT_EQ(row["status"]["state"], "interrupted") << row.dump();
    EXPECT_EQ(row.value("partial", ""), partial.string()) << row.dump();
    // Written while the last received frames may still have been on their
    // way to the disk: what it says was reached is there.
    EXPECT_GE(row.value("bytes", std::uint64_t{0}), 1'000'000u) << row.dump();
    EXPECT_LE(row.value("bytes", std::uint64_t{0}), held) << row.dump();

    step("resume after the next start");
    Program& again = start("download");
    ASSERT_TRUE(again.wait_ready()) << again.output();
    ASSERT_TRUE(again.click(".transfers-btn")) << again.last_error();
    // Only this run's download is interrupted: the earlier ones were resumed.
    ASSERT_TRUE(again.click(".transfers-modal button[title='Resume']"))
        << "no Resume for the cut download: " << again.text(".transfers-modal");
    EXPECT_TRUE(wait_until([&] { return file_text(saved) == file_text(files_ / "album.bin"); }, 60s))
        << "the resumed download does not arrive whole: " << again.text(".transfers-modal") << "\n"
        << again.output() << "\nwhat the program told the server of its transfers:\n"
        << transfer_frames(*server_);
    EXPECT_TRUE(server_->fake().wait_for_frame([&](const Frame& f) {
      const Json v = Json::parse(f.data, nullptr, false);
      return v.is_object() && v.value("action", "") == "file_answer" &&
             v.value("offset", std::uint64_t{0}) == held;
    })) << "the resume did not ask for the rest from "
        << held;
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(again.quit(), 0);
  };
  for (int run = 0; run < runs(); ++run) {
    SCOPED_TRACE("quit " + std::to_string(run + 1) + " of " + std::to_string(runs()));
    one_quit(run);
    forget_app("download");
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, QuitInOrder, ::testing::ValuesIn(builds()), build_name);

// A share of the first (the optimised program, live for the whole suite),
// watched by the second, who quits while the stream plays in its docked
// window. Both with the stand-in H.264 coder (see screenshare_test.cpp).
class QuitWhileViewing : public JourneyTest, public ::testing::WithParamInterface<Build> {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true, .keep_records = true});
    signed_in_before("sharer", {&*server_}, "tester");
    signed_in_before("viewer", {&*server_}, "brook");
    null_sound_card("sharer");
    null_sound_card("viewer");
    pipewire_.emplace();
    if (!pipewire_->ready()) return;
    source_.emplace(TestVideoSource::Options{.width = 640, .height = 360});
    const auto node = source_->wait_for_node();
    if (!node) return;
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", desktop().bus_address());
    portal_.emplace(ScreenCastPortal::Options{.streams = {*node}});
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    portal_.reset();
    bus_env_.reset();
    source_.reset();
    pipewire_.reset();
    server_.reset();
  }
  void SetUp() override {
    if (pipewire_->missing()) GTEST_SKIP() << *pipewire_->missing() << " is not installed";
    ASSERT_TRUE(pipewire_->ready()) << pipewire_->report();
    ASSERT_TRUE(source_ && portal_ && portal_->ok()) << "no test screen or portal";
    if (auto why = native_windows_missing()) GTEST_SKIP() << *why;
  }

  static void in_lounge(Program& p) {
    ASSERT_TRUE(p.wait_ready()) << p.output();
    ASSERT_TRUE(p.click_text(".channel-btn", "Lounge")) << "no Lounge in the channel list";
    ASSERT_TRUE(
        p.wait_until("return document.querySelector('.voice-status-card .voice-status-channel')?.textContent "
                     "=== 'Lounge';",
                     30s))
        << "no voice card for Lounge: " << p.text(".sidebar") << "\n"
        << p.output();
  }

  // The sharer, live, once for the suite.
  static void sharer_live() {
    ScopedEnv program("KESTRUNE_JOURNEY_PROGRAM", std::string(KESTRUNE_JOURNEY_CODEC_PROGRAM));
    Program& sharer = app("sharer");
    if (sharer.exists(".voice-card-btn.stop")) return;
    in_lounge(sharer);
    ASSERT_TRUE(sharer.click_text(".voice-card-btn", "Go Live")) << sharer.last_error();
    ASSERT_TRUE(sharer.wait_until("return !!document.querySelector('.screenshare-panel');", 20s))
        << "no Stream Settings panel: " << sharer.text(".voice-status-card");
    ASSERT_TRUE(sharer.click_text(".screenshare-opt", "Monitor")) << sharer.last_error();
    ASSERT_TRUE(sharer.wait_until("return !document.querySelector('.screenshare-go-live')?.disabled;", 30s))
        << "Go Live stays disabled: " << sharer.text(".screenshare-footer");
    ASSERT_TRUE(sharer.click(".screenshare-go-live")) << sharer.last_error();
    ASSERT_TRUE(
        sharer.wait_until("return [...document.querySelectorAll('.voice-card-btn.stop')].some(b => "
                          "b.textContent.includes('Stop Stream'));",
                          30s))
        << "the share never went live: " << sharer.text(".voice-status-card") << "\n"
        << sharer.output();
  }

  // The viewer watching tester's stream in the docked window.
  static void watch(Program& viewer) {
    in_lounge(viewer);
    const std::string live_row =
        "[...document.querySelectorAll('.voice-member')].find(r => "
        "r.querySelector('.voice-member-name')?.textContent === 'tester' && r.querySelector('.live-badge'))";
    ASSERT_TRUE(viewer.wait_until("return !!" + live_row + ";", 30s))
        << "no live badge on tester: " << viewer.text(".channel-list");
    // Lounge's members sit below the fold of the small window: the window
    // grows to the screen (it comes back maximised after the first quit, as
    // it was left), and the wheel turns if that is not enough.
    if (!viewer.wait_until("return window.innerWidth >= 1500;", 2s)) {
      ASSERT_TRUE(viewer.click(".titlebar-btn[title='Maximize']")) << viewer.last_error();
      ASSERT_TRUE(viewer.wait_until("return window.innerWidth >= 1500;", 20s)) << "the window never grew";
    }
    const auto list = viewer.rect(".channel-list");
    ASSERT_TRUE(list);
    const std::string row_clear =
        "const row = " + live_row +
        "; const card = document.querySelector('.voice-status-card');"
        " return !!row && !!card && row.getBoundingClientRect().bottom <= card.getBoundingClientRect().top;";
    bool clear = viewer.wait_until(row_clear, 300ms);
    for (int turn = 0; turn < 20 && !clear; ++turn) {
      desktop().wheel(list->centre(), 2);
      clear = viewer.wait_until(row_clear, 300ms);
    }
    ASSERT_TRUE(clear) << "tester's row never came clear of the voice card";
    // A row that moved between the look and the double-click (a member
    // joining above it) is looked at and double-clicked again.
    bool watching = false;
    for (int attempt = 0; attempt < 3 && !watching; ++attempt) {
      const auto row = viewer.settled_rect(".voice-member", "tester");
      ASSERT_TRUE(row) << "tester's row never came to rest";
      desktop().click(row->centre());
      desktop().click(row->centre());
      watching = viewer.wait_until("return !document.querySelector('.chat-pane');", 5s);
    }
    ASSERT_TRUE(watching) << "the chat never gave way to the stream";
    ASSERT_TRUE(wait_until(
        [&] {
          const auto docked = find_video_window("Screen Share");
          return docked && docked->viewable && docked->width > 100;
        },
        30s))
        << "the stream never showed in its window\n"
        << viewer.output();
  }

  static std::optional<ScopedEnv> bus_env_;
  static std::optional<test_server::TestServer> server_;
  static std::optional<PipeWireDaemon> pipewire_;
  static std::optional<TestVideoSource> source_;
  static std::optional<ScreenCastPortal> portal_;
};

std::optional<ScopedEnv> QuitWhileViewing::bus_env_;
std::optional<test_server::TestServer> QuitWhileViewing::server_;
std::optional<PipeWireDaemon> QuitWhileViewing::pipewire_;
std::optional<TestVideoSource> QuitWhileViewing::source_;
std::optional<ScreenCastPortal> QuitWhileViewing::portal_;

TEST_P(QuitWhileViewing, WithTheTitleBarsClose) {
  step("the sharer goes live");
  sharer_live();
  if (HasFatalFailure()) return;
  const fs::path config = dir() / "viewer" / "config";
  const std::size_t leaves = frames_with(*server_, "leave_voice");
  for (int run = 0; run < runs(); ++run) {
    SCOPED_TRACE("quit " + std::to_string(run + 1) + " of " + std::to_string(runs()));
    step("watch");
    std::optional<ScopedEnv> program, log;
    program.emplace("KESTRUNE_JOURNEY_PROGRAM", std::string(program_of(GetParam(), true)));
    log.emplace("KESTRUNE_LOG", std::string("info"));  // a failure shows how the program saw it
    Program& viewer = app("viewer");
    program.reset();
    log.reset();
    watch(viewer);
    if (HasFatalFailure()) return;
    step("quit while watching");
    const auto exit = viewer.quit_by(QuitBy::close_button);
    const std::string output = viewer.output();
    forget_app("viewer");
    expect_ordered_exit(exit, config, output);
    EXPECT_EQ(frames_with(*server_, "leave_voice"), leaves) << "the quit told the server it left";
    EXPECT_FALSE(find_video_window("Screen Share")) << "the stream's window outlived the program";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, QuitWhileViewing, ::testing::ValuesIn(builds()), build_name);

}  // namespace
}  // namespace kestrune::testing::journey
