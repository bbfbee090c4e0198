// The seeded admin looks after the server's emoji and stickers: opens the
// server settings from the channel panel's header, uploads an emoji from a
// picture chosen in the desktop's file dialog and sees it listed once the
// server announces it, then on the Stickers tab sees the two seeded packs,
// creates a third and moves the first pack down.
#include <filesystem>
#include <fstream>
#include <optional>

#include "support/file_chooser_portal.hpp"
#include "support/journey/journey.hpp"
#include "support/test_server/images.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

namespace fs = std::filesystem;

class ServerEmoji : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true});
    signed_in_before("first", {&*server_}, "tester");
    picture_ = dir() / "Party Parrot.png";
    std::ofstream(picture_, std::ios::binary) << test_server::png({64, 64, 11, test_server::Motif::Face});
    // The desktop's file dialog, on the desktop's session bus.
    portal_.emplace(0, "");
  }
  static void TearDownTestSuite() {
    portal_.reset();
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }

  // The pack names in the order the cards show them.
  static std::string card_order(Program& a) {
    auto names = a.page(
        "return [...document.querySelectorAll('.sticker-pack-card .sticker-pack-name')]"
        ".map(e => e.textContent).join(' | ');");
    return names && names->is_string() ? names->get<std::string>() : "";
  }

  static std::optional<test_server::TestServer> server_;
  static std::optional<FileChooserPortal> portal_;
  static fs::path picture_;
};

std::optional<test_server::TestServer> ServerEmoji::server_;
std::optional<FileChooserPortal> ServerEmoji::portal_;
fs::path ServerEmoji::picture_;

TEST_F(ServerEmoji, UploadsAnEmojiAndLooksAfterTheStickerPacks) {
  ASSERT_TRUE(portal_->ok());
  const auto world = server_->world();
  ASSERT_EQ(world.sticker_packs.size(), 2u);
  Program& a = app();
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.server-name-btn');", 30s))
      << "the admin has no server settings button";

  step("open the Emojis tab");
  ASSERT_TRUE(a.open_panel(".server-name-btn", ".ss-modal")) << a.last_error();
  ASSERT_TRUE(a.click_text(".us-nav-item", "Emojis"));
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.emoji-admin-row').length === " +
                           std::to_string(world.emojis.size()) + ";"))
      << "the seeded emoji are not listed: " << a.text(".ss-modal");
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.emoji-admin-img')]"
                   ".every(i => i.complete && i.naturalWidth > 0);"))
      << "the emoji pictures do not load";
  EXPECT_TRUE(a.painted(".emoji-admin-list"));
  EXPECT_EQ(a.text(".emoji-upload-row .ss-field-help"), std::to_string(world.emojis.size()) + " / 200");

  step("pick a picture");
  portal_->answer_uris({"file://" + picture_.string()});
  ASSERT_TRUE(a.click_text(".emoji-upload-row .primary-btn", "Upload emoji"));
  ASSERT_TRUE(
      a.wait_until("return document.querySelector('.emoji-upload-row input')?.value === 'Party_Parrot';"))
      << "the pick does not show: " << a.text(".emoji-upload-row");
  EXPECT_EQ(a.text(".emoji-upload-file"), "Party Parrot.png");
  ASSERT_FALSE(portal_->asked().empty());
  EXPECT_EQ(portal_->asked().back().method, "OpenFile");
  EXPECT_EQ(portal_->asked().back().multiple, false);

  step("upload it");
  ASSERT_TRUE(a.click_text(".emoji-upload-row .primary-btn", "Upload"));
  EXPECT_TRUE(a.wait_until(
      "return document.querySelector('.settings-msg.ok')?.textContent === 'Added :Party_Parrot:';"))
      << a.text(".settings-msg");
  ASSERT_TRUE(a.wait_until(
      "const img = [...document.querySelectorAll('.emoji-admin-img')].find(i => i.alt === ':Party_Parrot:');"
      " return !!img && img.complete && img.naturalWidth === 64;",
      30s))
      << "the new emoji is not listed";
  EXPECT_TRUE(a.exists(".emoji-upload-row .primary-btn"));
  EXPECT_TRUE(a.painted(".settings-msg.ok"));

  step("the Stickers tab");
  ASSERT_TRUE(a.click_text(".us-nav-item", "Stickers"));
  const std::string seeded = world.sticker_packs[0].name + " | " + world.sticker_packs[1].name;
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.sticker-pack-card').length === 2;"))
      << a.text(".ss-modal");
  EXPECT_EQ(card_order(a), seeded);
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.sticker-admin-img')]"
                   ".every(i => i.complete && i.naturalWidth > 0);"))
      << "the sticker pictures do not load";
  // The screen, not only the page, shows the last picture of the first pack.
  EXPECT_TRUE(a.painted(".sticker-admin-grid .sticker-admin-tile:nth-child(4) .sticker-admin-img"));

  step("create a pack");
  ASSERT_TRUE(a.type_into(".emoji-upload-row .text-input", "Harbour birds"));
  desktop().key("Return");
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.sticker-pack-card').length === 3;"))
      << "the new pack does not come: " << a.text(".settings-msg");
  EXPECT_EQ(card_order(a), seeded + " | Harbour birds");
  EXPECT_EQ(a.page("return document.querySelector('.emoji-upload-row .text-input').value;"), Json(""));
  // The new pack is the one without stickers; its tiles would follow its card in the list.
  EXPECT_EQ(a.text(".sticker-pack-card:has(.empty-hint) .sticker-pack-name"), "Harbour birds");
  EXPECT_EQ(a.text(".sticker-pack-card:has(.empty-hint) .empty-hint"), "No stickers in this pack yet.");
  // Down to the new pack, with the wheel.
  auto content = a.rect(".ss-content");
  ASSERT_TRUE(content);
  desktop().wheel(content->centre(), 10);
  auto head = a.settled_rect(".sticker-pack-card:has(.empty-hint) .sticker-pack-head");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->inside(*content)) << "the wheel does not bring the new pack into view";

  step("move the first pack down");
  desktop().wheel(content->centre(), -10);
  // On a busy machine the wheel's scroll can pause and glide on, so a click
  // may land beside the button: a person who sees nothing move clicks again.
  const std::string moved =
      "return [...document.querySelectorAll('.sticker-pack-card .sticker-pack-name')]"
      ".map(e => e.textContent)[1] === " +
      js(world.sticker_packs[0].name) + ";";
  const auto server_moved = [&] {
    const auto packs = server_->world().sticker_packs;
    return !packs.empty() && packs.front().name != world.sticker_packs[0].name;
  };
  bool done = false;
  for (int attempt = 0; attempt < 3 && !done; ++attempt) {
    const auto button = a.settled_rect(".sticker-pack-card button[title='Move pack down']");
    ASSERT_TRUE(button) << "the Move pack down button never came to rest";
    desktop().click(button->centre());
    done = a.wait_until(moved, 5s) || server_moved();
  }
  EXPECT_TRUE(done || a.wait_until(moved)) << card_order(a) << "; status: " << a.text(".settings-msg");
  EXPECT_EQ(card_order(a),
            world.sticker_packs[1].name + " | " + world.sticker_packs[0].name + " | Harbour birds");

  step("close with Escape");
  desktop().key("Escape");
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.ss-modal');"))
      << "Escape leaves the window open";
}

}  // namespace
}  // namespace kestrune::testing::journey
