// The Emojis and Stickers tabs side by side in a real window, against the
// seeded test server's emoji and sticker packs, signed in as its admin: the
// rows and cards are laid out, the images load through the media scheme, and
// an emoji picked in the (scripted) file dialog is uploaded and shows once the
// server's answer is in and its push is applied. The screenshot lands in the
// build tree (server_emoji.png).
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/window_config.hpp"
#include "events/route.hpp"
#include "json/write.hpp"
#include "support/event_frames.hpp"
#include "support/seeded_app.hpp"
#include "support/test_server/images.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

#include "emoji_sticker_fixture.hpp"
#include "support/own_engines.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// The defaulted comparison covers both members. The shared_ptr compares by address, so a test that
// sets a new `pick` inside the same ScriptedDialogs leaves the props equal and causes no
// difference here.
struct BothTabsProps {
  state::AppState state;
  std::shared_ptr<ScriptedDialogs> dialogs;
  bool operator==(const BothTabsProps&) const = default;
};

ui::Element BothTabs(const BothTabsProps& p) {
  using namespace ui::html;
  // Provided above both tabs, so a click on "Upload emoji" takes the path in `pick` instead of
  // opening a file dialog that nobody would answer.
  ui::provide_context(components::settings::EmojiStickerDialogs{p.dialogs});
  const auto& state = p.state;
  // `min-width: 0` lets a column shrink below the width of its content, so the two share the
  // window evenly: of 1200 px less the 16 px gap, at most 592 px each. With `overflow-y: auto`
  // each column scrolls by itself.
  const char* column =
      "flex: 1; min-width: 0; overflow-y: auto; padding: 16px; display: flex;"
      " flex-direction: column; gap: 12px;";
  return div({style("display: flex; gap: 16px; height: 100vh; background: var(--bg-primary);"
                    " color: var(--text-primary);")},
             div({style(column)}, ui::component(components::settings::EmojisTab, state)),
             div({style(column)}, ui::component(components::settings::StickersTab, state)));
}

class EmojiStickerWebview : public ::testing::Test {
 protected:
  // The script is a function body that must `return` its value. A failed evaluation becomes
  // nullopt and its reason is dropped, so callers can tell only that there was no answer.
  static std::optional<ui::Json> page_value(std::string script) {
    auto answer = rt::block_on_ui(page_result(std::move(script)));
    if (!answer) return std::nullopt;
    return *answer;
  }
  // Runs the script again on each poll until `done` accepts the answer or 60 seconds pass. The
  // last answer is returned either way, so a value here does not prove that `done` held, and a
  // later failed poll replaces an earlier answer with nullopt. Scripts must bear being repeated,
  // or be accepted on the run that has the side effect.
  static std::optional<ui::Json> page_until_value(const std::string& script,
                                                  const std::function<bool(const ui::Json&)>& done) {
    std::optional<ui::Json> last;
    rt::run_ui_until(
        [&] {
          last = page_value(script);
          return last && done(*last);
        },
        std::chrono::seconds(60));
    return last;
  }
  void SetUp() override {
    // Set before GTK and the window start, because WebKitGTK takes it from the environment. The
    // last argument replaces a value inherited from the shell.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    // A fatal failure here ends SetUp and skips the test body, but TearDown still runs; its resets
    // do nothing on optionals that were not filled yet.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    server_.emplace(test_server::Options{.plain = true});
    me_ = server_->user_id("tester");
    runtime_.emplace();
    reactive_.emplace();
    state_ = state::AppState::create(false);
    engines_.emplace(*state_, std::make_shared<engine_control::Engines>());
    // The entry's address has to equal the active server's, since that is what ties the sign-in to
    // the server on show. The id and token come from the running server, so the requests made by
    // the tabs are accepted as the user "tester".
    models::ServerEntry entry;
    entry.address = server_->address();
    entry.auth = models::AuthResponse{server_->token_for(me_), me_, "tester", "admin"};
    (*state_)->server.servers.set({entry});
    (*state_)->server.active_server.set(server_->address());
    const api::Api api{server_->address(), server_->token_for(me_)};
    // First contact: the plain-HTTP server is recorded as such.
    ASSERT_TRUE(rt::block_on_ui(api.health()));
    // Both lists are fetched and set by hand before the window starts, so the first render already
    // has its rows and cards. Later changes must likewise be fed in by the test.
    auto emojis = rt::block_on_ui(api.list_emojis());
    auto packs = rt::block_on_ui(api.list_stickers());
    ASSERT_TRUE(emojis) << emojis.error().message();
    ASSERT_TRUE(packs) << packs.error().message();
    (*state_)->chat.custom_emojis.set(*emojis);
    (*state_)->chat.sticker_packs.set(*packs);
    window_.emplace(app::window_options());
    gtk_window_set_default_size(window_->gtk_window(), 1200, 800);
    // Registered before `start`, so the ready signal cannot come before there is anything to hear
    // it.
    window_->on_ready([this] { loaded_ = true; });
    window_->start(ui::component(BothTabs, BothTabsProps{*state_, dialogs_}));
    window_->show();
    rt::run_ui_until([this] { return loaded_; }, 30s);
    ASSERT_TRUE(loaded_);
  }
  // Takes things down in the reverse order of SetUp: the window goes while the state it renders
  // still exists, and the state goes before the two runtimes. The server, the environment setting
  // and the folder outlast them all as members.
  void TearDown() override {
    window_.reset();
    engines_.reset();
    state_.reset();
    reactive_.reset();
    runtime_.reset();
  }

