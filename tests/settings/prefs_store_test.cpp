#include "settings/prefs_file.hpp"

#include <gtest/gtest.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/save_report.hpp"
#include "rt/owned_thread.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::settings {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ScopedEnv;
using testing::TempDir;

std::string slurp(const std::filesystem::path& p) { return base::files::read(p).value_or("<missing>"); }

class PrefsStore : public ::testing::Test {
 protected:
  PrefsStore() {
    base::log::install(*base::log::Filter::parse("warn"),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
  }
  ~PrefsStore() override { base::log::install(base::log::Filter()); }

  void write_file(std::string_view text) {
    std::filesystem::create_directories(dir_path_);
    std::ofstream(path_, std::ios::binary) << text;
  }
  [[nodiscard]] std::string logged() const { return log_.str(); }

  TempDir root_;
  std::filesystem::path dir_path_ = root_ / "config/kestrune";
  std::filesystem::path path_ = dir_path_ / "prefs.json";
  ScopedEnv env_{"KESTRUNE_CONFIG_DIR", dir_path_.string()};
  std::ostringstream log_;
};

TEST_F(PrefsStore, NoFileGivesTheDefaultsSilently) {
  EXPECT_EQ(load_prefs(), models::Prefs{});
  EXPECT_EQ(logged(), "");
}

TEST_F(PrefsStore, ReadsTheFileItWrote) {
  models::Prefs prefs;
  prefs.theme = "ruby";
  prefs.user_volumes["u"] = {0.5f, true};
  ASSERT_TRUE(write_prefs(prefs));
  EXPECT_EQ(load_prefs(), prefs);
  EXPECT_FALSE(std::filesystem::exists(base::files::temporary_sibling(path_)));
}

TEST_F(PrefsStore, ARefusedFileIsReportedAndKeptAsideBeforeTheNextWrite) {
  write_file("{");
  EXPECT_EQ(load_prefs(), models::Prefs{});
  EXPECT_EQ(load_prefs(), models::Prefs{});  // main and the root component both load
  EXPECT_NE(
      logged().find("prefs.json exists but failed to parse, falling back to defaults (all saved settings "
                    "reset): "),
      std::string::npos)
      << logged();
  EXPECT_EQ(slurp(path_), "{") << "loading leaves the file as it was";

  models::Prefs fresh;
  fresh.theme = "emerald";
  ASSERT_TRUE(write_prefs(fresh));
  EXPECT_EQ(slurp(path_.string() + ".invalid"), "{");
  EXPECT_EQ(load_prefs(), fresh);

  ASSERT_TRUE(write_prefs(fresh));  // only the refused file is kept, not every older save
  EXPECT_FALSE(std::filesystem::exists(path_.string() + ".invalid.2"));
}

TEST_F(PrefsStore, AFileThatIsNotUtf8GivesTheDefaultsWithoutTheParseWarning) {
  write_file("{\"theme\": \"\xff\xfe\"}");
  EXPECT_EQ(load_prefs(), models::Prefs{});
  EXPECT_EQ(logged().find("failed to parse"), std::string::npos);
  ASSERT_TRUE(write_prefs(models::Prefs{}));
  EXPECT_EQ(slurp(path_.string() + ".invalid"), "{\"theme\": \"\xff\xfe\"}");
}

TEST_F(PrefsStore, FlushWritesOnlyAParkedRecord) {
  EXPECT_TRUE(flush_prefs());
  EXPECT_FALSE(std::filesystem::exists(dir_path_)) << "nothing parked: the file is not touched";
  {
    std::lock_guard lock(PENDING_PREFS.mutex);
    PENDING_PREFS.record = models::Prefs{};
    PENDING_PREFS.record->theme = "ultra-dark";
  }
  EXPECT_TRUE(flush_prefs());  // creates the missing directory too
  EXPECT_EQ(load_prefs().theme, "ultra-dark");
  std::lock_guard lock(PENDING_PREFS.mutex);
  EXPECT_FALSE(PENDING_PREFS.record);
}

TEST_F(PrefsStore, AQuitRightAfterAChangeStillWritesIt) {
  models::Prefs prefs;
  prefs.theme = "quit";
  save_prefs(prefs);           // the real writer would wait 400 ms
  EXPECT_TRUE(flush_prefs());  // the quit path
  EXPECT_EQ(load_prefs().theme, "quit");
  std::lock_guard lock(PENDING_PREFS.mutex);
  EXPECT_FALSE(PENDING_PREFS.record) << "the writer thread finds nothing left to write";
}

// A newer version's keys stay in the file: at the top level even when the
// record handed over was put together afresh (as the state does from its
// separate values), inside nested records as long as the record came from
// the file.
TEST_F(PrefsStore, KeysOfANewerVersionSurviveTheNextSave) {
  write_file(R"({"theme":"ruby","later":{"deep":[1,null]},"audio":{"input_volume":0.5,"later_audio":true}})");
  models::Prefs loaded = load_prefs();
  loaded.theme = "emerald";
  ASSERT_TRUE(write_prefs(loaded));
  auto written = nlohmann::json::parse(slurp(path_));
  EXPECT_EQ(written.at("theme"), "emerald");
  EXPECT_EQ(written.at("later"), nlohmann::json::parse(R"({"deep":[1,null]})"));
  EXPECT_EQ(written.at("audio").at("later_audio"), true);
  EXPECT_EQ(load_prefs(), loaded);

  models::Prefs afresh;
  afresh.theme = "ruby";
  ASSERT_TRUE(write_prefs(afresh));
  written = nlohmann::json::parse(slurp(path_));
  EXPECT_EQ(written.at("theme"), "ruby");
  EXPECT_EQ(written.at("later"), nlohmann::json::parse(R"({"deep":[1,null]})"));
}

// What the window is told of the saves while it lives: the writer thread may report too.
class SaidSaves {
 public:
  SaidSaves() {
    base::saves::forget_failures();
    base::saves::deliver_to([this](base::saves::Change c) {
      std::lock_guard lock(mutex_);
      said_.push_back(std::move(c));
    });
  }
  ~SaidSaves() { base::saves::deliver_to({}); }
  SaidSaves(const SaidSaves&) = delete;
  SaidSaves& operator=(const SaidSaves&) = delete;
  [[nodiscard]] std::vector<base::saves::Change> said() {
    std::lock_guard lock(mutex_);
    return said_;
  }

