// What the window and the log hear of the saves of a file: a run of failures
// is said once, a success takes it back, and a later failure is said again.
#include "base/save_report.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/log_capture.hpp"

namespace kestrune {
namespace {

using base::saves::Change;

constexpr base::saves::SavedFile kPrefs{"prefs.json", "your settings"};
constexpr base::saves::SavedFile kServers{"servers.json", "your server list"};

const Result<void> kSaved{};
Result<void> failed(int code) { return fail(Error::system(code)); }

// The failures on record and the receiver outlive a single test, so the fixture clears the record
// before it subscribes: deliver_to hands over failures still standing, and those of an earlier
// test would land in changes_.
class SaveReport : public ::testing::Test {
 protected:
  SaveReport() {
    base::saves::forget_failures();
    base::saves::deliver_to([this](Change c) {
      std::lock_guard lock(mutex_);
      changes_.push_back(std::move(c));
    });
  }
  ~SaveReport() override {
    // The receiver captures this, so it is removed before the members go.
    base::saves::deliver_to({});
    base::saves::forget_failures();
  }
  // Takes the changes and leaves the list empty, so each expectation sees only what came since the
  // last call.
  std::vector<Change> changes() {
    std::lock_guard lock(mutex_);
    return std::exchange(changes_, {});
  }

  // Captures from debug level up, since the repeats of a failure are counted there.
  testing::LogCapture log_{"debug"};
  std::mutex mutex_;
  std::vector<Change> changes_;
};

TEST_F(SaveReport, ARunOfFailuresIsSaidOnceAndASuccessTakesItBack) {
  const std::string full = "Couldn't save your settings: No space left on device. Kestrune will keep trying.";
  base::saves::report(kPrefs, kSaved);
  EXPECT_EQ(changes(), std::vector<Change>{}) << "a save that works says nothing";

  // Five failures give one change and one warning, both from the first, then four debug lines.
  for (int keystroke = 0; keystroke < 5; ++keystroke) base::saves::report(kPrefs, failed(ENOSPC));
  EXPECT_EQ(changes(), (std::vector<Change>{{"prefs.json", full}}));
  EXPECT_EQ(
      log_.count("warning kestrune_client::files: files: couldn't save prefs.json: No space left on device"),
      1u);
  EXPECT_EQ(log_.count("still can't be saved"), 4u) << "the repeats go to the debug log only";

  // Only the first success ends the run; the second finds none and adds no change. A change
  // without a sentence is what takes the message back.
  base::saves::report(kPrefs, kSaved);
  base::saves::report(kPrefs, kSaved);
  EXPECT_EQ(changes(), (std::vector<Change>{{"prefs.json", std::nullopt}}));

  base::saves::report(kPrefs, failed(EROFS));
  EXPECT_EQ(changes(),
            (std::vector<Change>{{"prefs.json",
                                  "Couldn't save your settings: Read-only file system. Kestrune will "
                                  "keep trying."}}))
      << "said again after a success";
}

// Four reports give three changes: the second failure of prefs.json continues its own run, though
// servers.json failed in between, and the success is told for servers.json alone.
TEST_F(SaveReport, EachFileHasItsOwnRun) {
  base::saves::report(kPrefs, failed(ENOSPC));
  base::saves::report(kServers, failed(ENOSPC));
  base::saves::report(kPrefs, failed(ENOSPC));
  base::saves::report(kServers, kSaved);
  const auto got = changes();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].file, "prefs.json");
  EXPECT_EQ(got[1].file, "servers.json");
  EXPECT_TRUE(got[1].sentence);
  EXPECT_EQ(got[2], (Change{"servers.json", std::nullopt}));
}

TEST_F(SaveReport, AFailureBeforeTheWindowIsThereIsSaidWhenItComes) {
  base::saves::deliver_to({});
  base::saves::report(kServers, failed(EACCES));
  base::saves::report(kPrefs, failed(ENOSPC));
  base::saves::report(kPrefs, kSaved);  // mended before anyone could see it
  std::vector<Change> late;
  base::saves::deliver_to([&](Change c) { late.push_back(std::move(c)); });
  // Subscribing delivers by itself, with no new report: the failure of servers.json still stands,
  // while that of prefs.json ended before anyone listened.
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].file, "servers.json");
  EXPECT_EQ(late[0].sentence, base::saves::sentence(kServers, "Permission denied"));
  base::saves::report(kServers, failed(EACCES));
  EXPECT_EQ(late.size(), 1u) << "the run goes on: nothing more to say";
}

}  // namespace
}  // namespace kestrune
