// The configuration folder a fixture sets, while another thread reads the
// environment as curl's resolver does inside getaddrinfo: the network thread
// is the process's and goes on across tests.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace kestrune::testing {
namespace {

TEST(FixtureEnvironment, AConfigFolderPerTestLeavesTheEnvironmentArrayInPlace) {
  EXPECT_NE(std::getenv("KESTRUNE_CONFIG_DIR"), nullptr) << "set before any thread started";
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!stop) {
      (void)std::getenv("HOSTALIASES");
      ++reads;
    }
  });
  char** const array = environ;
  int moved = 0;  // each move frees the array the reader may be in
  for (int i = 0; i < 2000 && moved == 0; ++i) {
    TempDir dir;
    ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
    if (environ != array) ++moved;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(moved, 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace kestrune::testing
