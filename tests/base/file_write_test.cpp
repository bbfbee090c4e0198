/*
 * Tests the saving, reading, setting aside and copying of files, and the choice of the
 * configuration folder. A save goes through a temporary sibling that then takes the target's
 * place, so the tests look at the returned error, the bytes left at the target and often whether
 * the sibling is gone. The failures are real ones, forced by a file-size limit, an obstacle in the
 * path or a spoilt small disk. Some of these settings belong to the whole process and have to be
 * put back before the next test.
 */
#include "base/file_write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>

#include "base/config_dir.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace kestrune {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Turns a failed read into a marker text, so a comparison fails with a readable message instead of
// touching a value that is not there.
std::string slurp(const std::filesystem::path& p) {
  auto bytes = base::files::read(p);
  return bytes ? *bytes : "<unreadable>";
}

// Drops the file type and keeps the permission bits. If stat fails, the zeroed struct gives 0,
// which matches no mode expected below.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ConfigDir, FollowsTheVariablesInOrder) {
  struct Case {
    std::optional<std::string> config, home;
    std::string expected;
  };
  // HOME counts only while the first variable is unset. A HOME that is not UTF-8 is treated like a
  // missing one, though the first variable is taken with such bytes.
  const Case cases[] = {
      {"/tmp/x", "/home/u", "/tmp/x"},
      {"/tmp/\xff\xfe", "/home/u", "/tmp/\xff\xfe"},  // taken unchanged, UTF-8 or not
      {"", "/home/u", ""},                            // empty: the working directory
      {std::nullopt, "/home/u", "/home/u/.config/kestrune"},
      {std::nullopt, "/home/u/", "/home/u/.config/kestrune"},
      {std::nullopt, "/home/\xff", "./.config/kestrune"},
      {std::nullopt, std::nullopt, "./.config/kestrune"},
  };
  for (const Case& c : cases) {
    ScopedEnv config("KESTRUNE_CONFIG_DIR", c.config);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(base::config_dir().lexically_normal(), std::filesystem::path(c.expected).lexically_normal())
        << c.config.value_or("<unset>") << " / " << c.home.value_or("<unset>");
    // Normalising strips a leading "./", so the comparison above cannot see it; this one looks at
    // the raw path.
    EXPECT_EQ(base::config_dir().native().starts_with("./"), c.expected.starts_with("./"));
  }
}

TEST(WritePrivate, CreatesMissingParentsAndAnOwnerOnlyFile) {
  TempDir dir;
  const auto path = dir.path() / "a/b/identity.json";
  ASSERT_TRUE(base::files::write_private(path, "secret"));
  EXPECT_EQ(slurp(path), "secret");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(base::files::temporary_sibling(path)));
}

TEST(WritePrivate, NarrowsAWiderExistingFileAndReplacesItsContents) {
  TempDir dir;
  const auto path = dir / "identity.json";
  { std::ofstream(path) << "old and longer contents"; }
  ::chmod(path.c_str(), 0644);
  // The new text is shorter than the old, so writing over it without truncating would leave a
  // tail, and the 0644 set above must not carry over.
  ASSERT_TRUE(base::files::write_private(path, "new"));
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(WritePrivate, AStaleOrPlantedTemporaryFileNeverWidensTheSecret) {
  TempDir dir;
  const auto path = dir / "identity.json";
  const auto elsewhere = dir / "elsewhere";
  { std::ofstream(elsewhere) << "untouched"; }
  ::chmod(elsewhere.c_str(), 0644);
  // The temporary name is already taken by a link to another file. A save that followed it would
  // put the secret into that 0644 file, which the last check rules out.
  std::filesystem::create_symlink(elsewhere, base::files::temporary_sibling(path));
  ASSERT_TRUE(base::files::write_private(path, "secret"));
  EXPECT_EQ(slurp(path), "secret");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(slurp(elsewhere), "untouched");
}

TEST(WritePrivate, FailsWithTheSystemTextWhenTheParentCannotBeMade) {
  TempDir dir;
  { std::ofstream(dir / "file") << "x"; }
  auto result = base::files::write_private(dir / "file/child.json", "x");  // stops root as well
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(base::ErrorKind::system));
  // Code and text are checked apart: the message is the bare system text, without a path or
  // prefix.
  EXPECT_EQ(result.error().code(), ENOTDIR);
  EXPECT_EQ(result.error().message(), std::strerror(ENOTDIR));
  EXPECT_EQ(slurp(dir / "file"), "x");
}

