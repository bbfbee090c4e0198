#pragma once
// A file system of a few kilobytes (a tmpfs), for tests of what a program
// does when the disk of its configuration folder is full or read-only.
//
// In a child process of the test, in mount and user namespaces of its own,
// so that it works without root and shows nowhere else:
//   auto run = testing::on_small_disk(dir.path(), 64 * 1024, [](const fs::path& disk) {
//     testing::fill_disk(disk);
//     auto r = base::files::replace(disk / "prefs.json", "{}", base::files::Access::ordinary);
//     return r ? std::string("the write worked on a full disk") : std::string();
//   });
//   if (!run.available) GTEST_SKIP() << run.report;
//   EXPECT_EQ(run.report, "");
//
// Or mounted where every process sees it (needs root), for a program the test starts:
//   testing::SmallDisk disk(dir / "config", 1 << 20);
//   if (!disk.mounted()) GTEST_SKIP() << disk.why_not();

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace kestrune::testing {

struct SmallDiskRun {
  bool available = false;  // false: no small disk could be made; `report` says why
  std::string report;      // what `body` returned: empty when all it checked held
};

// Runs `body` in a forked child in which `dir` (made if missing) is a fresh
// tmpfs of `bytes`; `body` returns what went wrong, or nothing.
[[nodiscard]] SmallDiskRun on_small_disk(
    const std::filesystem::path& dir, std::size_t bytes,
    const std::function<std::string(const std::filesystem::path&)>& body);

// Writes "<dir>/filler" until the disk refuses another byte; the error is the
// errno that stopped it (ENOSPC on a full disk).
int fill_disk(const std::filesystem::path& dir);

// A tmpfs of `bytes` mounted on `dir` (made if missing) for every process,
// unmounted again when the object goes. Only root can mount it.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path dir, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace kestrune::testing
