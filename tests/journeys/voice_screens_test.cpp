// One person in the seeded server's Lounge: the voice card says where the
// call is, the soundboard plays a clip into the channel (its tile flashes when
// the server says it was heard), the streaming member's volume popover shows
// the stream's preview and takes a new volume from a drag of its knob, and the
// card's Disconnect leaves the call.
#include <thread>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

// Waits until `area` holds still on screen for half a second.
bool holds_still(Desktop& desktop, const Rect& area, std::chrono::milliseconds limit = 15s) {
  Picture last = desktop.capture(area);
  for (const auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(500ms);
    Picture now = desktop.capture(area);
    if (now == last) return true;
    last = std::move(now);
  }
  return false;
}

// Remembers whether any soundboard tile has flashed since it was installed:
// the flash lasts 700 ms, shorter than a poll may take under load.
constexpr const char* kWatchFlash =
    "window.__flashed = false;"
    " new MutationObserver(() => { if (document.querySelector('.soundboard-tile.flashing'))"
    " window.__flashed = true; }).observe(document.body, {subtree: true, childList: true, attributes: true});"
    " return true;";

class VoiceScreens : public JourneyTest {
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
  static std::optional<test_server::TestServer> server_;
};

std::optional<test_server::TestServer> VoiceScreens::server_;

TEST_F(VoiceScreens, SoundboardVolumeAndLeaving) {
  Program& a = app();
  step("join Lounge");
  join_voice(a, "Lounge");
  if (HasFatalFailure()) return;

  step("soundboard");
  const auto window = a.window_rect();
  ASSERT_TRUE(window);
  Picture before = desktop().capture(*window);
  ASSERT_TRUE(a.click_text(".voice-card-btn", "Soundboard")) << a.last_error();
  ASSERT_TRUE(a.wait_until(
      "return document.querySelectorAll('.soundboard-panel .soundboard-tile').length >= 4;", 20s))
      << "the soundboard shows no clips: " << a.text(".voice-status-card");
  ASSERT_TRUE(a.wait_until(kWatchFlash));
  ASSERT_TRUE(a.click(".soundboard-tile")) << a.last_error();
  EXPECT_TRUE(a.wait_until("return window.__flashed === true;", 20s)) << "the played clip never flashed";
  const auto panel = a.rect(".soundboard-panel");
  ASSERT_TRUE(panel && panel->inside(*window)) << "the soundboard is not inside the window";
  EXPECT_TRUE(desktop().wait_for_share_changed(*panel, before, 40, 15s))
      << "the soundboard never reached the screen";
  shot("VoiceScreens-soundboard");

  desktop().key("Escape");
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.soundboard-panel');"))
      << "Escape left the soundboard open";

  step("volume popover");
  ASSERT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.voice-member .voice-member-name')]"
                   ".some(e => e.textContent === 'hana');",
                   20s))
      << "hana is not in Lounge: " << a.text(".channel-list");
  // Lounge's members sit below the fold of the small window: a person turns
  // the wheel until hana's row stands clear above the voice card.
  const auto list = a.rect(".channel-list");
  ASSERT_TRUE(list);
  const std::string hana_clear =
      "const row = [...document.querySelectorAll('.voice-member')].find(r => r.textContent.includes('hana'));"
      " const card = document.querySelector('.voice-status-card');"
      " return !!row && !!card && row.getBoundingClientRect().bottom <= card.getBoundingClientRect().top;";
  bool clear = false;
  for (int turn = 0; turn < 20 && !clear; ++turn) {
    desktop().wheel(list->centre(), 2);
    clear = a.wait_until(hana_clear, 300ms);
  }
  ASSERT_TRUE(clear) << "hana's row never came clear of the voice card";
  // The wheel's scroll glides on for a moment on a busy machine: the click
  // goes where the row comes to rest.
  const auto hana = a.settled_rect(".voice-member", "hana");
  ASSERT_TRUE(hana) << "hana's row never came to rest";
  ASSERT_TRUE(a.wait_until(hana_clear, 1s)) << "hana's row came to rest under the voice card";
  before = desktop().capture(*window);
  desktop().click(hana->centre(), 3);
  ASSERT_TRUE(
      a.wait_until("const i = document.querySelector('.volume-popover .stream-panel-preview img');"
                   " return !!i && i.complete && i.naturalWidth > 0;",
                   20s))
      << "no stream preview in the popover: " << a.text(".volume-popover") << " (under hana's row: "
      << a.page(
              "const row = [...document.querySelectorAll('.voice-member')].find(r => "
              "r.textContent.includes('hana'));"
              " if (!row) return 'no row'; const r = row.getBoundingClientRect();"
              " const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
              " return e ? e.className : 'nothing';")
             .value_or(Json("no answer"))
             .dump()
      << ")";
  EXPECT_EQ(a.text(".volume-popover .volume-value"), "100%");
  const auto popover = a.rect(".volume-popover");
  ASSERT_TRUE(popover && popover->inside(*window)) << "the popover is not inside the window";
  EXPECT_TRUE(desktop().wait_for_share_changed(*popover, before, 40, 15s))
      << "the popover never reached the screen";
  EXPECT_TRUE(holds_still(desktop(), *popover));
  const Picture at_100 = desktop().capture(*window);
  // A person drags the knob to the right.
  const auto slider = a.rect(".volume-popover input[type=range]");
  ASSERT_TRUE(slider);
  desktop().press(slider->centre());
  desktop().move({slider->x + slider->width * 3 / 4, slider->centre().y});
  desktop().move({slider->x + slider->width * 7 / 8, slider->centre().y});
  desktop().release();
  EXPECT_TRUE(
      a.wait_until("return parseInt(document.querySelector('.volume-popover .volume-value')?.textContent)"
                   " > 150;"))
      << "dragging the slider changed nothing: " << a.text(".volume-popover .volume-value");
  const auto value = a.rect(".volume-popover .volume-value");
  ASSERT_TRUE(value);
  EXPECT_TRUE(desktop().wait_for_change(*value, at_100.part(*value), std::chrono::steady_clock::now(), 15s))
      << "the new volume never reached the screen";
  EXPECT_TRUE(holds_still(desktop(), *popover));
  shot("VoiceScreens-volume");
  desktop().key("Escape");
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.volume-popover');"))
      << "Escape left the popover open";

  step("leave");
  ASSERT_TRUE(a.click(".voice-status-actions button[title='Disconnect']")) << a.last_error();
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.voice-status-card');", 20s))
      << "the card stayed after Disconnect: " << a.text(".voice-status-card");
  EXPECT_TRUE(
      a.wait_until("return ![...document.querySelectorAll('.voice-member .voice-member-name')]"
                   ".some(e => e.textContent === 'tester');",
                   20s))
      << "tester is still listed in Lounge";
}

}  // namespace
}  // namespace kestrune::testing::journey