 private:
  std::mutex mutex_;
  std::vector<base::saves::Change> said_;
};

// The record parked once no write is under way.
std::optional<models::Prefs> parked_record() {
  std::lock_guard writing(PENDING_PREFS.write_mutex);
  std::lock_guard lock(PENDING_PREFS.mutex);
  return PENDING_PREFS.record;
}

// A save that fails is said once, keeps the file saved before whole, and
// keeps its record for the next try; the next change's snapshot is written.
// (The writer thread, woken by an earlier test, may make one of the tries.)
TEST_F(PrefsStore, AFailedSaveIsSaidOnceAndTheNextChangeWritesIt) {
  SaidSaves window;
  models::Prefs before;
  before.theme = "before";
  ASSERT_TRUE(write_prefs(before));
  // A directory where the temporary file goes: the save cannot be made, whoever runs the test.
  const auto blocker = base::files::temporary_sibling(path_) / "blocker";
  std::filesystem::create_directories(blocker);
  {
    std::lock_guard lock(PENDING_PREFS.mutex);
    PENDING_PREFS.record = models::Prefs{};
    PENDING_PREFS.record->theme = "after";
  }
  (void)flush_prefs();
  ASSERT_TRUE(parked_record());
  EXPECT_EQ(parked_record()->theme, "after") << "the record was kept for another try";
  EXPECT_FALSE(flush_prefs());
  EXPECT_EQ(load_prefs().theme, "before");
  auto said = window.said();
  ASSERT_EQ(said.size(), 1u) << "said once for the run";
  EXPECT_EQ(said[0].file, "prefs.json");
  EXPECT_EQ(said[0].sentence, "Couldn't save your settings: Is a directory. Kestrune will keep trying.");
  EXPECT_NE(logged().find("couldn't save prefs.json: Is a directory"), std::string::npos) << logged();

  std::filesystem::remove_all(blocker.parent_path());
  models::Prefs newer;
  newer.theme = "newer";
  save_prefs(newer);  // the next change brings the whole record
  EXPECT_TRUE(flush_prefs());
  EXPECT_EQ(load_prefs().theme, "newer");
  said = window.said();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], (base::saves::Change{"prefs.json", std::nullopt})) << "the sentence is taken back";
}

// Holds every thread that logs until the test lets it go, so a write can be
// stopped half-way (at the warning about the file it keeps aside).
class GateSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  std::promise<void> reached;
  void let_go() { opened_.set_value(); }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    if (!reached_once_.exchange(true)) reached.set_value();
    open_.wait();
  }
  void flush_() override {}

 private:
  std::promise<void> opened_;
  std::shared_future<void> open_ = opened_.get_future().share();
  std::atomic<bool> reached_once_ = false;
};

TEST_F(PrefsStore, ASaveDuringAWriteDoesNotWaitForTheDisk) {
  write_file("{");
  (void)load_prefs();  // refused: the next write moves it aside and says so
  auto gate = std::make_shared<GateSink>();
  base::log::install(*base::log::Filter::parse("warn"), gate);
  {
    std::lock_guard lock(PENDING_PREFS.mutex);
    PENDING_PREFS.record = models::Prefs{};
    PENDING_PREFS.record->theme = "first";
  }
  std::thread flushing([] { (void)flush_prefs(); });
  gate->reached.get_future().wait();  // the flush is in the middle of its write

  models::Prefs second;
  second.theme = "second";
  auto saving = std::async(std::launch::async, [second] { save_prefs(second); });
  const bool returned = saving.wait_for(5s) == std::future_status::ready;
  gate->let_go();
  flushing.join();
  EXPECT_TRUE(returned) << "save_prefs waited for the write under way";
  EXPECT_EQ(load_prefs().theme, "first");
  EXPECT_TRUE(flush_prefs());  // before the writer thread's own turn
  EXPECT_EQ(load_prefs().theme, "second");
}

