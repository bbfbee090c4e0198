/*
 * Follows the record of a call to rejoin from JSON text through save, clear, flush and load. save
 * and clear each hand over a change, and flush reports whether the newest one reached the disk, so
 * the tests flush before they look at the file. parse applies the format rules alone, while load
 * also refuses a record that is too old for the time it is given.
 */
#include "state/voice_resume.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/file_write.hpp"
#include "base/save_report.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::state::voice_resume {
namespace {

using namespace std::chrono_literals;

// The quotes, backslash and non-ASCII letters make the round trip cover escaping: the first two
// gain a backslash in the file, the letters stay as they are.
VoiceResume sample() {
  return {"chat.example:8443", "c1", "Lounge \"A\" \\ ünï", "Home", true, false, 1700000000, false};
}

class VoiceResumeFile : public ::testing::Test {
 protected:
  // Declared first because env and file are both derived from it.
  testing::TempDir dir;
  testing::ScopedEnv env{"KESTRUNE_CONFIG_DIR", dir.path().string()};
  std::filesystem::path file = dir / "voice_resume.json";
  // Lets a test choose the current time, in seconds since 1970, so that no check depends on the
  // real clock.
  rt::WallTime at(std::uint64_t seconds) { return rt::WallTime(std::chrono::seconds(seconds)); }
};

TEST_F(VoiceResumeFile, WritesCompactFieldsInOrderAndReadsThemBack) {
  save(sample());
  ASSERT_TRUE(flush());
  auto text = base::files::read(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"address":"chat.example:8443","channel_id":"c1","channel_name":"Lounge \"A\" \\ ünï",)"
            R"("server_name":"Home","muted":true,"deafened":false,"at":1700000000,"deliberate":false})");
  EXPECT_FALSE(std::filesystem::exists(dir / "voice_resume.json.tmp"));
  EXPECT_EQ(load(at(1700000000)), sample());
}

TEST_F(VoiceResumeFile, ReaderRules) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // Holds every required key and leaves out deliberate, which is optional.
  const std::string base =
      R"("address":"a","channel_id":"c","channel_name":"n","server_name":"s","muted":false,"deafened":true,"at":5)";
  const Case cases[] = {
      {"no deliberate", "{" + base + "}", true},
      {"foreign key", "{" + base + R"(,"colour":"red"})", true},
      {"keys in another order",
       R"({"at":5,"deafened":true,"muted":false,"server_name":"s","channel_name":"n","channel_id":"c","address":"a"})",
       true},
      {"trailing whitespace", "{" + base + "}\n ", true},
      {"missing at",
       R"({"address":"a","channel_id":"c","channel_name":"n","server_name":"s","muted":false,"deafened":true})",
       false},
      {"key twice", "{" + base + R"(,"at":6})", false},
      {"trailing text", "{" + base + "}x", false},
      {"negative at",
       R"({"address":"a","channel_id":"c","channel_name":"n","server_name":"s","muted":false,"deafened":true,"at":-1})",
       false},
  };
  for (const auto& c : cases) {
    auto record = parse(c.text);
    EXPECT_EQ(record.has_value(), c.reads) << c.name;
    if (record) {
      // No case supplies this key, so a record that reads must have it false.
      EXPECT_FALSE(record->deliberate) << c.name;
    }
  }
}

TEST_F(VoiceResumeFile, RecordsOlderThanTenMinutesAreNotRejoined) {
  auto record = sample();
  // The limit is inclusive: an age of exactly 600 seconds is still fresh, 601 is not.
  EXPECT_TRUE(is_fresh(record, at(record.at + 600)));
  EXPECT_FALSE(is_fresh(record, at(record.at + 601)));
  EXPECT_TRUE(is_fresh(record, at(record.at - 50)));  // made "in the future": age 0
  EXPECT_TRUE(is_fresh(record, rt::WallTime(-10s)));  // a clock before 1970

  save(record);
  ASSERT_TRUE(flush());
  EXPECT_FALSE(load(at(record.at + 601)));
  EXPECT_TRUE(std::filesystem::exists(file)) << "a stale file is left for the next save or clear";
}

// The newest change wins, whichever of the two it is.
TEST_F(VoiceResumeFile, TheNewestOfSaveAndClearIsWhatLands) {
  save(sample());
  clear();
  ASSERT_TRUE(flush());
  EXPECT_FALSE(std::filesystem::exists(file));
  clear();  // nothing there: no error
  EXPECT_TRUE(flush());

  // Now the other way round: the last save must win over both the clear and the save before it.
  clear();
  auto muted = sample();
  // sample() is muted, so turning the flag off makes this record differ from the one saved just
  // before it.
  muted.muted = false;
  save(sample());
  save(muted);
  ASSERT_TRUE(flush());
  EXPECT_EQ(load(at(sample().at)), muted);
}

// A save that cannot be made is said in the window like any other file's,
// and the sentence goes once the file can be written again.
TEST(VoiceResumeUnwritable, AFailedSaveIsSaidAndKeptForTheNextTry) {
  // Guards said, which the callback fills and the test reads at the end.
  std::mutex mutex;
  std::vector<base::saves::Change> said;
  base::saves::forget_failures();
  base::saves::deliver_to([&](base::saves::Change c) {
    std::lock_guard lock(mutex);
    said.push_back(std::move(c));
  });
  testing::TempDir dir;
  const auto config = dir / "config";
  testing::ScopedEnv env{"KESTRUNE_CONFIG_DIR", config.string()};
  // A plain file where the config folder should be makes the save fail with "Not a directory".
  // Unlike folder permissions, this also works when the tests run as root.
  ASSERT_TRUE(base::files::replace(config, "not a folder", base::files::Access::ordinary));
  save(sample());
  EXPECT_FALSE(flush());
  // With a real folder in place, the next flush must write the record without another call to
  // save.
  std::filesystem::remove(config);
  std::filesystem::create_directories(config);
  EXPECT_TRUE(flush()) << "the record was kept for another try";
  EXPECT_EQ(load(rt::WallTime(std::chrono::seconds(sample().at))), sample());
  // The callback holds references to said and mutex, so it is detached before they go out of
  // scope.
  base::saves::deliver_to({});
  std::lock_guard lock(mutex);
  // One failure and one recovery: first the sentence, then the same file name with nullopt, which
  // withdraws it.
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].file, "voice_resume.json");
  EXPECT_EQ(said[0].sentence,
            "Couldn't save the call to rejoin: Not a directory. Kestrune will keep trying.");
  EXPECT_EQ(said[1], (base::saves::Change{"voice_resume.json", std::nullopt}));
}

}  // namespace
}  // namespace kestrune::state::voice_resume