  // Declared first because `config_` reads its path during construction. Members are destroyed in
  // reverse, so the variable is restored before the folder goes.
  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  SessionBus bus_;
  std::optional<test_server::TestServer> server_;
  std::string me_;
  std::optional<rt::Runtime> runtime_;
  std::optional<ui::Runtime> reactive_;
  std::optional<state::AppState> state_;
  std::optional<engine_control::EnginesAttached> engines_;
  std::optional<webview::Window> window_;
  // Shared with the props, so a `pick` set after the window has started still reaches the mounted
  // tabs.
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  bool loaded_ = false;
};

TEST_F(EmojiStickerWebview, BothTabsWithTheSeededServersEmojiAndPacks) {
  const auto world = server_->world();
  // Guards the use of packs 0 and 1 further down.
  ASSERT_GE(world.sticker_packs.size(), 2u);
  // An image that failed to load is also `complete`, so only a `naturalWidth` above 0 counts as
  // loaded. The allowances of 1 and 0.5 px absorb rounding in the layout. `every` is true for no
  // tiles at all, but then `tile_width` is 0 and its own check fails.
  auto laid_out = page_until_value(
      "const rows = document.querySelectorAll('.emoji-admin-row');"
      " const cards = [...document.querySelectorAll('.sticker-pack-card')];"
      " const imgs = [...document.querySelectorAll('.emoji-admin-img')];"
      " const tiles = document.querySelectorAll('.sticker-admin-tile');"
      " return {rows: rows.length, cards: cards.map(c => c.querySelector('.sticker-pack-name')?.textContent),"
      " loaded: imgs.filter(i => i.complete && i.naturalWidth > 0).length, tiles: tiles.length,"
      " tile_width: tiles[0]?.getBoundingClientRect().width ?? 0,"
      " grids: [...document.querySelectorAll('.sticker-admin-grid')].map(g => "
      "g.getBoundingClientRect().height),"
      " tiles_fit: [...tiles].every(t => t.scrollHeight <= t.clientHeight + 1 &&"
      "   t.getBoundingClientRect().bottom <= t.parentElement.getBoundingClientRect().bottom + 0.5),"
      " counts: [...document.querySelectorAll('.ss-field-help')].map(e => e.textContent).join(' | ')};",
      [&](const ui::Json& v) {
        // The object check comes first because the fields are read by name. Rows alone are not
        // enough: the images arrive later, through the media scheme.
        return v.is_object() && v["rows"] == world.emojis.size() && v["loaded"] == world.emojis.size();
      });
  ASSERT_TRUE(laid_out) << "the emoji rows did not load";
  const auto& v = *laid_out;
  std::cout << "tabs: " << v.dump() << "\n";
  EXPECT_EQ(v["cards"], ui::Json::array({world.sticker_packs[0].name, world.sticker_packs[1].name}));
  EXPECT_GE(v["tile_width"].get<double>(), 100.0);
  // A row of tiles is as tall as the list counts it, and its tiles fit in it.
  ASSERT_FALSE(v["grids"].empty());
  for (const auto& height : v["grids"]) EXPECT_EQ(height.get<double>(), 164.0);
  EXPECT_EQ(v["tiles_fit"], true);
  // Both tabs can contribute help lines, which the script joined into one text, so the emoji
  // counter is searched for rather than compared whole.
  EXPECT_NE(v["counts"].get<std::string>().find(fmt::format("{} / 200", world.emojis.size())),
            std::string::npos);

  // An emoji from a file picked in the dialog: the server's push brings the row.
  const auto picture = dir_.path() / "Happy Kestrel.png";
  // The temporary stream closes at the end of the statement, so the whole picture is on disk
  // before the click. Its width of 64 is what the last page check looks for.
  std::ofstream(picture, std::ios::binary) << test_server::png({64, 64, 7, test_server::Motif::Face});
  dialogs_->pick = picture;
  ASSERT_TRUE(
      page_value("[...document.querySelectorAll('button')].find(b => b.textContent.includes('Upload emoji'))"
                 ".click(); return true;"));
  // The row shows as soon as the file is picked; the name follows once it is read.
  auto named =
      page_until_value("return document.querySelector('.emoji-upload-row input')?.value ?? null;",
                       [](const ui::Json& v) { return v.is_string() && !v.get<std::string>().empty(); });
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, "Happy_Kestrel");
  // Compared exactly, unlike the click above: "Upload emoji" contains "Upload" too. If there is no
  // such button, `find` gives undefined and the script throws before it can return true.
  ASSERT_TRUE(
      page_value("[...document.querySelectorAll('button')].find(b => b.textContent === 'Upload')"
                 ".click(); return true;"));
  auto added = page_until_value("return document.querySelector('.settings-msg')?.textContent ?? null;",
                                [](const ui::Json& v) { return v.is_string(); });
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "Added :Happy_Kestrel:");
  // The world is read again because the first snapshot predates the upload. The created entry
  // carries the id the server gave it, which the pushed event must name.
  auto now = server_->world();
  auto created = std::ranges::find(now.emojis, "Happy_Kestrel", &models::CustomEmoji::name);
  ASSERT_NE(created, now.emojis.end());
  // The push is handed to the event router directly, under the server's address, going from the
  // model to JSON text and back into the frame's JSON type.
  events::route_text(event_frame("emoji_created", nlohmann::json::parse(json::to_string(*created))),
                     server_->address(), *state_);
  auto shown = page_until_value(
      "const img = [...document.querySelectorAll('.emoji-admin-img')].find(i => i.alt === ':Happy_Kestrel:');"
      " return !!img && img.complete && img.naturalWidth === 64;",
      [](const ui::Json& v) { return v == ui::Json(true); });
  // Tests the value as well as its presence, since a wait that ran out can still return false.
  ASSERT_TRUE(shown && *shown == ui::Json(true)) << "the uploaded emoji's row or image did not show";

  auto colours = shoot_own_window(std::filesystem::path(KESTRUNE_SHOT_DIR) / "server_emoji.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";
}

