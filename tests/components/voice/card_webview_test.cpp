// The voice status card in the real window against the seeded test server:
// joining Lounge brings it up under the channel list with the call's place and
// grade, its place line opens the connection details above it (placed against
// the card, from its left edge), and Disconnect takes it away. The screenshot
// lands in the build tree (voice_card.png).
#include <iostream>

#include "support/fake_audio.hpp"
#include "support/seeded_app.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A suite of its own (the folder's other web-view tests use the same
// fixture), with a microphone and speakers that run by themselves.
class CardWebview : public SeededAppTest {
 protected:
  CardWebview() {
    mic->run_in_real_time();
    speakers->run_in_real_time();
    host->set_default_input(mic);
    host->set_default_output(speakers);
    outside_fakes_ = [host = host](app::Outside& outside) { outside.audio.host = host; };
  }
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeAudioDevice> mic = host->add("Mic", true, false, {1, 48000});
  std::shared_ptr<FakeAudioDevice> speakers = host->add("Speakers", false, true, {2, 48000});
};

TEST_F(CardWebview, ShowsTheCallItsDetailsAndLeaves) {
  // One click each: a second one while the first is on its way would undo it.
  auto clicked = page_until(
      "const row = [...document.querySelectorAll('.channel-panel .channel-btn')]"
      ".find(b => b.textContent.includes('Lounge')); row?.click(); return !!row;",
      [](const ui::Json& v) { return v.get<bool>(); });
  ASSERT_TRUE(clicked && clicked->get<bool>()) << "no Lounge in the channel list";
  auto joined = page_until(
      "const card = document.querySelector('.voice-status-card');"
      " return card ? {channel: card.querySelector('.voice-status-channel')?.textContent ?? '',"
      " server: card.querySelector('.voice-status-server-inline')?.textContent ?? '',"
      " dot: card.querySelector('.voice-status-dot')?.className ?? '',"
      " buttons: [...card.querySelectorAll('.voice-card-btn')].map(b => b.textContent),"
      " title: card.querySelector('.voice-status-line')?.title ?? ''} : null;",
      [](const ui::Json& p) { return p.is_object() && p["title"].get<std::string>().starts_with("Ping: "); },
      60s);
  ASSERT_TRUE(joined && joined->is_object()) << "no card after joining Lounge";
  const auto& card = *joined;
  EXPECT_EQ(card["channel"], "Lounge");
  EXPECT_EQ(card["server"], server().world().info.name);
  EXPECT_EQ(card["buttons"], ui::Json::array({"Soundboard", "Go Live"}));
  EXPECT_TRUE(card["dot"].get<std::string>().starts_with("voice-status-dot ")) << card.dump();
  std::cout << "card: " << card.dump() << "\n";

  // The place line opens the details above the card, from its left edge.
  ASSERT_TRUE(page("document.querySelector('.voice-status-line').click(); return true;"));
  auto details = page_until(
      "const p = document.querySelector('.voice-conn-popover'); if (!p) return null;"
      " const card = document.querySelector('.voice-status-card'), r = p.getBoundingClientRect(),"
      " c = card.getBoundingClientRect();"
      // Placed against the card's padding box: inside its border.
      " return {left: r.left, bottom: r.bottom, width: r.width, card_left: c.left + card.clientLeft,"
      " card_top: c.top + card.clientTop,"
      " sub: p.querySelector('.voice-conn-sub').textContent, ping: "
      "p.querySelector('.voice-conn-ping').textContent,"
      " visible: document.elementFromPoint(r.left + r.width / 2, r.top + 12)?.closest('.voice-conn-popover') "
      "!= null};",
      [](const ui::Json& p) { return p.is_object(); }, 20s);
  ASSERT_TRUE(details && details->is_object()) << "no connection details";
  const auto& d = *details;
  EXPECT_NEAR(d["left"].get<double>(), d["card_left"].get<double>(), 0.5) << d.dump();
  EXPECT_NEAR(d["bottom"].get<double>(), d["card_top"].get<double>() - 8, 0.5) << d.dump();
  EXPECT_NEAR(d["width"].get<double>(), 220, 0.5) << d.dump();
  EXPECT_EQ(d["sub"], "Lounge / " + server().world().info.name);
  EXPECT_TRUE(d["ping"].get<std::string>().ends_with(" ms")) << d.dump();
  EXPECT_TRUE(d["visible"].get<bool>()) << "the details are covered: " << d.dump();

  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "voice_card.png");
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  // Its backdrop closes the details; then Disconnect ends the call.
  ASSERT_TRUE(page("document.querySelector('.context-backdrop').click(); return true;"));
  auto closed = page_until(
      "return !document.querySelector('.voice-conn-popover');",
      [](const ui::Json& v) { return v.get<bool>(); }, 20s);
  ASSERT_TRUE(closed && closed->get<bool>()) << "the backdrop did not close the details";
  ASSERT_TRUE(page(
      "document.querySelector('.voice-status-actions button[title=\"Disconnect\"]').click(); return true;"));
  auto left = page_until(
      "return !document.querySelector('.voice-status-card');",
      [](const ui::Json& v) { return v.get<bool>(); }, 20s);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->get<bool>()) << "the card stays after Disconnect";
}

}  // namespace
}  // namespace kestrune::testing
