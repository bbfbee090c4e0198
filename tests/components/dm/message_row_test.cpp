// A DM row draws at most a message's length of text, however long the text a
// peer sealed: the rest is cut with a mark.
#include "components/markup/rich_text.hpp"
#include "hub_fixture.hpp"

namespace kestrune::testing {
namespace {

class DmRowBound : public DmScreen {};

TEST_F(DmRowBound, AHugeTextIsCutAndAnOrdinaryOneIsWhole) {
  keys("M");
  link_up("a");
  place("a", {dm_peer("p", 'P'), dm_peer("me", 'M')});
  s->dm.local.update([&](auto& l) { l.open.push_back({"a", "p"}); });
  auto c = ui::untrack([&] { return dm::conversation(s, public_of('P')); }).value();
  std::string huge;
  while (huge.size() < (7u << 20)) huge += "**b** https://h/x.png\n";
  load_history(public_of('P'), {msg("1", 1000, false, huge), msg("2", 2000, false, std::string(4000, 'z'))});
  mount_pane(c);

  std::vector<std::string> texts;
  for (auto node : dom_.find_all(ui::by_class("message-content"))) texts.push_back(dom_.text(node));
  ASSERT_EQ(texts.size(), 2U);
  if (texts[0].starts_with('z')) std::swap(texts[0], texts[1]);  // whichever order the list draws
  EXPECT_TRUE(texts[0].ends_with(components::markup::kCutMark));
  EXPECT_LE(texts[0].size(), 4000 + components::markup::kCutMark.size());
  EXPECT_EQ(dom_.find_all(ui::by_class("message-cut")).size(), 1U);
  EXPECT_TRUE(texts[1] == std::string(4000, 'z')) << texts[1].size() << " bytes";
}

}  // namespace
}  // namespace kestrune::testing
