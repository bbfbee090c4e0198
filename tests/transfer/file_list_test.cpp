/*
 * Checks both ends of the file list that describes a batch transfer: scan() turns picked paths
 * into a JSON list, and check_list() parses such a list, refuses what breaks its rules and gives
 * the entries cleaned target paths that don't collide. The check is mostly fed hand-written JSON,
 * while the scan tests build real trees in a temporary folder and pass one result back through
 * check_list(). In both directions an entry without a size is a folder.
 */
#include "transfer/file_list.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <utime.h>

#include "support/temp_dir.hpp"

namespace kestrune::transfer::batch {
namespace {

using testing::TempDir;

// The entries are pasted in as they stand, so a case can pass malformed ones.
std::string list_of(const std::string& entries, int v = 1) {
  return "{\"v\":" + std::to_string(v) + ",\"entries\":[" + entries + "]}";
}

TEST(FileListCheck, RefusesListsThatCouldEscapeOrCollide) {
  struct Case {
    const char* name;
    std::string list;
    std::uint64_t offered;
    const char* error;
  };
  // The version is judged before the entries: version 2 with the path ../x is reported as newer,
  // not as out of order. In the overflow case 2^64-1 plus 1 would wrap to 0, the very size
  // offered, so the sum itself must be refused. A parent has to be listed earlier and as a folder,
  // which is also what stops ../../etc.
  const Case cases[] = {
      {"bad json", "{\"v\":1,\"entries\":[", 0, "The file list was unreadable"},
      {"repeated key", R"({"v":1,"v":1,"entries":[]})", 0, "The file list was unreadable"},
      {"negative size", list_of(R"({"p":"a","s":-1})"), 0, "The file list was unreadable"},
      {"fractional size", list_of(R"({"p":"a","s":1.5})"), 0, "The file list was unreadable"},
      {"missing p", list_of(R"({"s":1})"), 1, "The file list was unreadable"},
      {"entry array missing m", list_of(R"(["a",1])"), 1, "The file list was unreadable"},
      {"text after", list_of("") + "x", 0, "The file list was unreadable"},
      {"newer version first", R"({"v":2,"entries":[{"p":"../x"}]})", 0,
       "The file list is from a newer version; update Kestrune"},
      {"version 0", list_of("", 0), 0, "The file list is from a newer version; update Kestrune"},
      {"child before folder", list_of(R"({"p":"a/b.txt","s":1},{"p":"a"})"), 1,
       "The file list was out of order"},
      {"parent is a file", list_of(R"({"p":"a","s":0},{"p":"a/b","s":1})"), 1,
       "The file list was out of order"},
      {"climbing out", list_of(R"({"p":"../../etc","s":1})"), 1, "The file list was out of order"},
      {"folder twice", list_of(R"({"p":"a"},{"p":"a"})"), 0, "The file list named a folder twice"},
      {"size overflow", list_of(R"({"p":"a","s":18446744073709551615},{"p":"b","s":1})"), 0,
       "The file list was unreadable"},
      {"sum off by one", list_of(R"({"p":"a","s":5},{"p":"b","s":6})"), 10,
       "The file list doesn't match what was offered"},
      {"folders only offered with a size", list_of(R"({"p":"a"})"), 1,
       "The file list doesn't match what was offered"},
  };
  for (const auto& c : cases) {
    auto r = check_list(c.list, c.offered);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(FileListCheck, LimitsEntriesAndDepth) {
  // Different names and no sizes, so neither collisions nor the total get in the way of the entry
  // limit.
  auto many = [](std::size_t n) {
    std::string entries;
    for (std::size_t i = 0; i < n; ++i)
      entries += (i ? ",{\"p\":\"f" : "{\"p\":\"f") + std::to_string(i) + "\"}";
    return list_of(entries);
  };
  EXPECT_TRUE(check_list(many(kMaxEntries), 0));
  auto over = check_list(many(kMaxEntries + 1), 0);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "Too many files");

  // Lists every level before the one below it, as the order rule demands: depth 3 gives d, d/d and
  // d/d/d.
  auto nested = [](std::size_t depth) {
    std::string entries;
    std::string path;
    for (std::size_t i = 0; i < depth; ++i) {
      path += (i ? "/d" : "d");
      entries += (i ? "," : "") + std::string("{\"p\":\"") + path + "\"}";
    }
    return list_of(entries);
  };
  EXPECT_TRUE(check_list(nested(64), 0));
  auto deep = check_list(nested(65), 0);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "Folders nested too deeply");
}

TEST(FileListCheck, CleansNamesAndRenamesCollisionsPerFolder) {
  // Names collide without regard to case, and files and folders share one set of names, so Docs
  // after docs becomes Docs (2). The number goes before the last extension, and the leading dot of
  // .profile doesn't start one. A renamed folder takes its children along: a becomes a (2), so a/x
  // lands in a (2)/x.
  auto r =
      check_list(list_of(R"({"p":"A"},{"p":"a"},{"p":"a/x","s":1},{"p":"report.pdf","s":1},)"
                         R"({"p":"Report.PDF","s":1},{"p":".profile","s":0},{"p":".profile","s":0},)"
                         R"({"p":"archive.tar.gz","s":0},{"p":"archive.tar.gz","s":0},{"p":"docs","s":0},)"
                         R"({"p":"Docs"},{"p":".."},{"p":"x\u0001y:z","s":0})"),
                 3);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->targets, (std::vector<std::string>{"A", "a (2)", "a (2)/x", "report.pdf", "Report (2).PDF",
                                                  ".profile", ".profile (2)", "archive.tar.gz",
                                                  "archive.tar (2).gz", "docs", "Docs (2)", "_", "xy_z"}));
  EXPECT_EQ(r->tops.size(), 12u);
  EXPECT_EQ(r->total, 3u);
}

TEST(FileListCheck, CleanNameCases) {
  struct Case {
    std::string raw;
    std::string clean;
  };
  // Device names reserved on Windows get an underscore even with an extension, while com10 and
  // .con are left alone. Direction marks are spelled out, because U+202E would make fdp.exe show
  // as exe.pdf.
  const Case cases[] = {
      {"  report.pdf", "report.pdf"},
      {"report.pdf. ", "report.pdf"},
      {"a. . .", "a"},
      {"", "_"},
      {".", "_"},
      {"...", "_"},
      {"a/b\\c|d", "a_b_c_d"},
      {"NUL", "_NUL"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"COM0", "_COM0"},
      {"LPT1", "_LPT1"},
      {"com10", "com10"},
      {".con", ".con"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {"\u00a0name\u00a0", "name"},
      {"PWNED\u202Efdp.exe", "PWNED[U+202E]fdp.exe"},
      {"a\u2067b\u2069", "a[U+2067]b[U+2069]"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.raw), c.clean) << c.raw;
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\u20ac";  // three bytes each
  // The limit counts bytes, not characters: 255 / 3 = 85 of the 100 signs stay.
  EXPECT_EQ(clean_name(wide).size(), 85u * 3);
}

TEST(FileListCheck, AcceptsTheArrayFormsAndNulls) {
  // The array form goes by position: path, size, time. The null size makes the first entry a
  // folder, so a/b may follow it.
  auto r = check_list(R"([1,[["a",null,null],["a/b",4,7]]])", 4);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->targets, (std::vector<std::string>{"a", "a/b"}));
  EXPECT_EQ(r->entries[1].m, 7u);
}

TEST(StagingDir, KeepsTwelveLettersAndDigitsOfTheId) {
  // Dashes are skipped and not counted: 0f8e2a4c and 1b3d make up the twelve.
  EXPECT_EQ(staging_dir("/d", "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"), "/d/.kestrune-0f8e2a4c1b3d.part");
  EXPECT_EQ(staging_dir("/d", "--"), "/d/.kestrune-.part");
}

class ScanTest : public ::testing::Test {
 protected:
  void write(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  TempDir dir_;
};

TEST_F(ScanTest, ListsFoldersDepthFirstSortedAndSkipsInnerLinks) {
  write(dir_ / "tree/b.txt", "bb");
  write(dir_ / "tree/a/z", "z");
  write(dir_ / "tree/ab", "");
  write(dir_ / "tree/.hidden", "h");
  std::filesystem::create_directories(dir_ / "tree/empty");
  std::filesystem::create_symlink(dir_ / "tree/b.txt", dir_ / "tree/link");
  write(dir_ / "one.bin", "12345");
  // The second field is the modification time, here 100 seconds before 1970, for which the list
  // gives no time at all.
  struct utimbuf old_time {
    0, -100
  };
  ::utime((dir_ / "one.bin").c_str(), &old_time);

  auto r = scan({dir_ / "one.bin", dir_ / "tree"});
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> paths;
  for (const auto& e : r->entries) paths.push_back(e.p);
  EXPECT_EQ(paths, (std::vector<std::string>{"one.bin", "tree", "tree/.hidden", "tree/a", "tree/a/z",
                                             "tree/ab", "tree/b.txt", "tree/empty"}));
  EXPECT_EQ(r->entries[0].m, std::nullopt);  // before the epoch
  EXPECT_EQ(r->entries[1].s, std::nullopt);
  EXPECT_EQ(r->entries[5].s, 0u);
  // In list order 5 + 1 + 1 + 0 + 2 bytes; the link to b.txt adds neither bytes nor a file.
  EXPECT_EQ(r->total, 9u);
  EXPECT_EQ(r->files, 5u);
  EXPECT_EQ(r->list.substr(0, 37), R"({"v":1,"entries":[{"p":"one.bin","s":)");
  // The receiver reads back exactly what was sent.
  auto in = check_list(r->list, r->total);
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_EQ(in->targets, paths);
  // A second scan of the unchanged tree must give the same fingerprint, so the listing can't
  // depend on the order in which the file system returns names.
  EXPECT_EQ(Outgoing::fingerprint(r->list),
            Outgoing::fingerprint(scan({dir_ / "one.bin", dir_ / "tree"})->list));
}

TEST_F(ScanTest, FailsOnUnreadablePicksAndDeepTrees) {
  auto missing = scan({dir_ / "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Can't read " + (dir_ / "nope").string() + ": No such file or directory");

  auto deep = dir_ / "top";
  // The top folder plus 63 more makes 64 levels, the same limit that check_list() keeps; the 65th
  // is refused by name.
  for (int i = 0; i < 63; ++i) deep /= "d";
  std::filesystem::create_directories(deep);
  EXPECT_TRUE(scan({dir_ / "top"}));
  std::filesystem::create_directories(deep / "d");
  auto r = scan({dir_ / "top"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), (deep / "d").string() + " is nested too deeply");

  EXPECT_EQ(scan({})->list, R"({"v":1,"entries":[]})");
}

}  // namespace
}  // namespace kestrune::transfer::batch
