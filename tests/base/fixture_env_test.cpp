// The variables a fixture sets, while another thread reads the environment
// as curl's resolver does inside getaddrinfo: threads of earlier tests go on
// while later fixtures set their variables.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace kestrune::testing {
namespace {

std::optional<std::string> get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(FixtureEnvironment, SettingAVariableIsSafeWhileAnotherThreadReadsTheEnvironment) {
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!stop) {
      (void)std::getenv("HOSTALIASES");
      ++reads;
    }
  });
  // Absent before: each scope adds it and takes it away again, which with
  // setenv freed the array the reader was in (an AddressSanitizer SEGV).
  for (int i = 0; i < 20000; ++i) {
    ScopedEnv config("KESTRUNE_TEST_FIXTURE_DIR", "/tmp/fixture-" + std::to_string(i));
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_FALSE(get("KESTRUNE_TEST_FIXTURE_DIR"));
}

TEST(FixtureEnvironment, ScopesSetUnsetAndRestore) {
  const char* name = "KESTRUNE_TEST_FIXTURE_VALUE";
  {
    ScopedEnv set(name, "a");
    EXPECT_EQ(get(name), "a");
    {
      ScopedEnv replaced(name, "b");
      EXPECT_EQ(get(name), "b");
      {
        ScopedEnv unset(name, std::nullopt);
        EXPECT_FALSE(get(name));
        ::setenv("KESTRUNE_TEST_FIXTURE_OTHER", "c", 1);  // the library's own calls still work beside
        EXPECT_EQ(get("KESTRUNE_TEST_FIXTURE_OTHER"), "c");
      }
      EXPECT_EQ(get(name), "b");
    }
    EXPECT_EQ(get(name), "a");
  }
  EXPECT_FALSE(get(name));
  EXPECT_EQ(get("KESTRUNE_TEST_FIXTURE_OTHER"), "c") << "a variable set meanwhile is kept";
  ::unsetenv("KESTRUNE_TEST_FIXTURE_OTHER");
  EXPECT_FALSE(get("KESTRUNE_TEST_FIXTURE_OTHER"));
}

}  // namespace
}  // namespace kestrune::testing
