// Fails a test binary's run when it holds a suite that no registered CTest
// test runs: such a suite would be compiled and never run. CTest hands every
// test of a folder the file listing the folder's registered suites; checking
// in the run itself spares a process start per folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace {

// "Prefix/Suite" (parameterised) and "Suite/0" (typed) name the suite "Suite".
std::string plain_suite_name(std::string name) {
  if (const auto slash = name.rfind('/'); slash != std::string::npos) {
    const std::string tail = name.substr(slash + 1);
    if (!tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos) name.resize(slash);
  }
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

class RegisteredSuites final : public testing::Environment {
 public:
  explicit RegisteredSuites(std::string list_file) : list_file_(std::move(list_file)) {}

  void SetUp() override {
    std::ifstream in(list_file_);
    ASSERT_TRUE(in) << "cannot read the registered suites from " << list_file_;
    std::set<std::string> registered;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) registered.insert(line);
    const auto& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const std::string name = unit.GetTestSuite(i)->name();
      EXPECT_TRUE(registered.contains(plain_suite_name(name)))
          << "suite " << name << " belongs to no registered test (" << list_file_ << ")";
    }
  }

 private:
  std::string list_file_;
};

[[maybe_unused]] const bool registered_suites_checked = [] {
  if (const char* file = std::getenv("KESTRUNE_TEST_SUITES_FILE"))
    testing::AddGlobalTestEnvironment(new RegisteredSuites(file));
  return true;
}();

}  // namespace