TEST(ReplaceFile, OrdinaryFilesFollowTheUmask) {
  TempDir dir;
  // Fixes the outcome whatever the caller's umask is: 0666 under 022 comes out as 0644. The umask
  // is process-wide, so the old one goes back before the mode is checked.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(base::files::replace(dir / "prefs.json", "{}", base::files::Access::ordinary));
  ::umask(old);
  EXPECT_EQ(mode_of(dir / "prefs.json"), 0644u);
}

// A writer that dies part-way (here: killed by the file-size limit while it
// writes) must leave the previous file exactly as it was.
TEST(ReplaceFile, AWriterKilledMidSaveLeavesThePreviousFileIntact) {
  TempDir dir;
  const auto path = dir / "prefs.json";
  ASSERT_TRUE(base::files::replace(path, "previous", base::files::Access::ordinary));
  const std::string big(1 << 20, 'x');

  // The limit is set in a child, so neither it nor the signal touches the test process.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 4096 bytes against a text of 1 MiB, so the limit is reached long before the new contents are
    // complete.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)base::files::replace(path, big, base::files::Access::ordinary);
    ::_exit(0);  // not reached: SIGXFSZ ends the writer in the middle of the write
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by signal proves that the write had begun. An ordinary exit would leave the old file
  // intact without showing anything.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(slurp(path), "previous");
}

