// Message markup in the real window against the seeded test server: a channel
// whose messages hold mentions, custom emoji, a code span, a link with its
// preview, an image and a file card, with the composer's emoji picker open;
// a screenshot of it (markup_channel.png in the build tree). And the sticker
// side of that picker on a server of 2,000 sticker packs (sticker_packs.png).
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "rt/runtime.hpp"
#include "support/page_script.hpp"
#include "support/seeded_app.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "ui/page.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first seeded file of that content type.
std::string seeded_file(const test_server::World& world, std::string_view type) {
  for (const auto& [path, file] : world.files)
    if (file.content_type == type) return path;
  return {};
}

TEST(MarkupWebview, AChannelOfRichMessagesWithThePickerOpen) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test_server::Options options;
  options.plain = true;
  options.seed.history = 40;
  test_server::TestServer server(options);
  const auto world = server.world();
  const std::string me = server.user_id("tester");
  const std::string channel = world.long_channel_id;
  ASSERT_GE(world.users.size(), 3U);
  ASSERT_GE(world.emojis.size(), 2U);
  const auto& ann = world.users[1];
  const auto& bo = world.users[2];
  const std::string picture = seeded_file(world, "image/png");
  const std::string text_file = seeded_file(world, "text/plain");
  ASSERT_FALSE(picture.empty());
  ASSERT_FALSE(text_file.empty());
  auto emoji = [&](std::size_t i) { return "<:" + world.emojis[i].name + ":" + world.emojis[i].id + ">"; };

  auto message = [&](int n, const models::UserEntry& who, std::string content) {
    return nlohmann::json{
        {"id", "m" + std::to_string(n)}, {"channel_id", channel},
        {"author_id", who.id},           {"author_name", who.username},
        {"content", std::move(content)}, {"created_at", "2026-12-16 09:" + std::to_string(10 + n) + ":00"}};
  };
  nlohmann::json list = nlohmann::json::array();
  list.push_back(message(0, ann, "Morning <@" + me + ">! The nightly build is green again " + emoji(0)));
  list.push_back(message(
      1, bo,
      "<@" + ann.id + "> nice. Did `parse_line` keep up with the long ones? " + emoji(1) + " \U0001F680"));
  auto link = message(2, ann, "Write-up is here: https://blog.example.org/2026/markup");
  link["link_preview"] = {
      {"url", "https://blog.example.org/2026/markup"},
      {"title", "How we render chat markup"},
      {"description", "Mentions, custom emoji, code spans and link previews in one pass."},
      {"site_name", "Dev Blog"},
      {"kind", "article"}};
  list.push_back(link);
  auto image = message(3, bo, "Screenshot of the new picker:");
  image["attachment_path"] = picture;
  image["attachment_name"] = "picker.png";
  image["attachment_size"] = world.files.at(picture).bytes->size();
  list.push_back(image);
  auto file = message(4, ann, "Notes for the release \U0001F389");
  file["attachment_path"] = text_file;
  file["attachment_name"] = "release-notes.txt";
  file["attachment_size"] = world.files.at(text_file).bytes->size();
  list.push_back(file);
  // The channel's first page is these messages; there is nothing older.
  server.fake().route("GET", "/api/v1/channels/" + channel + "/messages", [list](const Request& r) {
    return Reply::json(r.query.find("before") == std::string::npos ? list.dump() : "[]");
  });

  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  save_signed_in(dir.path(), server, channel);
  AppWindow app(1200, 800);
  ASSERT_TRUE(app.ready());

  ASSERT_TRUE(
      page_wait_for("return document.querySelectorAll('.chat-messages .message').length >= 5 &&"
                    " !!document.querySelector('.file-card') &&"
                    " [...document.querySelectorAll('.chat-messages img')].every(i => i.complete);",
                    60s))
      << page_eval("return document.querySelector('.chat-messages')?.outerHTML.slice(0, 600) ?? 'no list';")
             .dump();
  EXPECT_EQ(page_eval("return document.querySelectorAll('.chat-messages .mention').length >= 2;"),
            ui::Json(true));
  EXPECT_EQ(page_eval("return document.querySelectorAll('.chat-messages img.custom-emoji').length >= 2;"),
            ui::Json(true));
  EXPECT_EQ(page_eval("return !!document.querySelector('.chat-messages code');"), ui::Json(true));

  page_eval("document.querySelector('.emoji-trigger-btn').click(); return true;");
  // It opens on the server's own emoji; the first standard group shows the glyphs.
  ASSERT_TRUE(page_wait_for("return !!document.querySelector('.emoji-picker .emoji-tab[title=Smileys]');"));
  page_eval("document.querySelector('.emoji-picker .emoji-tab[title=Smileys]').click(); return true;");
  ASSERT_TRUE(page_wait_for("return document.querySelectorAll('.emoji-picker .emoji-btn').length > 50;"))
      << page_eval(
             "return (document.querySelector('.emoji-picker')?.outerHTML ?? 'no picker').slice(0, 600) + ' / "
             "' +"
             " (document.querySelector('.emoji-trigger-btn')?.outerHTML ?? 'no button');")
             .dump();
  rt::run_ui_until([] { return false; }, 500ms);

  auto colours = shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "markup_channel.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  // Typing goes to the search, and Enter puts its first result into the composer.
  EXPECT_EQ(
      page_eval("return document.activeElement?.placeholder ?? document.activeElement?.className ?? null;"),
      ui::Json("Search emoji…"));
  page_eval(
      "const f = document.querySelector('.emoji-picker-search input'); f.value = 'thumbs';"
      " f.dispatchEvent(new InputEvent('input', {bubbles: true})); return true;");
  ASSERT_TRUE(
      page_wait_for("return !document.querySelector('.emoji-picker-tabs') &&"
                    " document.querySelectorAll('.emoji-picker .emoji-btn').length > 0;"));
  const auto first = page_eval("return document.querySelector('.emoji-picker .emoji-btn').textContent;");
  page_eval(
      "document.querySelector('.emoji-picker-search input').dispatchEvent("
      "new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return true;");
  EXPECT_TRUE(
      page_wait_for("return !document.querySelector('.emoji-picker') &&"
                    " document.getElementById('chat-input').textContent.includes(" +
                    first.dump() + ");"))
      << page_eval("return document.getElementById('chat-input').outerHTML.slice(0, 300);").dump();
}

