/*
 * Checks the rules for reading an install id, the shape of new ids, and the process-wide idle flag
 * with its message and support header.
 */
#include "api/install_id.hpp"

#include <gtest/gtest.h>

namespace kestrune::api::device {
namespace {

TEST(InstallId, FileTextRules) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // Surrounding whitespace goes, 64 characters pass and 65 do not, and bytes that are not UTF-8
  // give no id.
  const Case cases[] = {
      {"abc\n", "abc"},
      {"  0b6e3c1a-9f2d-4c55-8e4b-2a7d9c1f0e33 \t", "0b6e3c1a-9f2d-4c55-8e4b-2a7d9c1f0e33"},
      {"not-a-uuid", "not-a-uuid"},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {std::string(64, 'x'), std::string(64, 'x')},
      {" " + std::string(65, 'x') + " ", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(install_id_from_file(c.text), c.id) << '"' << c.text << '"';
}

TEST(InstallId, NewIdsAreVersion4Uuids) {
  const std::string a = new_uuid(), b = new_uuid();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '4');
  // The variant digit: its top two bits are 10, which leaves 8, 9, a and b.
  EXPECT_TRUE(std::string_view("89ab").find(a[19]) != std::string_view::npos);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
}

TEST(Idle, ProcessWideValueStartsFalseAndCanBeWatched) {
  rt::WatchReceiver<bool> watcher = idle_channel().subscribe();
  EXPECT_FALSE(watcher.borrow());
  idle_channel().send(true);
  EXPECT_TRUE(watcher.has_changed());
  EXPECT_TRUE(idle_channel().subscribe().borrow());
  // Puts the shared value back, since a repeated run in this process expects false at the start.
  idle_channel().send(false);
}

TEST(Idle, MessageAndSupport) {
  EXPECT_EQ(idle_message(true), R"({"action":"set_idle","idle":true})");
  EXPECT_EQ(idle_message(false), R"({"action":"set_idle","idle":false})");
  // The header's presence counts, even with an empty value.
  EXPECT_TRUE(idle_supported({{"X-Kestrune-Idle", ""}}));
  EXPECT_FALSE(idle_supported({{"x-kestrune-install", "1"}}));
}

}  // namespace
}  // namespace kestrune::api::device
