// The channel panel in the real window against the seeded test server: its
// categories, unread marks and a voice channel with members, and the
// server-settings window opened from the header and closed by Escape; a voice
// channel joined on a server without a media side says "Connecting…" and then
// why it failed; thousands of channels scroll. The screenshots land in the
// build tree (channels_panel.png, channels_voice_connecting.png,
// channels_long_list.png).
#include <iostream>

#include "models/channel.hpp"
#include "state/app_state.hpp"
#include "support/seeded_app.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(SeededAppTest, ChannelPanelShowsTheSeededServersCategoriesMarksAndVoiceMembers) {
  const auto& world = server().world();
  auto shown = page_until(
      "return {groups: document.querySelectorAll('.channel-panel .category-group').length,"
      " rows: document.querySelectorAll('.channel-panel .channel-btn').length,"
      " members: document.querySelectorAll('.channel-panel .voice-member').length,"
      " marks: document.querySelectorAll('.channel-panel .unread-dot, .channel-panel .mention-badge').length,"
      " title: document.querySelector('.channel-panel-header')?.textContent ?? ''};",
      [&](const ui::Json& p) {
        return p["groups"].get<std::size_t>() == world.categories.size() &&
               p["members"].get<std::size_t>() > 0;
      });
  ASSERT_TRUE(shown && shown->is_object());
  const auto& p = *shown;
  EXPECT_EQ(p["groups"].get<std::size_t>(), world.categories.size());
  EXPECT_GT(p["rows"].get<std::size_t>(), 0u);
  EXPECT_GT(p["members"].get<std::size_t>(), 0u) << "a voice channel with members";
  EXPECT_EQ(p["title"].get<std::string>(), world.info.name);

  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "channels_panel.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";
  std::cout << "unread marks: " << p["marks"].get<std::size_t>() << "\n";

  // The header opens the server-settings window; Escape on its backdrop closes it.
  auto open = page_until(
      "document.querySelector('.server-name-btn')?.click();"
      " return !!document.querySelector('.ss-modal');",
      [](const ui::Json& v) { return v.get<bool>(); }, std::chrono::seconds(20));
  ASSERT_TRUE(open && open->get<bool>());
  auto closed = page_until(
      "document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
      " return !document.querySelector('.ss-modal');",
      [](const ui::Json& v) { return v.get<bool>(); }, std::chrono::seconds(20));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->get<bool>());
}

TEST_F(SeededAppTest, AVoiceJoinSaysConnectingAndThenWhyItFailed) {
  // With joins held the server never answers: the session's own time limit ends it.
  server().hold_voice_joins(true);
  auto row = page_until(
      "const r = document.querySelector('.channel-panel .channel-btn:not(.channel-text)');"
      " if (r) r.click(); return document.querySelector('.voice-connecting')?.textContent ?? '';",
      [](const ui::Json& t) { return !t.get<std::string>().empty(); }, std::chrono::seconds(30));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get<std::string>(), "Connecting…");
  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "channels_voice_connecting.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  auto failed = page_until(
      "return {toast: document.querySelector('.toast-error span')?.textContent ?? '',"
      " connecting: !!document.querySelector('.voice-connecting')};",
      [](const ui::Json& p) { return !p["toast"].get<std::string>().empty(); }, std::chrono::seconds(30));
  ASSERT_TRUE(failed);
  const auto toast = (*failed)["toast"].get<std::string>();
  EXPECT_TRUE(toast.starts_with("Cannot join ")) << toast;
  EXPECT_TRUE(toast.ends_with(": timed out waiting for joined_voice")) << toast;
  EXPECT_FALSE((*failed)["connecting"].get<bool>());
}

// A server of thousands of channels: the page holds a window of rows, and
// scrolling to the end and back brings the rows there.
TEST_F(SeededAppTest, AServerOfThousandsOfChannelsKeepsAWindowOfRowsAsItScrolls) {
  ASSERT_TRUE(page_until("return document.querySelectorAll('.channel-panel .category-group').length;",
                         [](const ui::Json& n) { return n.get<int>() > 0; }));
  const auto s = app_state();
  s->chat.categories.update([](std::vector<models::Category>& list) {
    models::Category bulk;
    bulk.id = "bulk";
    bulk.name = "Bulk";
    bulk.position = static_cast<std::int64_t>(list.size());
    list.push_back(bulk);
  });
  s->chat.channels.update([](std::vector<models::Channel>& list) {
    for (int i = 0; i < 3000; ++i) {
      models::Channel c;
      c.id = "bulk-" + std::to_string(i);
      c.name = c.id;
      c.kind = "text";
      c.category_id = "bulk";
      c.position = 10'000 + i;
      list.push_back(c);
    }
  });
  const std::string count =
      "const names = [...document.querySelectorAll('.channel-panel .channel-name')].map(e => e.textContent);"
      " return {rows: names.length, first: names.includes('lobby'), last: names.includes('bulk-2999')};";
  auto opened = page_until(count, [](const ui::Json& p) { return p["rows"].get<int>() > 0; });
  ASSERT_TRUE(opened);
  EXPECT_LT((*opened)["rows"].get<int>(), 200) << "every channel is on the page";
  EXPECT_TRUE((*opened)["first"].get<bool>());
  EXPECT_FALSE((*opened)["last"].get<bool>());

  auto end =
      page_until("const l = document.querySelector('.channel-list'); l.scrollTop = l.scrollHeight; " + count,
                 [](const ui::Json& p) { return p["last"].get<bool>(); });
  ASSERT_TRUE(end);
  EXPECT_TRUE((*end)["last"].get<bool>());
  EXPECT_FALSE((*end)["first"].get<bool>());
  EXPECT_LT((*end)["rows"].get<int>(), 200);
  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "channels_long_list.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  auto top = page_until("document.querySelector('.channel-list').scrollTop = 0; " + count,
                        [](const ui::Json& p) { return p["first"].get<bool>(); });
  ASSERT_TRUE(top);
  EXPECT_TRUE((*top)["first"].get<bool>());
  EXPECT_FALSE((*top)["last"].get<bool>());
}

// A long user or role name stays on one line, cut with an ellipsis, instead of
// wrapping the row to several lines.
TEST_F(SeededAppTest, LongVoiceMemberAndRoleNamesStayOnOneLine) {
  const std::string long_name(120, 'W');
  auto lines = page_until(
      "const name = document.querySelector('.channel-panel .voice-member-name');"
      " const label = document.querySelector('.users-section-label');"
      " if (!name || !label) return null;"
      " const one = e => { const h = e.getBoundingClientRect().height;"
      "   e.textContent = '" +
          long_name + " " + long_name +
          "';"
          "   return {before: h, after: e.getBoundingClientRect().height, cut: e.scrollWidth > "
          "e.clientWidth}; };"
          " return {name: one(name), label: one(label)};",
      [](const ui::Json& p) { return p.is_object(); });
  ASSERT_TRUE(lines && lines->is_object());
  for (const char* what : {"name", "label"}) {
    const auto& m = (*lines)[what];
    EXPECT_EQ(m["after"].get<double>(), m["before"].get<double>()) << what << " wrapped";
    EXPECT_TRUE(m["cut"].get<bool>()) << what << " is not cut";
  }
}

}  // namespace
}  // namespace kestrune::testing
