/*
 * Checks how the local identity, a vault key with the vault's data, is turned into JSON, kept in
 * identity.json and read again. The first tests work on texts alone and fix the defaults, the
 * order of the keys and the records that are refused. The file tests run on a fixture that points
 * the configuration folder at a temporary one and collects the log, so they can compare the file,
 * the loaded value and the warnings. Between them they hold the rule that neither keys unknown to
 * this version nor an unreadable file may be lost.
 */
#include "identity/local.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/file_write.hpp"
#include "base/log.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::identity {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

const std::string kKey(64, 'a');

// The servers go in with b.example first, so that the address order seen in the written text
// cannot come from the order of insertion. The two records also differ in every field, which would
// show a mix-up between them.
identity::VaultData vault_with_server() {
  identity::VaultData data;
  data.account_key = std::string(64, '1');
  data.recovery_key = std::string(64, '2');
  data.servers["b.example"] = {std::string("srv-b"), true, false, 5};
  data.servers["a.example:8443"] = {std::nullopt, false, true, 9};
  data.profile.username = "Ada";
  data.profile.updated = 3;
  return data;
}

TEST(VaultData, MinimalObjectReadsWithDefaultsAndWritesEveryKey) {
  // Only the two keys are required. The input gives them in the other order and adds an unknown
  // member; the output puts the known members in their fixed order, fills in the defaults and
  // keeps the unknown one at the end.
  auto data = json::from_str<identity::VaultData>(R"({"recovery_key":"r","account_key":"a","extra":[1]})");
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->dm_keyring, std::nullopt);
  EXPECT_EQ(data->dm_updated, 0);
  EXPECT_TRUE(data->servers.empty());
  EXPECT_EQ(data->profile, identity::Profile{});
  EXPECT_EQ(json::to_string(*data),
            R"({"account_key":"a","recovery_key":"r","dm_keyring":null,"dm_updated":0,"servers":{},)"
            R"("profile":{"username":"","tagline":"","bio":"","avatar":null,"updated":0},"extra":[1]})");
}

TEST(VaultData, ServersAreWrittenInAddressOrderAndALaterDuplicateWins) {
  const std::string compact = json::to_string(vault_with_server());
  EXPECT_LT(compact.find("a.example:8443"), compact.find("b.example"));
  EXPECT_EQ(json::from_str<identity::VaultData>(compact).value(), vault_with_server());

  // Server addresses are data, so a repeated one is settled by the later entry. A repeated member
  // of a record is an error instead, as the next test shows.
  auto twice = json::from_str<identity::VaultData>(
      R"({"account_key":"a","recovery_key":"r","servers":{"s":{"updated":1},"s":{"updated":2}}})");
  ASSERT_TRUE(twice) << twice.error().message();
  EXPECT_EQ(twice->servers.at("s").updated, 2);
}

TEST(VaultData, RejectsMalformedRecords) {
  // The same strictness holds inside nested records: a repeated member of the profile or a number
  // as a server's identity refuses the whole vault.
  const char* cases[] = {
      R"({"recovery_key":"r"})",                                              // no account key
      R"({"account_key":"a"})",                                               // no recovery key
      R"({"account_key":null,"recovery_key":"r"})",                           // null where a text is needed
      R"({"account_key":"a","recovery_key":"r","servers":{},"servers":{}})",  // key given twice
      R"({"account_key":"a","recovery_key":"r","profile":{"bio":"x","bio":"y"}})",
      R"({"account_key":"a","recovery_key":"r","servers":{"s":{"identity":1}}})",
      R"({"account_key":"a","recovery_key":"r","dm_updated":1.5})",
  };
  for (const char* text : cases) EXPECT_FALSE(json::from_str<identity::VaultData>(text)) << text;
}

TEST(LocalIdentity, VaultKeyBytesNeedExactly32BytesOfHex) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {std::string(64, 'f'), true},  {std::string(64, 'F'), true},        {std::string(62, 'f'), false},
      {std::string(66, 'f'), false}, {std::string(63, 'f') + "g", false}, {"", false},
  };
  for (const Case& c : cases) {
    // A Local can be made with any text as its key; whether the text is usable shows only when the
    // bytes are asked for.
    const Local local(c.text, {});
    EXPECT_EQ(local.vault_key_bytes().has_value(), c.valid) << c.text;
  }
  // The first digit of a pair is the high half of the byte and upper case is read too: "0A" gives
  // 10.
  const Local mixed("0A" + std::string(62, '0'), {});
  EXPECT_EQ(mixed.vault_key_bytes()->at(0), 0x0a);
}

TEST(LocalIdentity, FileTextIsIndentedWithKeyFirst) {
  Local local(kKey, {});
  local.data.account_key = "s";
  local.data.recovery_key = "p";
  // The whole text is compared, so the two-space indent, the member order and the missing line
  // feed at the end are all fixed here.
  EXPECT_EQ(
      to_file_text(local),
      "{\n  \"vault_key\": \"" + kKey +
          "\",\n  \"data\": {\n    \"account_key\": \"s\",\n    \"recovery_key\": \"p\",\n"
          "    \"dm_keyring\": null,\n    \"dm_updated\": 0,\n    \"servers\": {},\n    \"profile\": {\n"
          "      \"username\": \"\",\n      \"tagline\": \"\",\n      \"bio\": \"\",\n      \"avatar\": "
          "null,\n"
          "      \"updated\": 0\n    }\n  }\n}");
}