// The row of a picked file reads as the file's name, then the name field
// between its two colons: each colon hugs the field, apart from the rest.
TEST_F(EmojiStickerWebview, TheUploadRowReadsAsTheFileThenTheColonedName) {
  dialogs_->pick = dir_.path() / "walk.png";
  std::ofstream(*dialogs_->pick, std::ios::binary) << test_server::png({32, 32, 3, test_server::Motif::Face});
  // Finds and clicks in one script: while the button is missing it returns false and does nothing,
  // and the first click returns true and ends the polling, so the dialog is asked once.
  ASSERT_TRUE(page_until_value(
      "const b = [...document.querySelectorAll('button')].find(b => b.textContent.includes('Upload emoji'));"
      " b?.click(); return !!b;",
      [](const ui::Json& v) { return v == ui::Json(true); }));
  // Gives null until the field reads "walk", so the boxes are not measured while the file is still
  // being read and the name is empty.
  auto row = page_until_value(
      "const r = document.querySelector('.emoji-upload-row'); const i = r?.querySelector('input');"
      " if (!i || i.value !== 'walk') return null;"
      " const box = (e) => { const b = e.getBoundingClientRect(); return {left: b.left, right: b.right,"
      "  mid: (b.top + b.bottom) / 2}; };"
      " const colons = r.querySelectorAll('.emoji-upload-colon');"
      " return {file: box(r.querySelector('.emoji-upload-file')), open: box(colons[0]), field: box(i),"
      "  close: box(colons[1]), upload: box(r.querySelector('.primary-btn'))};",
      [](const ui::Json& v) { return v.is_object(); });
  ASSERT_TRUE(row && row->is_object()) << "no upload row for the picked file";
  const auto& r = *row;
  // The horizontal gap from the right edge of `a` to the left edge of `b`: 100 and 102 give 2,
  // which is close enough for a colon and its field but too little between the other parts.
  auto space = [&](const char* a, const char* b) {
    return r[b]["left"].get<double>() - r[a]["right"].get<double>();
  };
  EXPECT_LE(space("open", "field"), 3.0) << r.dump();
  EXPECT_LE(space("field", "close"), 3.0) << r.dump();
  EXPECT_GE(space("file", "open"), 8.0) << r.dump();
  EXPECT_GE(space("close", "upload"), 8.0) << r.dump();
  // Compares vertical middles, so parts of different heights still count as being on one line if
  // they are within 2 px of the file name's.
  for (const char* part : {"open", "field", "close"})
    EXPECT_NEAR(r[part]["mid"].get<double>(), r["file"]["mid"].get<double>(), 2.0)
        << part << ": " << r.dump();
}

}  // namespace
}  // namespace kestrune::testing
