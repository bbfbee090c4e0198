// "servers.json": the layout written, the entries read one by one, and a
// file that cannot be used kept aside rather than written over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/servers_file.hpp"
#include "base/file_write.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using kestrune::app::servers_file::parse;
using kestrune::app::servers_file::read;
using kestrune::app::servers_file::to_text;
using kestrune::app::servers_file::write;
using kestrune::models::AuthResponse;
using kestrune::models::ServerEntry;
using kestrune::testing::read_file;
using kestrune::testing::TempDir;

namespace {

ServerEntry server(std::string address) {
  ServerEntry e;
  e.address = std::move(address);
  return e;
}

}  // namespace

TEST(ServersFileLayout, KeysInOrderAsleepOnlyWhenTrueNoFinalNewline) {
  EXPECT_EQ(to_text({}), "[]");
  EXPECT_EQ(to_text({server("a:1")}),
            "[\n  {\n    \"address\": \"a:1\",\n    \"auth\": null,\n    \"last_channel\": null,\n"
            "    \"identity\": false\n  }\n]");

  ServerEntry full = server("b:2");
  full.auth = AuthResponse{"t\"k", "u1", "me", "admin"};
  full.last_channel = "c9";
  full.identity = true;
  full.asleep = true;
  EXPECT_EQ(to_text({full, server("c")}),
            "[\n  {\n    \"address\": \"b:2\",\n    \"auth\": {\n      \"token\": \"t\\\"k\",\n      "
            "\"user_id\": \"u1\",\n"
            "      \"username\": \"me\",\n      \"role\": \"admin\"\n    },\n    \"last_channel\": \"c9\",\n"
            "    \"identity\": true,\n    \"asleep\": true\n  },\n  {\n    \"address\": \"c\",\n    "
            "\"auth\": null,\n"
            "    \"last_channel\": null,\n    \"identity\": false\n  }\n]");
  // What is written reads back as it was.
  auto back = parse(to_text({full, server("c")}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries, (std::vector<ServerEntry>{full, server("c")}));
}

TEST(ServersFileLayout, EntriesReadOneByOne) {
  struct Case {
    const char* text;
    std::vector<std::string> addresses;  // the entries that read
    std::size_t skipped;
  };
  const Case cases[] = {
      {R"([{"address":"a"}])", {"a"}, 0},
      {R"( [{"address":"a","extra":{"x":[1]},"auth":null,"last_channel":null}] )", {"a"}, 0},
      {R"([{"address":"a","address":"b"},{"address":"c"}])", {"c"}, 1},     // a key given twice
      {R"([{"auth":null},{"address":"c"}])", {"c"}, 1},                     // no address
      {R"([{"address":"a","identity":"yes"},{"address":"c"}])", {"c"}, 1},  // a wrong type
      {R"([{"address":"a","auth":{"token":"t","user_id":"u"}},{"address":"c"}])",
       {"c"},
       1},  // auth lacks username
      {R"([7,{"address":"c"}])", {"c"}, 1},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    std::vector<std::string> got;
    for (const auto& e : parsed->entries) got.push_back(e.address);
    EXPECT_EQ(got, c.addresses) << c.text;
    EXPECT_EQ(parsed->skipped.size(), c.skipped) << c.text;
  }
  auto defaults = parse(R"([{"address":"a","auth":{"token":"t","user_id":"u","username":"n"}}])");
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->entries[0].identity);
  EXPECT_FALSE(defaults->entries[0].asleep);
  EXPECT_EQ(defaults->entries[0].auth->role, "");

  for (const char* whole : {"not json", "{\"address\":\"a\"}", "[] trailing", "[{\"address\":\"a\"}"})
    EXPECT_FALSE(parse(whole)) << whole;
}

TEST(ServersFileOnDisk, AFileThatLostEntriesIsKeptAsideBeforeTheWrite) {
  TempDir dir;
  const std::string original = R"([{"address":"good"},{"address":1}])";
  std::ofstream(dir / "servers.json") << original;
  auto list = read(dir.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].address, "good");
  EXPECT_EQ(read_file(dir / "servers.json.invalid"), original);

  ASSERT_TRUE(write(dir.path(), list));
  EXPECT_EQ(read(dir.path()).size(), 1u);
  EXPECT_EQ(read_file(dir / "servers.json.invalid"), original) << "the kept copy survives the write";
}

