// The process match of a capture by process, on real child processes: the
// ancestor walk (32 comparisons) and the distinctive executable.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "screenshare/app_audio_linux.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::screenshare::app_audio::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrune::testing::ChildProcess;
using kestrune::testing::TempDir;

// A chain of `depth` shells above one "sleep" (the leaf): sh(depth) starts
// sh(depth - 1) ... sh(0), which starts the leaf and prints its id.
class ProcessChain {
 public:
  ProcessChain(const TempDir& dir, int depth, const std::string& leaf_program = "/bin/sleep") {
    const fs::path script = dir / "chain.sh";
    std::ofstream(script) << "if [ \"$1\" -gt 0 ]; then /bin/sh \"$0\" $(($1 - 1)) \"$2\"; :\n"
                             "else \"$2\" 30 >/dev/null 2>&1 & echo \"leaf $!\"; wait; fi\n";
    top_.emplace(std::vector<std::string>{"/bin/sh", script.string(), std::to_string(depth), leaf_program});
    if (!top_->wait_for_output("\n", 5s)) return;
    std::smatch m;
    const std::string out = top_->output();
    if (std::regex_search(out, m, std::regex("leaf ([0-9]+)"))) leaf_ = std::uint32_t(std::stoul(m[1]));
    // Until the leaf runs its program (a forked shell before that).
    const fs::path program = fs::canonical(leaf_program);
    for (int i = 0; leaf_ && i < 500; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(leaf_) + "/exe", ec) == program) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  ~ProcessChain() {
    // The leaf first (our own child's child, by its id): the shells then end by themselves.
    if (leaf_) ::kill(pid_t(leaf_), SIGKILL);
    if (top_) top_->wait_exit(5s);
  }
  [[nodiscard]] std::uint32_t leaf() const { return leaf_; }
  [[nodiscard]] std::uint32_t top() const { return std::uint32_t(top_->pid()); }

 private:
  std::optional<ChildProcess> top_;
  std::uint32_t leaf_ = 0;
};

TEST(ScreenshareProcessWalk, AncestorsWithinThirtyTwoComparisons) {
  TempDir dir;
  ProcessChain chain(dir, 31);
  ASSERT_NE(chain.leaf(), 0u);
  // leaf, sh(0) ... sh(31): 33 processes, the top the 33rd.
  std::vector<std::uint32_t> line = {chain.leaf()};
  while (line.size() < 33) {
    auto parent = parent_pid(line.back());
    ASSERT_TRUE(parent) << "no parent of " << line.back();
    line.push_back(*parent);
  }
  EXPECT_EQ(line.back(), chain.top());
  const std::optional<fs::path> no_exe;
  EXPECT_TRUE(process_matches(chain.leaf(), chain.leaf(), no_exe));
  EXPECT_TRUE(process_matches(chain.leaf(), line[1], no_exe));
  EXPECT_TRUE(process_matches(chain.leaf(), line[31], no_exe));  // the 32nd comparison
  EXPECT_FALSE(process_matches(chain.leaf(), line[32], no_exe));
  EXPECT_FALSE(process_matches(line[1], chain.leaf(), no_exe));  // never downwards
  // A shell's own executable is no ancestor, but the same executable.
  EXPECT_TRUE(process_matches(line[1], line[32], distinct_exe(line[32])));
}

// Until a forked child runs its own program.
void wait_for_exec(pid_t pid) {
  const auto self = fs::read_symlink("/proc/self/exe");
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != self && !ec) return;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(ScreenshareProcessWalk, TheSameDistinctiveExecutable) {
  TempDir dir;
  ProcessChain one(dir, 0);
  ChildProcess other({"/bin/sleep", "30"});
  wait_for_exec(other.pid());
  ASSERT_NE(one.leaf(), 0u);
  const auto sleep_exe = distinct_exe(std::uint32_t(other.pid()));
  ASSERT_TRUE(sleep_exe);
  EXPECT_EQ(*sleep_exe, fs::read_symlink("/proc/" + std::to_string(other.pid()) + "/exe"));
  EXPECT_TRUE(process_matches(one.leaf(), std::uint32_t(other.pid()), sleep_exe));
  EXPECT_FALSE(process_matches(one.leaf(), std::uint32_t(other.pid()), std::nullopt));
  EXPECT_FALSE(process_matches(one.top(), std::uint32_t(other.pid()), sleep_exe));  // a shell
  EXPECT_EQ(distinct_exe(std::uint32_t(::getpid())), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(distinct_exe(0x7ffffff0u), std::nullopt);
  EXPECT_EQ(parent_pid(0x7ffffff0u), std::nullopt);
}

TEST(ScreenshareProcessWalk, InterpretersNameNoApplication) {
  // Copies of "sleep" under the names of runtimes that run many programs.
  TempDir dir;
  for (const char* name : {"python3.11", "Wine64-preloader", "node", "bwrap", "electron25"}) {
    const fs::path copy = dir / name;
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);
    ProcessChain runtime(dir, 0, copy.string());
    ProcessChain sibling(dir, 0, copy.string());
    ASSERT_NE(runtime.leaf(), 0u) << name;
    EXPECT_EQ(distinct_exe(runtime.leaf()), std::nullopt) << name;
    // So only the process and its descendants count.
    EXPECT_FALSE(process_matches(sibling.leaf(), runtime.leaf(), distinct_exe(runtime.leaf()))) << name;
    EXPECT_TRUE(process_matches(runtime.leaf(), runtime.top(), distinct_exe(runtime.top()))) << name;
  }
  const fs::path plain = dir / "musicbox";
  fs::copy_file("/bin/sleep", plain);
  fs::permissions(plain, fs::perms::owner_all);
  ProcessChain app(dir, 0, plain.string());
  EXPECT_EQ(distinct_exe(app.leaf()), plain);
}

}  // namespace
}  // namespace kestrune::screenshare::app_audio::platform