// The pack tabs scroll sideways, about ten in view, and the row builds only
// those near its view between spacers: in the real page the spacers hold the
// row as wide as all its tabs, and a row scrolled far shows there the tabs
// that belong there.
TEST(MarkupWebview, TheStickerTabsOfTwoThousandPacksScrollToTheirPlace) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test_server::Options options;
  options.plain = true;
  options.seed.history = 10;
  options.seed.extra_sticker_packs = 2000;
  test_server::TestServer server(options);
  const auto world = server.world();
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  save_signed_in(dir.path(), server, world.long_channel_id);
  AppWindow app(1200, 800);
  ASSERT_TRUE(app.ready());
  ASSERT_TRUE(
      page_wait_for("return !!document.querySelector('#chat-input') &&"
                    " document.querySelectorAll('.chat-messages .message').length > 3;",
                    60s));
  page_eval("document.querySelector('.emoji-trigger-btn').click(); return true;");
  ASSERT_TRUE(page_wait_for("return !!document.querySelector('.picker-mode-switch');"));
  page_eval(
      "[...document.querySelectorAll('.picker-mode')].find(b => b.textContent === 'Stickers').click();"
      " return true;");
  ASSERT_TRUE(
      page_wait_for("return document.querySelectorAll('.emoji-picker-tabs .emoji-tab').length > 10;"));
  const auto packs = world.sticker_packs.size();
  EXPECT_LT(page_eval("return document.querySelectorAll('.emoji-picker-tabs .emoji-tab').length;").get<int>(),
            100);
  // A tab and its gap are 30 px; the row has 8 px of padding at each end.
  EXPECT_NEAR(page_eval("return document.querySelector('.emoji-picker-tabs').scrollWidth;").get<double>(),
              static_cast<double>(packs) * 30 - 2 + 16, 2);

  // The tab at the row's left edge, scrolled to the place of the tab `at`.
  const std::size_t at = packs - 500;
  page_eval("document.querySelector('.emoji-picker-tabs').scrollLeft = " + std::to_string(at * 30) +
            "; return true;");
  const std::string first_in_view =
      "const row = document.querySelector('.emoji-picker-tabs'); const left = "
      "row.getBoundingClientRect().left;"
      " const tab = [...row.querySelectorAll('.emoji-tab')].find(t => t.getBoundingClientRect().right > left "
      "+ 12);"
      " return tab ? tab.title : null;";
  ASSERT_TRUE(page_wait_for(first_in_view.substr(0, first_in_view.rfind("return")) + "return !!tab;"));
  EXPECT_EQ(page_eval(first_in_view), ui::Json(world.sticker_packs[at].name));
  page_eval("[...document.querySelectorAll('.emoji-picker-tabs .emoji-tab')].find(t => t.title === " +
            ui::Json(world.sticker_packs[at + 2].name).dump() + ").click(); return true;");
  ASSERT_TRUE(page_wait_for("return document.querySelector('.sticker-btn')?.title === " +
                            ui::Json(world.sticker_packs[at + 2].stickers.front().name).dump() + ";"));
  // The pictures in view, for the screenshot.
  EXPECT_TRUE(
      page_wait_for("const box = document.querySelector('.emoji-picker').getBoundingClientRect();"
                    " const seen = [...document.querySelectorAll('.emoji-picker img')].filter(i => {"
                    " const r = i.getBoundingClientRect(); return r.right > box.left && r.left < box.right &&"
                    " r.bottom > box.top && r.top < box.bottom; });"
                    " return seen.length > 10 && seen.every(i => i.complete && i.naturalWidth > 0);",
                    30s));
  rt::run_ui_until([] { return false; }, 300ms);

  auto colours = shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "sticker_packs.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";
}

}  // namespace
}  // namespace kestrune::testing
