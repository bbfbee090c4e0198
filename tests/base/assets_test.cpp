/*
 * Looks up embedded files by path: a known one gives its text, an unknown one no value.
 */
#include "base/assets.hpp"

#include <gtest/gtest.h>

namespace kestrune::base::assets {
namespace {

TEST(Assets, CompiledInAndFoundByPath) {
  auto a = find("README.txt");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->text(), "Kestrune\n");
  EXPECT_FALSE(find("missing.txt").has_value());
  EXPECT_FALSE(all().empty());
}

}  // namespace
}  // namespace kestrune::base::assets
