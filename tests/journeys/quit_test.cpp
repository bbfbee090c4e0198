// Quitting in the middle of things, as a person does (the title bar's close)
// and as the desktop does (SIGTERM when the session ends): in a call and
// during a download (watching a share: quit_viewing_test.cpp). Every quit ends with status 0 within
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
#include "support/journey/quit_checks.hpp"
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
using namespace quit_checks;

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
      // The record is written behind the join, once its writer's quiet period is over.
      const auto resume = config("call") / "voice_resume.json";
      for (auto until = std::chrono::steady_clock::now() + 10s;
           !fs::exists(resume) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(fs::exists(resume)) << "the call left no resume record";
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
    // A click that lands while the new window is still being placed on a
    // loaded machine opens nothing: the button is clicked again until the
    // list shows.
    bool listed = false;
    for (int attempt = 0; attempt < 3 && !listed; ++attempt) {
      ASSERT_TRUE(again.click(".transfers-btn")) << again.last_error();
      listed = again.wait_until("return !!document.querySelector('.transfers-modal');", 5s);
    }
    ASSERT_TRUE(listed) << "the transfers list does not open";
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
    step("quit after the resume");
    EXPECT_EQ(again.quit(), 0);
  };
  for (int run = 0; run < runs(); ++run) {
    SCOPED_TRACE("quit " + std::to_string(run + 1) + " of " + std::to_string(runs()));
    one_quit(run);
    forget_app("download");
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, QuitInOrder, ::testing::ValuesIn(builds()), build_name);

}  // namespace
}  // namespace kestrune::testing::journey
