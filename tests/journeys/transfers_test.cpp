// One person and the seeded member ada swap files through the server: ada's
// offer shows in the popover, Accept asks the desktop's file dialog where to
// save it and the file arrives; "Send file…" on ada opens the send dialog, a
// pick through the file dialog, a slow upload speed, and the panel follows
// the transfer while it runs, over the history of earlier days.
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "rt/runtime.hpp"
#include "support/file_chooser_portal.hpp"
#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rows the person's history holds from earlier days, one of each ending, as
// "transfers.json" keeps them. (Written by hand: the X headers of the journey
// support define a Status macro that the transfer records' type would meet.)
std::string earlier_history(const std::string& server) {
  Json rows = Json::array();
  auto add = [&](const char* name, const char* direction, Json status, std::uint64_t bytes) {
    rows.push_back({{"id", "00000000-0000-4000-8000-00000000000" + std::to_string(rows.size() + 1)},
                    {"direction", direction},
                    {"server", server},
                    {"peer_id", "u-earlier"},
                    {"peer_name", "hana"},
                    {"file_name", name},
                    {"size", 2'400'000},
                    {"path", "/tmp/" + std::string(name)},
                    {"source_modified", nullptr},
                    {"status", std::move(status)},
                    {"bytes", bytes},
                    {"started", 1'700'000'000},
                    {"finished", 1'700'000'100}});
  };
  add("holiday.mkv", "receive", {{"state", "interrupted"}}, 800'100);
  add("slides.pdf", "send", {{"state", "done"}}, 2'400'000);
  add("mixtape.zip", "send", {{"state", "declined"}}, 0);
  add("backup.tar", "receive", {{"state", "cancelled"}, {"detail", "No answer"}}, 0);
  add("scan.png", "receive", {{"state", "failed"}, {"detail", "The file didn't arrive intact"}}, 0);
  return rows.dump(2);
}

class Transfers : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    runtime_.emplace(rt::RuntimeOptions{2, 2});  // ada's transfer sessions run in this process
    files_ = dir() / "files";
    fs::create_directories(files_ / "inbox");
    fs::create_directories(files_ / "downloads");
    std::ofstream(files_ / "from-ada.txt") << "Ada's notes for the journey.\n";
    // Big enough to be seen running at a slow upload speed.
    std::ofstream(files_ / "for-ada.bin", std::ios::binary) << std::string(1'500'000, 'k');
    server_.emplace(test_server::Options{
        .plain = true, .offer_file = files_ / "from-ada.txt", .inbox = files_ / "inbox"});
    signed_in_before("first", {&*server_});
    std::ofstream(dir() / "first" / "config" / "transfers.json") << earlier_history(server_->address());
    // The desktop's file dialog, on the desktop's session bus.
    portal_.emplace(0, "");
  }
  static void TearDownTestSuite() {
    portal_.reset();
    JourneyTest::TearDownTestSuite();
    server_.reset();
    runtime_.reset();
  }

  static bool row_says(Program& a, const std::string& where, const std::string& text,
                       std::chrono::milliseconds limit = 30s) {
    return a.wait_until("return [...document.querySelectorAll(" + js(where + " .transfer-status") +
                            ")].some(s => s.textContent.includes(" + js(text) + "));",
                        limit);
  }

  static std::optional<rt::Runtime> runtime_;
  static std::optional<test_server::TestServer> server_;
  static std::optional<FileChooserPortal> portal_;
  static fs::path files_;
};

std::optional<rt::Runtime> Transfers::runtime_;
std::optional<test_server::TestServer> Transfers::server_;
std::optional<FileChooserPortal> Transfers::portal_;
fs::path Transfers::files_;

TEST_F(Transfers, ReceivesFromAdaSendsToHerAndFollowsItInThePanel) {
  ASSERT_TRUE(portal_->ok());
  Program& a = app();
  step("ada offers a file");
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(row_says(a, ".transfer-popover", "\u2068ada\u2069 wants to send you this (29 B)"))
      << "no offer in the popover: " << a.text(".transfer-popover");
  EXPECT_EQ(a.text(".transfer-popover .transfer-name"), "from-ada.txt");
  EXPECT_TRUE(a.painted(".transfer-popover"));
  EXPECT_EQ(a.page("return document.querySelector('.transfer-popover-header > span').textContent;"),
            Json("Transfers"))
      << "an offer is not counted as active";

  step("accept it");
  const fs::path saved = files_ / "downloads" / "from-ada.txt";
  portal_->answer_uris({"file://" + saved.string()});
  ASSERT_TRUE(a.click_text(".transfer-popover button", "Accept")) << a.last_error();
  EXPECT_TRUE(row_says(a, ".transfer-popover", "Received from \u2068ada\u2069 · 29 B"))
      << "the file does not arrive: " << a.text(".transfer-popover");
  EXPECT_EQ(file_text(saved), "Ada's notes for the journey.\n");
  ASSERT_FALSE(portal_->asked().empty());
  EXPECT_EQ(portal_->asked().back().method, "SaveFile");
  EXPECT_EQ(portal_->asked().back().current_name, "from-ada.txt");

  // Its transfers have ended: like any popover it goes with a click outside it.
  step("a click outside hides it");
  ASSERT_TRUE(a.painted(".transfer-popover"));
  const auto popover = a.settled_rect(".transfer-popover");
  ASSERT_TRUE(popover);
  const Picture shown = desktop().capture(*popover);
  const auto chat = a.rect(".chat-messages");
  ASSERT_TRUE(chat);
  const Point outside{chat->x + 40, chat->y + chat->height - 40};
  ASSERT_FALSE(outside.x >= popover->x && outside.x < popover->x + popover->width &&
               outside.y >= popover->y && outside.y < popover->y + popover->height)
      << "no place outside it in the chat: " << describe(*popover);
  desktop().click(outside);
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.transfer-popover');", 10s))
      << "the popover stays over the chat";
  EXPECT_TRUE(desktop().wait_for_share_changed(*popover, shown, 30, 10s)) << "the screen still shows it";
  EXPECT_FALSE(a.exists(".context-backdrop")) << "something still waits for a click";

  step("send a file to ada");
  ASSERT_TRUE(a.click_text(".user-entry", "ada", 3)) << a.last_error();
  ASSERT_TRUE(a.click_text(".context-menu .context-item", "Send file…")) << "no Send file… for ada";
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.send-dialog');")) << "no send dialog";
  EXPECT_EQ(a.text(".send-recipient-name"), "ada");
  EXPECT_TRUE(a.painted(".send-dialog"));
  const fs::path sent = files_ / "for-ada.bin";
  portal_->answer_uris({"file://" + sent.string()});
  ASSERT_TRUE(a.click_text(".send-file-buttons button", "Files…"));
  ASSERT_TRUE(
      a.wait_until("return document.querySelector('.send-file .transfer-name')?.textContent === "
                   "'for-ada.bin';"))
      << "the pick does not show: " << a.text(".send-file");
  EXPECT_EQ(a.text(".send-file .transfer-status"), "1.4 MB");
  EXPECT_EQ(portal_->asked().back().method, "OpenFile");
  EXPECT_EQ(portal_->asked().back().title, "Send to ada");
  EXPECT_EQ(portal_->asked().back().multiple, true);
  // A slow upload speed, chosen with the keyboard in the select's list once it is open.
  const auto select = a.rect(".send-limit select");
  ASSERT_TRUE(select);
  // The list opens as a window of its own below or above the select.
  const Rect around{select->x, std::max(0, select->y - 150), select->width, select->height + 300};
  const Picture closed = desktop().capture(around);
  ASSERT_TRUE(a.click(".send-limit select"));
  ASSERT_TRUE(desktop().wait_for_share_changed(around, closed, 15, 10s)) << "the select's list does not open";
  desktop().key("Down");
  desktop().key("Return");
  ASSERT_TRUE(a.wait_until("return document.querySelector('.send-limit select').value === '1000';"))
      << "the upload speed did not change";
  shot("send-dialog-picked");
  ASSERT_TRUE(a.click_text(".transfer-confirm-buttons button", "Send"));
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.send-dialog');"));

  step("the panel while it runs");
  ASSERT_TRUE(row_says(a, ".transfer-popover", "/s")) << "no running upload: " << a.text(".transfer-popover");
  ASSERT_TRUE(a.click(".transfers-btn")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.transfers-modal');")) << "no panel";
  EXPECT_FALSE(a.exists(".transfer-popover")) << "the popover gives way to the panel";
  EXPECT_TRUE(row_says(a, ".transfers-modal", " left", 10s)) << a.text(".transfers-modal");
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.transfers-modal .transfers-section-label')]"
                   ".map(l => l.textContent).join('|') === 'In progress|HistoryClear';"));
  EXPECT_TRUE(row_says(a, ".transfers-modal", "Interrupted at 781.3 KB of 2.3 MB"));
  EXPECT_TRUE(row_says(a, ".transfers-modal", "Failed: The file didn't arrive intact"));
  EXPECT_TRUE(a.exists(".transfers-modal .transfer-via")) << "the running row names its route";
  EXPECT_TRUE(a.painted(".transfers-modal"));
  shot("panel-running");

  step("it arrives");
  EXPECT_TRUE(row_says(a, ".transfers-modal", "Sent to \u2068ada\u2069 · 1.4 MB", 60s))
      << a.text(".transfers-modal");
  EXPECT_EQ(file_text(files_ / "inbox" / "for-ada.bin"), file_text(sent));

  step("clear the history");
  const auto modal = a.rect(".transfers-modal");
  ASSERT_TRUE(modal);
  const Picture full = desktop().capture(*modal);
  ASSERT_TRUE(a.click_text(".transfers-section-label button", "Clear"));
  EXPECT_TRUE(
      a.wait_until("return document.querySelectorAll('.transfers-modal .transfer-row').length === 1;"))
      << "only the interrupted row stays: " << a.text(".transfers-modal");
  // The software-rendered window repaints the blurred backdrop a while after the page changed.
  EXPECT_TRUE(desktop().wait_for_share_changed(*modal, full, 5, 10s)) << "the cleared list does not show";
  (void)desktop().settled(*modal, 300ms, 5s);
  shot("cleared");
  const Picture open = desktop().capture(*modal);
  desktop().key("Escape");
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.transfers-modal');")) << "Escape leaves it open";
  EXPECT_TRUE(desktop().wait_for_share_changed(*modal, open, 30, 10s)) << "the panel stays on screen";
  (void)desktop().settled(*modal, 300ms, 5s);
  shot("closed");

  // Many window managers run no portal: "Files…" must still open a chooser.
  step("without a portal, GTK's own chooser asks");
  portal_.reset();
  ASSERT_TRUE(a.click_text(".user-entry", "ada", 3)) << a.last_error();
  ASSERT_TRUE(a.click_text(".context-menu .context-item", "Send file…")) << "no Send file… for ada";
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.send-dialog');")) << "no send dialog";
  EXPECT_TRUE(a.painted(".send-dialog"));
  const auto dialog = a.rect(".send-dialog");
  ASSERT_TRUE(dialog);
  const Picture before = desktop().capture(*dialog);
  ASSERT_TRUE(a.click_text(".send-file-buttons button", "Files…"));
  // The chooser, a window of its own, covers most of the send dialog.
  EXPECT_TRUE(desktop().wait_for_share_changed(*dialog, before, 50, 20s)) << "no chooser came up";
  (void)desktop().settled({0, 0, Desktop::kWidth, Desktop::kHeight}, 300ms, 5s);  // it draws its folders
  shot("gtk-chooser");
  desktop().key("Escape");  // the chooser's cancel: nothing is picked
  // The buttons are disabled while a chooser is open: enabled again, the cancel has come back.
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.send-file-buttons button')]"
                   ".every(b => !b.disabled);",
                   10s))
      << "the chooser's cancel does not come back";
  EXPECT_TRUE(a.exists(".send-dialog")) << "the send dialog stays";
  EXPECT_EQ(a.text(".send-file .transfer-name"), "Nothing picked yet") << "a cancel picks nothing";
  shot("gtk-chooser-cancelled");
}

}  // namespace
}  // namespace kestrune::testing::journey
