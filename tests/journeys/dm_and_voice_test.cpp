// One person alone with the seeded test server: sets up encrypted DMs, hears
// from the seeded members, writes to ada and reads her answer; then joins
// Lounge and sees the seeded speaker speak.
#include <optional>
#include <string>
#include <vector>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

constexpr const char* kPassphrase = "journey passphrase";
// The texts of the open conversation's messages, joined by new lines.
constexpr const char* kDmTexts =
    "return [...document.querySelectorAll('.dm-messages .message-content')]"
    ".map(e => e.innerText).join('\\n');";

class DmAndVoice : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true});
    signed_in_before("first", {&*server_});
    null_sound_card("first");
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }

  static bool dm_shows(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return app().wait_until(
        std::string("const t = (() => {") + kDmTexts + "})(); return t.includes(" + js(text) + ");", limit);
  }

  // The bottom edges of the headers of the screen's columns, which run as one
  // line across the window.
  static void headers_end_on_one_line(const std::vector<std::string>& headers) {
    std::vector<int> bottoms;
    for (const auto& header : headers) {
      const auto r = app().rect(header);
      ASSERT_TRUE(r) << "no " << header;
      bottoms.push_back(r->y + r->height);
    }
    for (std::size_t i = 1; i < bottoms.size(); ++i)
      EXPECT_EQ(bottoms[i], bottoms[0]) << headers[i] << " ends off the line of " << headers[0];
  }

  static std::optional<test_server::TestServer> server_;
};

std::optional<test_server::TestServer> DmAndVoice::server_;

TEST_F(DmAndVoice, WritesToAdaAndHearsLounge) {
  Program& a = app();
  step("signed in");
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.user-entry .user-entry-name')]"
                   ".some(e => e.textContent === 'ada');",
                   30s))
      << "ada is not in the member list";
  headers_end_on_one_line({".channel-panel-header", ".chat-header", ".users-panel-header"});

  step("DM keys");
  ASSERT_TRUE(a.click_text(".user-entry", "ada", 3)) << a.last_error();
  ASSERT_TRUE(a.click_text(".context-menu .context-item", "Send DM")) << "no Send DM for ada";
  // The first DM on this device: a passphrase for the keys' backup.
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.dm-setup input').length === 2;", 20s))
      << "no key set-up: " << a.text(".dm-main");
  ASSERT_TRUE(a.type_into(".dm-setup input[placeholder='DM passphrase']", kPassphrase));
  ASSERT_TRUE(a.type_into(".dm-setup input[placeholder='Confirm passphrase']", kPassphrase));
  ASSERT_TRUE(a.click_text(".dm-setup-actions button", "Create"));
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('#dm-input');", 30s))
      << "no conversation after the key set-up: " << a.text(".dm-main");
  // Publishing the key is what the seeded members wait for.
  EXPECT_TRUE(dm_shows("I'm ada")) << "ada's greeting does not arrive: " << a.text(".dm-main");
  headers_end_on_one_line({".dm-sidebar .channel-panel-header", ".dm-pane .chat-header"});

  step("write to ada");
  ASSERT_TRUE(a.type_into("#dm-input", "hello from the journey"));
  desktop().key("Return");
  EXPECT_TRUE(dm_shows("hello from the journey")) << "the sent message does not show";
  EXPECT_TRUE(dm_shows("Nice of you to write", 30s)) << "ada does not answer: " << a.text(".dm-main");
  EXPECT_TRUE(a.painted(".dm-messages"));

  step("join Lounge");
  // Back to the server, into Lounge.
  ASSERT_TRUE(a.click(".server-rail .server-btn:not(.dm-hub-btn):not(.transfers-btn)")) << a.last_error();
  ASSERT_TRUE(a.click_text(".channel-btn", "Lounge")) << "no Lounge in the channel list";
  const std::string speaker = server_->speaker().username;
  ASSERT_FALSE(speaker.empty());
  const std::string in_lounge_and_speaking =
      "const rows = [...document.querySelectorAll('.voice-member')];"
      " const me = rows.some(r => r.querySelector('.voice-member-name')?.textContent === 'tester');"
      " const speaking = rows.some(r => r.classList.contains('speaking') &&"
      " r.querySelector('.voice-member-name')?.textContent === " +
      js(speaker) + "); return me && speaking;";
  EXPECT_TRUE(a.wait_until(in_lounge_and_speaking, 30s))
      << speaker << " is not shown speaking in Lounge: " << a.text(".channel-list") << "\n"
      << a.output();
  shot("WritesToAdaAndHearsLounge-speaking");
}

}  // namespace
}  // namespace kestrune::testing::journey
