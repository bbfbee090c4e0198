// A message cut where the screens stop drawing it, in the real window: the
// mark that says so stands on a line of its own below the text, also when
// the text is one unbroken word that wraps across the whole row
// (markup_cut.png in the build tree).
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

// Where the cut mark of a row's text stands against the text before it.
constexpr const char* kPlaces = R"JS(
const out = {};
for (const row of document.querySelectorAll('.chat-messages .message')) {
  const content = row.querySelector('.message-content');
  const cut = content && content.querySelector('.message-cut');
  if (!cut) continue;
  const text = document.createRange();
  text.setStart(content, 0);
  text.setEndBefore(cut);
  const lines = [...text.getClientRects()].filter(r => r.width > 0 && r.height > 0);
  const marks = [...cut.getClientRects()].filter(r => r.width > 0 && r.height > 0);
  out[row.id] = {
    textBottom: Math.max(...lines.map(r => r.bottom)),
    markTop: Math.min(...marks.map(r => r.top)),
    markLeft: Math.min(...marks.map(r => r.left)),
    contentLeft: content.getBoundingClientRect().left,
    markLines: marks.length,
  };
}
return out;
)JS";

// The test server answers the channel's history with two overlong messages, the app signs in from
// a saved file and opens that channel, and kPlaces then measures both rows. One message has spaces
// to wrap at and the other has none, since the two fill their last line in different ways.
TEST(CutMarkWebview, TheMarkStandsBelowTheTextItCuts) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test_server::TestServer server({.plain = true, .seed = {.history = 40}});
  const auto world = server.world();
  const std::string me = server.user_id("tester");
  const std::string channel = world.long_channel_id;
  const auto& ann = world.users[1];

  auto message = [&](const std::string& id, std::string content) {
    return nlohmann::json{{"id", id},
                          {"channel_id", channel},
                          {"author_id", ann.id},
                          {"author_name", ann.username},
                          {"content", std::move(content)},
                          {"created_at", "2026-12-16 09:10:00"}};
  };
  // The phrase has 26 characters, so the loop stops after 158 rounds at 4108. Both messages are
  // thus long enough to be cut.
  std::string words;
  while (words.size() < 4100) words += "the build is broken again ";
  nlohmann::json list = nlohmann::json::array();
  list.push_back(message("m-words", words));
  list.push_back(message("m-word", std::string(4100, 'a')));  // one word: it wraps anywhere
  // A request with "before" asks for older messages and gets an empty list; otherwise the same two
  // messages would come back as their own history. The handler holds its own copy of the list.
  server.fake().route("GET", "/api/v1/channels/" + channel + "/messages", [list](const Request& r) {
    return Reply::json(r.query.find("before") == std::string::npos ? list.dump() : "[]");
  });

  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the app window starts and reads its configuration.
  std::ofstream(dir / "servers.json")
      << nlohmann::json::array({server.saved_sign_in("tester", channel)}).dump();
  AppWindow app(1200, 800);
  ASSERT_TRUE(app.ready());
  // Waits for both marks, as measuring after the first would leave a row out of the result. On
  // failure the start of the list's markup is printed.
  ASSERT_TRUE(
      page_wait_for("return document.querySelectorAll('.chat-messages .message-cut').length === 2;", 60s))
      << page_eval("return document.querySelector('.chat-messages')?.outerHTML.slice(0, 600) ?? 'no list';")
             .dump();
  // Brings the mark of the unbroken word into the screenshot. The checks do not depend on the
  // scroll position, since they compare edges within one row.
  page_eval(
      "document.querySelector('#msg-m-word .message-cut').scrollIntoView({block: 'end'}); return true;");
  rt::run_ui_until([] { return false; }, 500ms);

  // The result is keyed by row id, "msg-" and the message id, and holds only rows that have a
  // mark.
  const ui::Json places = page_eval(kPlaces);
  for (const char* id : {"msg-m-words", "msg-m-word"}) {
    ASSERT_TRUE(places.contains(id)) << id << ": " << places.dump();
    const ui::Json& p = places[id];
    // With the text ending at 500, the mark may start at 499.5 or lower down. A mark sharing the
    // last line of text would start above that line's bottom.
    EXPECT_GE(p["markTop"].get<double>(), p["textBottom"].get<double>() - 0.5) << id << ": " << p.dump();
    // A mark that merely followed the text would start wherever the last line happened to end, not
    // at the left edge.
    EXPECT_LT(p["markLeft"].get<double>() - p["contentLeft"].get<double>(), 1.0) << id << ": " << p.dump();
    // An inline box has one rectangle per line, so a single one means the mark itself does not
    // wrap.
    EXPECT_EQ(p["markLines"].get<int>(), 1) << id << ": " << p.dump();
  }
  auto colours = shoot_own_window(fs::path(KESTRUNE_SHOT_DIR) / "markup_cut.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";
}

}  // namespace
}  // namespace kestrune::testing