TEST(ReplaceFile, AFailedWriteReportsTheErrorKeepsTheOldFileAndCleansUp) {
  TempDir dir;
  const auto path = dir / "prefs.json";
  ASSERT_TRUE(base::files::replace(path, "previous", base::files::Access::ordinary));

  // With the signal ignored, a write past the limit returns EFBIG instead of ending the process,
  // so the error path runs here.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Lowers the soft limit only. A lowered hard limit could not be raised again without privileges,
  // and the restore below would fail.
  rlimit limit{4096, old_limit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto result = base::files::replace(path, std::string(1 << 16, 'x'), base::files::Access::ordinary);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Handler and limit go back before the checks, because a failing ASSERT leaves the test at once
  // and later tests would inherit them.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), std::strerror(EFBIG));
  EXPECT_EQ(slurp(path), "previous");
  EXPECT_FALSE(std::filesystem::exists(base::files::temporary_sibling(path)));
}

TEST(ReplaceFile, AFailedRenameKeepsTheOldTarget) {
  TempDir dir;
  const auto path = dir / "prefs.json";
  // This makes prefs.json itself a directory with something in it. The temporary file can still be
  // written, so the failure comes at the last step, when there is something to clean up.
  std::filesystem::create_directories(path / "occupied");  // a directory cannot be renamed over
  EXPECT_FALSE(base::files::replace(path, "new", base::files::Access::ordinary));
  EXPECT_TRUE(std::filesystem::is_directory(path / "occupied"));
  EXPECT_FALSE(std::filesystem::exists(base::files::temporary_sibling(path)));
}

// A disk that is full, or read-only (which stops root too), as the
// configuration folder's disk may be: the save fails with the system's words
// and errno, the file saved before stays whole and no temporary file is left.
TEST(ReplaceFile, AFullOrReadOnlyDiskFailsTheSaveAndKeepsTheOldFile) {
  struct Case {
    const char* name;
    int (*spoil)(const std::filesystem::path& disk);  // errno, 0 when the disk is as wanted
    int expected;
  };
  // For the full disk ENOSPC is the wanted outcome of filling it and becomes 0; another result
  // becomes -1 and stops the case.
  const Case cases[] = {
      {"full", [](const std::filesystem::path& disk) { return testing::fill_disk(disk) == ENOSPC ? 0 : -1; },
       ENOSPC},
      {"read-only",
       [](const std::filesystem::path& disk) {
         // Remounting changes the disk in place, so the file saved before stays there to be
         // compared.
         return ::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0 ? 0 : errno;
       },
       EROFS},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The callback returns its findings as text, and an empty text means that nothing was wrong.
    auto run = testing::on_small_disk(dir / "disk", 64 * 1024, [&c](const std::filesystem::path& disk) {
      const auto path = disk / "prefs.json";
      const std::string previous = R"({"theme":"ruby"})";
      // Has to come before the disk is spoilt, since afterwards no file could be saved to compare
      // with.
      if (!base::files::replace(path, previous, base::files::Access::ordinary))
        return std::string("no first save");
      if (int e = c.spoil(disk)) return "the disk could not be spoilt: " + std::to_string(e);
      auto result = base::files::replace(path, std::string(8192, 'x'), base::files::Access::ordinary);
      std::string wrong;
      if (result) return std::string("the save worked");
      if (!result.error().is(base::ErrorKind::system) || result.error().code() != c.expected)
        wrong += "error code " + std::to_string(result.error().code()) + "; ";
      if (result.error().message() != std::strerror(c.expected))
        wrong += "text " + result.error().message() + "; ";
      if (slurp(path) != previous) wrong += "the old file is now " + slurp(path) + "; ";
      if (std::filesystem::exists(base::files::temporary_sibling(path)))
        wrong += "a temporary file is left; ";
      return wrong;
    });
    if (!run.available) GTEST_SKIP() << "no small disk on this machine: " << run.report;
    EXPECT_EQ(run.report, "") << c.name;
  }
}

// A save of what the file holds already leaves it in place (no new inode, so
// no sync); anything else, a prefix or a longer file among it, is replaced.
TEST(ReplaceFile, UnlessSameLeavesAFileThatHoldsTheBytesAlready) {
  TempDir dir;
  const auto file = dir / "f.json";
  // A replaced file is a new one with another inode number, so an equal number shows that nothing
  // was written. A missing file gives 0.
  const auto inode = [&file] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
  };
  struct Case {
    const char* on_disk;  // nullptr: no file
    bool kept;
  };
  // The wanted text has 5 bytes; the others have 4, 6 and again 5, so comparing only lengths or
  // only a common beginning would wrongly keep one of them.
  for (const Case c : {Case{"[1,2]", true}, Case{"[1,2", false}, Case{"[1,2]\n", false}, Case{"[3,4]", false},
                       Case{nullptr, false}}) {
    SCOPED_TRACE(c.on_disk ? c.on_disk : "no file");
    std::filesystem::remove(file);
    if (c.on_disk) ASSERT_TRUE(base::files::replace(file, c.on_disk, base::files::Access::ordinary));
    const auto before = inode();
    ASSERT_TRUE(base::files::replace_unless_same(file, "[1,2]", base::files::Access::ordinary));
    EXPECT_EQ(slurp(file), "[1,2]");
    if (c.on_disk) EXPECT_EQ(inode() == before, c.kept);
  }
}

