/*
 * Checks how on/off switches are read from the environment and which variables are handed to a
 * child process. Both tests change the real environment of this process, so they unset their names
 * at the end.
 */
#include "base/env.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kestrune::base::env {
namespace {

// Takes a fresh snapshot per call, so it sees the variables as they stand now; entry is the whole
// NAME=value text.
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
  // The two answers are not opposites: for "01" or an empty value both are false, as they are for
  // an unset name.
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
  // The first name is unset and takes "0"; the second already holds "user" and must keep it.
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

}  // namespace
}  // namespace kestrune::base::env
