/*
 * Checks the direct-message record stored as dms.json, first its exact JSON text and then its way
 * through save_dm_local and load_dm_local. The file tests point KESTRUNE_CONFIG_DIR into a
 * temporary directory and collect warnings in a string, so both the file and the log can be
 * examined. The record holds the keyring, so the cases insist on owner-only permissions and on a
 * copy of a broken file being kept.
 */
#include "state/dm_file.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "json/write.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::state {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Masks off the file type and keeps the permission, setuid, setgid and sticky bits, so a regular
// file can be compared directly with 0600.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DmLocalText, EmptyRecordLayout) {
  EXPECT_EQ(
      json::to_pretty_string(models::DmLocal{}),
      "{\n  \"keyring\": null,\n  \"backup\": null,\n  \"pins\": {},\n  \"open\": [],\n  \"closed\": {},\n"
      "  \"send_via\": {}\n}");
  models::DmLocal one;
  one.open.push_back({"chat.example:8443", "u-1"});
  // The keyring is a plain string even when its text is JSON, so it is written with escaped quotes
  // and not as a nested object.
  one.keyring = "{\"k\":1}";
  EXPECT_EQ(
      json::to_pretty_string(one),
      "{\n  \"keyring\": \"{\\\"k\\\":1}\",\n  \"backup\": null,\n  \"pins\": {},\n  \"open\": [\n    {\n"
      "      \"address\": \"chat.example:8443\",\n      \"user_id\": \"u-1\"\n    }\n  ],\n  \"closed\": "
      "{},\n"
      "  \"send_via\": {}\n}");
}

// root_ comes first because env_ and path_ are built from it. The sink writes to log_ by
// reference; the destructor body runs before members are destroyed, so the logger is set up anew
// while log_ still exists.
class DmLocalFile : public ::testing::Test {
 protected:
  DmLocalFile() {
    base::log::install(*base::log::Filter::parse("warn"),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
  }
  ~DmLocalFile() override { base::log::install(base::log::Filter()); }
  TempDir root_;
  ScopedEnv env_{"KESTRUNE_CONFIG_DIR", (root_ / "cfg").string()};
  std::filesystem::path path_ = root_ / "cfg/dms.json";
  std::ostringstream log_;
};

TEST_F(DmLocalFile, SavesOwnerOnlyAndReadsBack) {
  models::DmLocal record;
  record.keyring = "secret keys";
  record.pins["peer"] = "msg";
  record.send_via["peer"] = "chat.example";
  ASSERT_TRUE(save_dm_local(record));
  EXPECT_EQ(mode_of(path_), 0600u);
  EXPECT_EQ(load_dm_local(), record);

  ::chmod(path_.c_str(), 0644);
  ASSERT_TRUE(save_dm_local(record));
  // The file had been opened up to 0644, so the save must set the mode on an existing file too,
  // not just on a new one.
  EXPECT_EQ(mode_of(path_), 0600u);
}

TEST_F(DmLocalFile, KeysOfANewerVersionSurviveALoadAndASave) {
  std::filesystem::create_directories(path_.parent_path());
  { std::ofstream(path_) << R"({"keyring":"k","drafts":{"peer":"hello"},"open":[]})"; }
  models::DmLocal record = load_dm_local();
  record.pins["peer"] = "msg";
  ASSERT_TRUE(save_dm_local(record));
  // The file is parsed as bare JSON, so "drafts" is looked for on disk and not through the loader.
  const auto written = nlohmann::json::parse(base::files::read(path_).value());
  EXPECT_EQ(written.at("drafts"), nlohmann::json::parse(R"({"peer":"hello"})"));
  EXPECT_EQ(written.at("pins").at("peer"), "msg");
  EXPECT_EQ(load_dm_local(), record);
}

TEST_F(DmLocalFile, MissingOrBrokenFilesStartFreshWithoutLosingTheKeys) {
  // A missing file is the normal first start: defaults, and no warning.
  EXPECT_EQ(load_dm_local(), models::DmLocal{});
  EXPECT_EQ(log_.str(), "");

  std::filesystem::create_directories(path_.parent_path());
  // The keyring here is readable, but the `open` entry has no user_id, and that one error turns
  // the whole load into an empty record.
  const char* broken = R"({"keyring": "precious", "open": [{"address": "a"}]})";
  { std::ofstream(path_) << broken; }
  ::chmod(path_.c_str(), 0600);
  EXPECT_EQ(load_dm_local(), models::DmLocal{});
  EXPECT_NE(log_.str().find("dms.json unreadable, starting fresh: missing field `user_id`"),
            std::string::npos)
      << log_.str();
  // Saving the empty record would wipe out the keyring, so by the end of this save the old text
  // must be in dms.json.invalid, byte for byte and still with mode 0600.
  ASSERT_TRUE(save_dm_local(models::DmLocal{}));
  const auto kept = root_ / "cfg/dms.json.invalid";
  EXPECT_EQ(base::files::read(kept).value_or(""), broken);
  EXPECT_EQ(mode_of(kept), 0600u);
}

}  // namespace
}  // namespace kestrune::state