TEST(ServersFileOnDisk, AnUnusableFileIsMovedAsideAndReadsEmpty) {
  TempDir dir;
  EXPECT_TRUE(read(dir.path()).empty()) << "no file";
  EXPECT_FALSE(fs::exists(dir / "servers.json.invalid"));

  std::ofstream(dir / "servers.json") << "\xff\xfe garbage";
  EXPECT_TRUE(read(dir.path()).empty());
  EXPECT_FALSE(fs::exists(dir / "servers.json"));
  EXPECT_TRUE(fs::exists(dir / "servers.json.invalid"));

  fs::create_directory(dir / "servers.json");  // cannot be read as a file at all
  EXPECT_TRUE(read(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(dir / "servers.json.invalid.2"));
}

TEST(ServersFileOnDisk, WritesAreOwnerOnlyAndAFailureLeavesTheFileAlone) {
  TempDir dir;
  std::ofstream(dir / "servers.json") << "[]";
  fs::permissions(dir / "servers.json", fs::perms::all);
  ServerEntry e = server("a");
  e.auth = AuthResponse{"secret", "u", "n", ""};
  ASSERT_TRUE(write(dir.path(), {e}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "servers.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "servers.json.tmp"));

  // A configuration folder that is a file: the write fails, nothing is lost.
  std::ofstream(dir / "not-a-dir") << "x";
  EXPECT_FALSE(write(dir / "not-a-dir", {e}));
  EXPECT_EQ(read_file(dir / "not-a-dir"), "x");
}

// The window hands the whole list again at start and at the quit: a file that
// holds it already is not replaced (a replace syncs twice to disk), while a
// changed list, or a file changed beside it, is written.
TEST(ServersFileOnDisk, AListTheFileHoldsAlreadyIsNotWrittenAgain) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  const auto inode = [&file] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return std::pair{st.st_ino, st.st_mode & 0777};
  };
  ASSERT_TRUE(write(dir.path(), {server("a")}));
  const auto first = inode();

  fs::permissions(file, fs::perms::all);
  ASSERT_TRUE(write(dir.path(), {server("a")}));
  EXPECT_EQ(inode().first, first.first) << "the same list replaced the file";
  EXPECT_EQ(inode().second, 0600u) << "left readable by others";

  const auto before = inode();
  ASSERT_TRUE(write(dir.path(), {server("a"), server("b")}));
  EXPECT_NE(inode().first, before.first) << "replaced, not written in place";
  EXPECT_EQ(read_file(file), to_text({server("a"), server("b")}));

  std::ofstream(file) << "[";  // cut beside the program
  ASSERT_TRUE(write(dir.path(), {server("a"), server("b")}));
  EXPECT_EQ(read_file(file), to_text({server("a"), server("b")}));
}

// Saving from the window goes through the writer thread: a burst of lists
// ends as the last one on disk, written whole, and a failed write keeps the
// list for the next flush.
TEST(ServersFileWriter, TheLastOfABurstLandsWholeOnDisk) {
  TempDir dir;
  kestrune::app::servers_file::Writer writer(dir.path());
  ServerEntry last = server("c");
  last.last_channel = "ch-9";
  writer.save({server("a")});
  writer.save({server("a"), server("b")});
  writer.save({last});
  const std::string expected = to_text({last});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_file(dir / "servers.json") != expected && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(read_file(dir / "servers.json"), expected) << "written by the thread, without a flush";
  EXPECT_TRUE(writer.flush()) << "nothing left parked";
  EXPECT_EQ(read_file(dir / "servers.json"), expected);
  EXPECT_FALSE(fs::exists(kestrune::base::files::temporary_sibling(dir / "servers.json")));
}

TEST(ServersFileWriter, AFailedWriteLeavesTheFileWholeAndIsRetriedByTheNextFlush) {
  TempDir dir;
  ASSERT_TRUE(write(dir.path(), {server("old")}));
  // The temporary file's place is taken: the rename over the file cannot happen.
  const fs::path in_the_way = kestrune::base::files::temporary_sibling(dir / "servers.json");
  fs::create_directories(in_the_way / "x");
  kestrune::app::servers_file::Writer writer(dir.path());
  writer.save({server("new")});
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(read_file(dir / "servers.json"), to_text({server("old")}));

  fs::remove_all(in_the_way);
  EXPECT_TRUE(writer.flush()) << "the kept list";
  EXPECT_EQ(read_file(dir / "servers.json"), to_text({server("new")}));
}