// The debounce, driven by a clock that moves only when the test says so.
class PrefsWriterLoop : public ::testing::Test {
 protected:
  PrefsWriterLoop() {
    thread_ =
        std::thread([this] { settings::write_behind::run(queue_, clock_, 400ms, [this] { ++flushes_; }); });
    clock_.wait_parks_beyond(0);
  }
  ~PrefsWriterLoop() override {
    queue_.close();
    thread_.join();
  }
  void wake() {
    const std::size_t parks = clock_.parks();
    queue_.send();
    clock_.wait_parks_beyond(parks);
  }

  FakeClock clock_;
  settings::write_behind::WakeQueue queue_{clock_};
  std::atomic<int> flushes_ = 0;
  std::thread thread_;
};

TEST_F(PrefsWriterLoop, ABurstGivesOneWriteAfterItsLastChange) {
  wake();
  clock_.advance(100ms);
  wake();
  clock_.advance(100ms);
  wake();  // three changes 100 ms apart
  clock_.advance(399ms);
  EXPECT_EQ(flushes_, 0);
  clock_.advance(1ms);
  EXPECT_EQ(flushes_, 1);
  clock_.advance(5000ms);
  EXPECT_EQ(flushes_, 1) << "nothing more without a new change";
  wake();
  clock_.advance(400ms);
  EXPECT_EQ(flushes_, 2);
}

TEST_F(PrefsWriterLoop, ChangesThatKeepComingPostponeTheWrite) {
  for (int i = 0; i < 10; ++i) {
    wake();
    clock_.advance(350ms);
  }
  EXPECT_EQ(flushes_, 0);
  clock_.advance(50ms);
  EXPECT_EQ(flushes_, 1);
}

// Closing the queue (quit) ends the loop after one more flush, whether a
// change was still waiting out the quiet time or a failed write kept its record.
TEST(PrefsWriterClose, ClosingFlushesAndEnds) {
  for (const bool change_waiting : {true, false}) {
    FakeClock clock;
    settings::write_behind::WakeQueue queue(clock);
    int flushes = 0;
    std::thread writer([&] { settings::write_behind::run(queue, clock, 400ms, [&] { ++flushes; }); });
    clock.wait_parks_beyond(0);
    if (change_waiting) {
      const std::size_t parks = clock.parks();
      queue.send();
      clock.wait_parks_beyond(parks);
    }
    queue.close();
    writer.join();
    EXPECT_EQ(flushes, 1) << (change_waiting ? "a change waiting" : "idle");
  }
}

// The writer is a thread of the registry: quit's stop ends it once it has
// written what was parked.
TEST(PrefsWriterDeathTest, QuitStopsTheWriterAfterItsLastWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where the writer has not started
  EXPECT_EXIT(
      {
        int status = 0;
        {
          TempDir dir;
          ScopedEnv env("KESTRUNE_CONFIG_DIR", dir.path().string());
          const auto background = save_prefs_in_background();
          models::Prefs prefs;
          prefs.theme = "quitting";
          save_prefs(prefs);
          auto running = rt::running_thread_names();
          if (std::ranges::find(running, "prefs-writer") == running.end()) status = 1;
          const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + 2s);
          if (!late.empty()) status = 2;
          if (load_prefs().theme != "quitting") status = 3;
          running = rt::running_thread_names();
          if (std::ranges::find(running, "prefs-writer") != running.end()) status = 4;
        }
        std::exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

// Without a quit the writer is not joined: it may still be waiting out a
// change while the process exits (its owner never ended). An exit handler
// registered before the writer's first use runs after everything made since
// has been destroyed, and holds the exit open until the writer has written.
TEST(PrefsWriterDeathTest, StillWritesWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where the writer has not started
  EXPECT_EXIT(
      {
        static const TempDir* const dir = new TempDir;  // still there for the exit handler
        ::setenv("KESTRUNE_CONFIG_DIR", dir->path().c_str(), 1);
        std::atexit([] {
          for (int i = 0; i < 1000; ++i) {
            {
              std::lock_guard writing(PENDING_PREFS.write_mutex);  // held by the writer for its whole write
              std::lock_guard lock(PENDING_PREFS.mutex);
              if (!PENDING_PREFS.record) break;
            }
            std::this_thread::sleep_for(10ms);
          }
          const bool written = std::filesystem::exists(dir->path() / "prefs.json");
          std::error_code ec;
          std::filesystem::remove_all(dir->path(), ec);
          if (!written) std::_Exit(3);
        });
        (void)save_prefs_in_background().release();
        models::Prefs prefs;
        prefs.theme = "exiting";
        save_prefs(prefs);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kestrune::settings
