// One person in the seeded server's Lounge: the voice card says where the
// call is, the soundboard plays a clip into the channel (its tile flashes when
// the server says it was heard), the streaming member's volume popover shows
// the stream's preview and takes a new volume from a drag of its knob, and the
// card's Disconnect leaves the call. In voice on one server while another is
// open, the soundboard's clip editor follows a rename made there by someone
// else and its untouched Save keeps that rename.
#include <thread>

#include "api/client.hpp"
#include "rt/runtime.hpp"
#include "support/journey/journey.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"
#include "tls/trust.hpp"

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
    other_.emplace(test_server::Options{.plain = true, .seed = {.seed = 2, .history = 200, .name = "Other"}});
    signed_in_before("two-servers", {&*server_, &*other_});
    null_sound_card("two-servers");
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
    other_.reset();
  }
  static std::optional<test_server::TestServer> server_;
  static std::optional<test_server::TestServer> other_;  // open while the call is on server_
};

std::optional<test_server::TestServer> VoiceScreens::server_;
std::optional<test_server::TestServer> VoiceScreens::other_;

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

// In voice on one server while another is open, the soundboard shows the
// call's server's clips; another administrator renames the clip whose edit
// form is open, the form shows the new name, and its untouched Save leaves
// the rename in place.
TEST_F(VoiceScreens, TheClipEditorFollowsTheVoiceServerWhileAnotherIsOpen) {
  Program& a = app("two-servers");
  step("join Lounge");
  join_voice(a, "Lounge");  // the first saved server opens first
  if (HasFatalFailure()) return;

  step("open the other server");
  const std::string other_button = ".server-rail .server-btn[aria-label^=" + js(other_->address()) + "]";
  ASSERT_TRUE(a.click(other_button)) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector(" + js(other_button) +
                           ")?.classList.contains('active') === true;"))
      << "the other server did not open: " << a.text(".server-rail");
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.voice-status-card');"))
      << "the call's card left with its server";

  step("edit a clip");
  const auto clips = server_->world().clips;
  ASSERT_FALSE(clips.empty());
  const models::SoundboardClip clip = clips.front();
  ASSERT_TRUE(a.click_text(".voice-card-btn", "Soundboard")) << a.last_error();
  ASSERT_TRUE(
      a.wait_until("return document.querySelectorAll('.soundboard-panel .soundboard-tile').length === " +
                       std::to_string(clips.size()) + ";",
                   20s))
      << "the soundboard does not show the call's server's clips: " << a.text(".soundboard-panel");
  ASSERT_TRUE(a.click_text(".soundboard-tile", clip.name, 3)) << a.last_error();
  ASSERT_TRUE(a.click_text(".context-item", "Edit Clip")) << "no Edit Clip for " << clip.name;
  const std::string name_field =
      "document.querySelector('.soundboard-create-form input[placeholder=\"Clip name\"]')";
  ASSERT_TRUE(a.wait_until("return " + name_field + "?.value === " + js(clip.name) + ";"))
      << "the edit form does not start from the clip";

  step("renamed elsewhere");
  // Another administrator of the call's server renames the clip.
  TempDir config;
  ScopedEnv config_dir("KESTRUNE_CONFIG_DIR", config.path().string());
  tls::reload_registry();
  tls::registry()->plain_http.insert(server_->address());
  const std::string renamed = clip.name + " B2";
  {
    rt::Runtime runtime(rt::RuntimeOptions{2, 2});
    const api::Api admin{server_->address(), server_->token_for(server_->user_id("tester"))};
    auto answer = rt::block_on_ui(admin.update_soundboard_clip(clip.id, renamed, clip.emoji));
    ASSERT_TRUE(answer) << answer.error().message();
  }
  EXPECT_TRUE(a.wait_until("return " + name_field + "?.value === " + js(renamed) + ";"))
      << "the edit form keeps the old name: "
      << a.page("return " + name_field + "?.value;").value_or(Json("no answer")).dump();

  step("save untouched");
  ASSERT_TRUE(a.click_text(".soundboard-panel button", "Save")) << a.last_error();
  // The form closes once its request has been answered.
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.soundboard-create-form');"))
      << "Save left the form open";
  const auto after = server_->world().clips;
  const auto stored = std::ranges::find(after, clip.id, &models::SoundboardClip::id);
  ASSERT_NE(stored, after.end());
  EXPECT_EQ(stored->name, renamed) << "the untouched Save put the old name back";
  EXPECT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.soundboard-tile .soundboard-name')]"
                   ".some(e => e.textContent === " +
                   js(renamed) + ");"))
      << "the grid does not show the new name";
  EXPECT_TRUE(a.painted(".soundboard-panel")) << "the soundboard never reached the screen";
  shot("VoiceScreens-clip-renamed-elsewhere");

  step("leave");
  // A click beside the panel closes it (the focus left with the form).
  const auto window = a.window_rect();
  ASSERT_TRUE(window);
  desktop().click({window->x + window->width - 40, window->y + window->height / 2});
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.soundboard-panel');"))
      << "a click beside the soundboard left it open";
  ASSERT_TRUE(a.click(".voice-status-actions button[title='Disconnect']")) << a.last_error();
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.voice-status-card');", 20s));
}

}  // namespace
}  // namespace kestrune::testing::journey
