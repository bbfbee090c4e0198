#include "base/env.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace kestrune::base::env {
namespace {

bool passed_on(const std::string& entry) {
  const ChildEnvironment env;
  return std::ranges::find(env.entries(), entry) != env.entries().end();
}

TEST(EnvSwitch, ComparesExactStrings) {
  struct Case {
    const char* value;
    bool enabled;
    bool disabled;
  };
  const Case cases[] = {
      {"1", true, false},     {"0", false, true}, {"01", false, false},
      {"true", false, false}, {"", false, false}, {" 1", false, false},
  };
  for (const Case& c : cases) {
    ::setenv("KESTRUNE_TEST_SWITCH", c.value, 1);
    EXPECT_EQ(enabled("KESTRUNE_TEST_SWITCH"), c.enabled) << c.value;
    EXPECT_EQ(disabled("KESTRUNE_TEST_SWITCH"), c.disabled) << c.value;
  }
  ::unsetenv("KESTRUNE_TEST_SWITCH");
  EXPECT_FALSE(enabled("KESTRUNE_TEST_SWITCH"));
  EXPECT_FALSE(get("KESTRUNE_TEST_SWITCH").has_value());
}

TEST(OwnProcessVariables, OursStayHomeAndTheUsersArePassedOn) {
  ::unsetenv("KESTRUNE_TEST_OURS");
  ::setenv("KESTRUNE_TEST_USERS", "user", 1);
  set_for_own_processes("KESTRUNE_TEST_OURS", "0");
  set_for_own_processes("KESTRUNE_TEST_USERS", "0");

  EXPECT_EQ(get("KESTRUNE_TEST_OURS"), "0") << "this process and its web processes see it";
  EXPECT_EQ(get("KESTRUNE_TEST_USERS"), "user") << "the user's value wins";
  EXPECT_FALSE(passed_on("KESTRUNE_TEST_OURS=0"));
  EXPECT_TRUE(passed_on("KESTRUNE_TEST_USERS=user"));
  EXPECT_TRUE(passed_on("PATH=" + *get("PATH"))) << "the rest of the environment goes along";

  ChildEnvironment env;
  char** p = env.data();
  std::size_t n = 0;
  while (p[n] != nullptr) ++n;
  EXPECT_EQ(n, env.entries().size()) << "a NULL-terminated block of every entry";
  ::unsetenv("KESTRUNE_TEST_OURS");
  ::unsetenv("KESTRUNE_TEST_USERS");
}

// What the image started again reports of the variable, to the file the
// test below names; skipped when run otherwise.
constexpr const char* kImageVariable = "KESTRUNE_TEST_IMAGE";
constexpr const char* kReportTo = "KESTRUNE_TEST_IMAGE_REPORT";

TEST(OwnImageVariables, ReportOfTheImageStartedAgain) {
  const auto to = get(kReportTo);
  if (!to) GTEST_SKIP() << "run by the image the test below starts again";
  set_for_own_image(kImageVariable, "1", nullptr);  // the new image's own call returns
  std::ofstream(*to) << get(kImageVariable).value_or("unset")
                     << " passed-on:" << passed_on("KESTRUNE_TEST_IMAGE=1")
                     << " marker:" << get("KESTRUNE_STARTED_AGAIN_FOR").value_or("none") << "\n";
}

TEST(OwnImageVariables, TheImageStartsAgainWithTheVariableAndHoldsItAsItsOwn) {
  testing::TempDir dir;
  const std::string report = (dir.path() / "report").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv(kImageVariable);
    ::setenv(kReportTo, report.c_str(), 1);
    std::string filter = "--gtest_filter=OwnImageVariables.ReportOfTheImageStartedAgain";
    std::string name = "self";
    char* argv[] = {name.data(), filter.data(), nullptr};
    set_for_own_image(kImageVariable, "1", argv);
    ::_exit(99);  // not started again
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "99: the image was not started again";
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1 passed-on:0 marker:none\n") << "set, kept from other programs, the marker gone";

  // A value the user set is theirs: no new start, and passed on.
  ::setenv(kImageVariable, "mine", 1);
  set_for_own_image(kImageVariable, "1", nullptr);
  EXPECT_EQ(get(kImageVariable), "mine");
  EXPECT_TRUE(passed_on("KESTRUNE_TEST_IMAGE=mine"));
  ::unsetenv(kImageVariable);
}

}  // namespace
}  // namespace kestrune::base::env