TEST(ReadFile, TellsAMissingFileFromAnUnreadableOne) {
  TempDir dir;
  EXPECT_EQ(base::files::read(dir / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(base::files::read(dir.path()).error(), std::errc::is_a_directory);
  { std::ofstream(dir / "f") << std::string("a\0b", 3); }
  // The length is given because a plain literal would end at the NUL; all three bytes must come
  // back.
  EXPECT_EQ(base::files::read(dir / "f").value(), std::string("a\0b", 3));
}

// A FIFO or a device in place of a file must not hang start-up or be read
// for ever, whether it stands there itself or behind a symlink.
TEST(ReadFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempDir dir;
  const auto fifo = dir / "prefs.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "endless");
  std::filesystem::create_symlink(fifo, dir / "to-fifo");
  for (const auto& path : {fifo, dir / "endless", dir / "to-fifo"}) {
    // Reads on another thread so that a hang shows as a failure after 5 s. The future waits for
    // its thread even when destroyed, so a stuck reader must be released or the test would not
    // end.
    auto reading = std::async(std::launch::async, [path] { return base::files::read(path); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << path << " blocked the reader";
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader stuck in open() go
    }
    auto got = reading.get();
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), std::errc::operation_not_supported) << path;
  }
}

TEST(ReadFile, RefusesAFileLongerThanTheCap) {
  TempDir dir;
  { std::ofstream(dir / "f") << std::string(1000, 'x'); }
  // The cap is inclusive: 1000 bytes pass a cap of 1000 but not one of 999. Without an argument
  // kMaxFileBytes applies, and one byte more is refused.
  EXPECT_EQ(base::files::read(dir / "f", 1000).value().size(), 1000u);
  EXPECT_EQ(base::files::read(dir / "f", 999).error(), std::errc::file_too_large);
  { std::ofstream(dir / "big") << std::string(base::files::kMaxFileBytes + 1, 'x'); }
  EXPECT_EQ(base::files::read(dir / "big").error(), std::errc::file_too_large);
}

TEST(MoveAside, KeepsEveryEarlierCopy) {
  TempDir dir;
  const auto path = dir / "prefs.json";
  for (const char* text : {"first", "second", "third"}) {
    {
      std::ofstream(path) << text;
    }
    ASSERT_TRUE(base::files::move_aside(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // The first copy takes the bare suffix and later ones count from 2, so none overwrites another.
  EXPECT_EQ(slurp(dir / "prefs.json.invalid"), "first");
  EXPECT_EQ(slurp(dir / "prefs.json.invalid.2"), "second");
  EXPECT_EQ(slurp(dir / "prefs.json.invalid.3"), "third");
  EXPECT_FALSE(base::files::move_aside(dir / "missing"));
}

// The one copy loop of the imports: the rest of the file from where the
// source stands, past one buffer's worth, and the errno of a failed side.
TEST(CopyAll, CopiesTheRestOfTheSourceAndNamesTheFailedSide) {
  TempDir dir;
  std::string bytes(200 * 1024 + 7, '\0');
  // The pattern repeats every 251 bytes, which does not line up with power-of-two buffers, so a
  // lost, repeated or swapped block changes the result.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  ASSERT_TRUE(base::files::replace(dir / "from", bytes, base::files::Access::ordinary));
  const struct {
    off_t skip;  // where the source stands when the copy starts
    std::string want;
  } cases[] = {{0, bytes}, {100, bytes.substr(100)}, {static_cast<off_t>(bytes.size()), ""}};
  // The last case starts at the end of the source: nothing is copied, and that still counts as
  // success.
  for (const auto& c : cases) {
    const int from = ::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC);
    // Truncating matters because each round copies less than the one before; old bytes would
    // otherwise remain at the end.
    const int to = ::open((dir / "to").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    ::lseek(from, c.skip, SEEK_SET);
    EXPECT_EQ(base::files::copy_all(from, to), 0) << c.skip;
    ::close(from);
    ::close(to);
    EXPECT_EQ(slurp(dir / "to"), c.want) << c.skip;
  }

  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The result is the errno itself. A directory opens for reading but gives EISDIR when read;
  // below, the same descriptor is the target and gives EBADF because it is not open for writing.
  EXPECT_EQ(base::files::copy_all(folder, sink), EISDIR) << "a read that fails";
  const int source = ::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(base::files::copy_all(source, folder), EBADF) << "a write that fails";
  for (int fd : {folder, sink, source}) ::close(fd);
}

}  // namespace
}  // namespace kestrune