// Gives each test an empty configuration folder of its own and a log to read. The folder "cfg"
// itself is not created, so a test also sees what happens when it is missing.
class IdentityFile : public ::testing::Test {
 protected:
  // The sink keeps a reference to log_. That works because members are constructed before this
  // body runs. Messages below warning level are filtered out, so an empty log means no warnings or
  // errors.
  IdentityFile() {
    base::log::install(*base::log::Filter::parse("warn"),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
  }
  // Runs before the members are destroyed, so the logging is set up anew while log_ still exists.
  ~IdentityFile() override { base::log::install(base::log::Filter()); }

  // Puts any text in the file without going through save(), which could only write well-formed
  // ones. The folder has to be made first, as opening the stream does not create it.
  void write_raw(const std::string& text) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_) << text;
  }

  // Must stay the first member: env_ and path_ are initialised from it. Members are destroyed in
  // reverse order, so the folder outlives the variable that points to it.
  TempDir root_;
  ScopedEnv env_{"KESTRUNE_CONFIG_DIR", (root_ / "cfg").string()};
  std::filesystem::path path_ = root_ / "cfg/identity.json";
  std::ostringstream log_;
};

TEST_F(IdentityFile, SavesOwnerOnlyAndLoadsBack) {
  const Local local(kKey, vault_with_server());
  save(local);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0600 is reading and writing for
  // the owner and nothing for others, as the file holds keys in plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load(), local);
  EXPECT_EQ(log_.str(), "");
}

TEST_F(IdentityFile, MissingFileIsNoIdentityWithoutAWord) {
  // A first start has no file yet, so this must be told apart from an unreadable one, which does
  // warn.
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_EQ(log_.str(), "");
}

TEST_F(IdentityFile, AnyMemberLayoutReadsButBothMembersAreNeeded) {
  write_raw(R"({"data":{"recovery_key":"p","account_key":"s"},"unknown":1,"vault_key":"k"})");
  // Loaded twice in a row: reading a good file leaves it where it is.
  ASSERT_TRUE(load());
  EXPECT_EQ(load()->vault_key, "k");
}

// What a newer version keeps in the file and in the vault inside it, at every
// level, is still there after this version loads and saves it again.
TEST_F(IdentityFile, KeysOfANewerVersionSurviveALoadAndASave) {
  // One unknown key at each level: "device" in the file, "wallet" in the vault, "pinned" in a
  // server and "pronouns" in the profile.
  write_raw(R"({"vault_key":"k","device":{"name":"laptop"},"data":{"account_key":"s","recovery_key":"p",)"
            R"("wallet":["w"],"servers":{"a.example":{"updated":4,"pinned":true}},)"
            R"("profile":{"username":"Ada","pronouns":"she"}}})");
  auto loaded = load();
  ASSERT_TRUE(loaded);
  // A known value is changed so that the test also proves the save wrote new contents and did not
  // just leave the old file in place.
  loaded->data.profile.username = "Ada L.";
  save(*loaded);
  // Read with the plain JSON parser and not with load(), which would hide a key that was lost on
  // the way to the file.
  const auto written = nlohmann::json::parse(base::files::read(path_).value());
  EXPECT_EQ(written.at("device"), nlohmann::json::parse(R"({"name":"laptop"})"));
  EXPECT_EQ(written.at("data").at("wallet"), nlohmann::json::parse(R"(["w"])"));
  EXPECT_EQ(written.at("data").at("servers").at("a.example").at("pinned"), true);
  EXPECT_EQ(written.at("data").at("profile").at("pronouns"), "she");
  EXPECT_EQ(written.at("data").at("profile").at("username"), "Ada L.");
  EXPECT_EQ(load(), loaded);
}

TEST_F(IdentityFile, UnparsableFileWarnsOnceAndIsKeptAside) {
  // Well-formed JSON that fails only because vault_key is given twice. Its account key stands for
  // one that must not be lost.
  const std::string broken =
      R"({"vault_key":"k","vault_key":"k","data":{"account_key":"precious","recovery_key":"p"}})";
  write_raw(broken);
  EXPECT_EQ(load(), std::nullopt);
  const std::string logged = log_.str();
  const auto first = logged.find("identity.json unreadable: duplicate field `vault_key`");
  ASSERT_NE(first, std::string::npos) << logged;
  // The search starts again just after the first match, so a second warning anywhere later would
  // be found.
  EXPECT_EQ(logged.find("identity.json unreadable", first + 1), std::string::npos);
  EXPECT_NE(logged.find("kestrune_client::account"), std::string::npos) << logged;

  // A new identity saved later never overwrites the old key.
  save(Local(kKey, vault_with_server()));
  // The old text is compared byte for byte under its new name, while the new identity loads from
  // the usual one.
  EXPECT_EQ(base::files::read(root_ / "cfg/identity.json.invalid").value_or(""), broken);
  EXPECT_EQ(load()->vault_key, kKey);
}

TEST_F(IdentityFile, FailedSaveIsLogged) {
  // A directory cannot be replaced by a file, so the save is bound to fail, whatever rights the
  // test runs with. The failure is looked for in the log.
  std::filesystem::create_directories(path_);  // a directory where the file belongs
  save(Local(kKey, {}));
  EXPECT_NE(log_.str().find("couldn't save identity.json: "), std::string::npos) << log_.str();
}

}  // namespace
}  // namespace kestrune::identity
