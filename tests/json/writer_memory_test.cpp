// What the writer writes may be a secret (keys, the vault): growing its
// buffer must not leave a copy of the text written so far in a freed block.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/write.hpp"
#include "support/freed/freed_memory.hpp"

namespace kestrune::json {
namespace {

using testing::FreedMemoryWatch;

TEST(WriterMemory, GrowingTheTextLeavesNoCopyInFreedBlocks) {
  const std::string secret = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  std::vector<std::string> values = {secret};
  for (int i = 0; i < 200; ++i) values.push_back(std::string(64, static_cast<char>('a' + i % 26)) + "\n\"");
  for (auto write : {&to_string<std::vector<std::string>>, &to_pretty_string<std::vector<std::string>>}) {
    FreedMemoryWatch watch(secret);
    std::string text = write(values);
    EXPECT_GT(text.size(), 200u * 64);
    EXPECT_EQ(text.find(secret), text.find('"') + 1);
    EXPECT_EQ(watch.hits(), 0u);
  }
}

}  // namespace
}  // namespace kestrune::json
