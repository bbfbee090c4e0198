// A person opens the user settings from the gear of their user card, goes to
// the Sound tab and runs the microphone test on a microphone that hears a
// tone that swells and fades (ALSA reading a file): the level meter moves
// while the test runs and rests when it stops. Then the Keybinds tab shows
// what the desktop bound (here no portal, so the reason why not). Without
// the desktop's shortcuts, push to talk takes a key of the window's own: set
// in the Keybinds tab, held in the window during a call in Lounge, the own
// row shows speaking; let go, it stops.
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

namespace fs = std::filesystem;

// 90 s of 48 kHz stereo float: a 440 Hz tone whose loudness swings between
// about -12 dB and -45 dB once a second, so the meter has something to show.
fs::path write_tone(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  constexpr int kRate = 48000;
  for (int i = 0; i < kRate * 90; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double loud = 0.5 + 0.5 * std::sin(2 * M_PI * t);
    const double amplitude = 0.005 + 0.25 * loud * loud;
    const float v = static_cast<float>(amplitude * std::sin(2 * M_PI * 440 * t));
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
  }
  return file;
}

class SoundSettings : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true});
    signed_in_before("first", {&*server_});
    // The desktop's sound card: silent speakers and a microphone that plays the tone.
    const fs::path home = dir() / "first" / "home";
    fs::create_directories(home);
    const fs::path tone = write_tone(dir() / "first" / "tone.raw");
    std::ofstream(home / ".asoundrc") << "pcm.!default {\n"
                                         "  type asym\n"
                                         "  playback.pcm { type null }\n"
                                         "  capture.pcm {\n"
                                         "    type file\n"
                                         "    slave.pcm { type null }\n"
                                         "    file \"/dev/null\"\n"
                                         "    infile \""
                                      << tone.string()
                                      << "\"\n"
                                         "    format \"raw\"\n"
                                         "  }\n"
                                         "}\n";
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
  }
  static std::optional<test_server::TestServer> server_;
};

std::optional<test_server::TestServer> SoundSettings::server_;

constexpr const char* kMeterText = "return document.querySelector('.mic-meter-value')?.textContent ?? '';";

TEST_F(SoundSettings, MicTestMovesTheMeterAndKeybindsSayWhy) {
  Program& a = app();
  step("open the settings");
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.painted(".user-card-avatar", 30s)) << "the user card never reached the screen";
  const auto window = a.window_rect();
  ASSERT_TRUE(window);
  const Picture main_view = desktop().capture(*window);
  ASSERT_TRUE(a.click("[title='User Settings']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.us-modal');")) << "no settings window";
  const auto modal = a.rect(".us-modal");
  ASSERT_TRUE(modal && modal->inside(*window)) << "the settings window is not inside the main window";
  EXPECT_TRUE(desktop().wait_for_share_changed(*modal, main_view, 30, 20s))
      << "the settings window never reached the screen";

  step("sound tab");
  const Picture first_tab = desktop().capture(*modal);
  ASSERT_TRUE(a.click(".us-nav-item[title='Sound']")) << a.last_error();
  ASSERT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.us-modal button')]"
                   ".some(b => b.textContent === 'Start Mic Test');"))
      << "no microphone test on the Sound tab: " << a.text(".us-modal");
  EXPECT_EQ(a.text(".us-modal .volume-value"), "100%");
  EXPECT_TRUE(desktop().wait_for_share_changed(*modal, first_tab, 5, 20s))
      << "the Sound tab never reached the screen";
  const Picture before_test = desktop().capture(*window);

  step("microphone test");
  ASSERT_TRUE(a.click_text(".us-modal button", "Start Mic Test")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.mic-meter-row');"))
      << "no meter: " << a.text(".us-modal") << "\n"
      << a.output();
  // A moving meter shows several levels above the floor within a few seconds.
  std::set<std::string> levels;
  for (int i = 0; i < 60 && levels.size() < 4; ++i) {
    auto text = a.page(kMeterText);
    if (text && text->is_string() && text->get<std::string>() != "-100 dB")
      levels.insert(text->get<std::string>());
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(levels.size(), 4u) << "the meter did not move; it showed " << levels.size() << " levels. "
                               << a.text(".us-modal .error-text") << "\n"
                               << a.output();
  const auto meter = a.rect(".mic-meter-row");
  ASSERT_TRUE(meter);
  EXPECT_TRUE(desktop().wait_for_share_changed(*meter, before_test, 30, 20s))
      << "the meter never reached the screen";
  shot("SoundSettings-meter");
  ASSERT_TRUE(a.click_text(".us-modal button", "Stop Test")) << a.last_error();
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.mic-meter-row');")) << "the test did not stop";
  EXPECT_FALSE(a.exists(".us-modal .error-text")) << a.text(".us-modal .error-text");

  step("keybinds tab");
  const Picture sound_view = desktop().capture(*modal);
  ASSERT_TRUE(a.click(".us-nav-item[title='Keybinds']")) << a.last_error();
  ASSERT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.us-modal h3')]"
                   ".some(h => h.textContent === 'Global keybinds');"))
      << a.text(".us-modal");
  // This desktop has no GlobalShortcuts portal: the tab says so once the session gives up.
  EXPECT_TRUE(a.wait_until("return !!document.querySelector('.keybind-warning');", 30s))
      << a.text(".us-modal");
  EXPECT_TRUE(a.text(".keybind-warning").starts_with("Global keybinds aren't available. Your desktop "))
      << "one plain sentence, then the reason: " << a.text(".keybind-warning");
  EXPECT_NE(a.text(".keybind-warning").find("no desktop portal is running"), std::string::npos)
      << "said in words, not as the bus's error: " << a.text(".keybind-warning");
  EXPECT_TRUE(desktop().wait_for_share_changed(*modal, sound_view, 5, 20s))
      << "the keybinds tab never reached the screen";
  shot("SoundSettings-keybinds");

  step("close with Escape");
  desktop().key("Escape");
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.us-modal');")) << "Escape left the window open";
}

// Whether the own row in Lounge shows speaking, as the page has it.
constexpr const char* kOwnRow =
    "const row = [...document.querySelectorAll('.voice-member')]"
    ".find(r => r.querySelector('.voice-member-name')?.textContent === 'tester');";
const std::string kOwnSpeaking =
    std::string(kOwnRow) + " return !!row && row.classList.contains('speaking');";
// The window's own push-to-talk key as its box shows it: the last key box of the Keybinds tab.
constexpr const char* kWindowKey =
    "const keys = document.querySelectorAll('.us-modal .keybind-key');"
    " return keys.length ? keys[keys.length - 1].textContent : '';";

TEST_F(SoundSettings, PushToTalkByAKeyOfTheWindowWithoutTheDesktopsShortcuts) {
  Program& a = app();
  step("choose push to talk");
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.click("[title='User Settings']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return !!document.querySelector('.us-modal');")) << "no settings window";
  ASSERT_TRUE(a.click(".us-nav-item[title='Sound']")) << a.last_error();
  ASSERT_TRUE(a.click_text(".us-modal .kind-btn", "Push to Talk")) << a.last_error();
  ASSERT_TRUE(
      a.wait_until("return [...document.querySelectorAll('.us-modal .settings-label')]"
                   ".some(l => l.textContent === 'Release delay');"))
      << "push to talk was not chosen: " << a.text(".us-modal");

  step("set the key in the Keybinds tab");
  ASSERT_TRUE(a.click(".us-nav-item[title='Keybinds']")) << a.last_error();
  ASSERT_TRUE(
      a.wait_until("return document.querySelector('.keybind-warning')?.textContent"
                   ".startsWith('Global keybinds aren\\'t available.');",
                   30s))
      << "the desktop's shortcuts were expected to be missing: " << a.text(".us-modal");
  EXPECT_NE(a.text(".us-modal").find("This key works only while Kestrune's window has focus."),
            std::string::npos)
      << a.text(".us-modal");
  EXPECT_NE(a.text(".us-modal").find("No push-to-talk key is assigned yet"), std::string::npos)
      << "push to talk without any key never transmits, and the tab says so";
  ASSERT_TRUE(a.click_text(".us-modal button", "Set key")) << "no key to set: " << a.text(".us-modal");
  ASSERT_TRUE(a.wait_until("return document.activeElement?.classList.contains('capturing') === true;"))
      << "the key box never waited for a key";
  desktop().key("F8");
  ASSERT_TRUE(a.wait_until("return (() => { " + std::string(kWindowKey) + " })() === 'F8';"))
      << "the key box shows " << a.page(kWindowKey).value_or(Json("nothing")).dump();
  EXPECT_EQ(a.text(".us-modal").find("No push-to-talk key is assigned yet"), std::string::npos);
  EXPECT_TRUE(a.painted(".us-modal .settings-group:last-child .keybind-key"))
      << "the key never reached the screen";
  shot("SoundSettings-window-key");
  desktop().key("Escape");
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.us-modal');")) << "Escape left the window open";

  step("join Lounge");
  join_voice(a, "Lounge");
  if (HasFatalFailure()) return;
  // The own row where a person sees it: clear of the voice card below.
  const auto list = a.rect(".channel-list");
  ASSERT_TRUE(list);
  const std::string own_clear = std::string(kOwnRow) +
                                " const card = document.querySelector('.voice-status-card');"
                                " return !!row && !!card && row.getBoundingClientRect().bottom <= "
                                "card.getBoundingClientRect().top;";
  bool clear = a.wait_until(own_clear, 2s);
  for (int turn = 0; turn < 20 && !clear; ++turn) {
    desktop().wheel(list->centre(), 2);
    clear = a.wait_until(own_clear, 300ms);
  }
  ASSERT_TRUE(clear) << "the own row never came clear of the voice card";
  const auto name = a.settled_rect(".voice-member .voice-member-name", "tester");
  ASSERT_TRUE(name) << "the own row never came to rest";
  desktop().move({list->x + list->width + 200, list->y + 40});  // the pointer off the list

  step("silent until the key is held");
  // The microphone hears the tone all the while: only the key lets it through.
  const Picture silent = desktop().settled(*name, 500ms, 5s);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(a.page(kOwnSpeaking), Json(false)) << "transmitting without the key";
    std::this_thread::sleep_for(100ms);
  }

  step("hold the key");
  desktop().key_down("F8");
  const bool spoke = a.wait_until(kOwnSpeaking, 10s);
  const bool shown = spoke && desktop().wait_for_share_changed(*name, silent, 5, 10s);
  if (spoke) shot("SoundSettings-push-to-talk-held");
  desktop().key_up("F8");
  ASSERT_TRUE(spoke) << "holding the key never opened the microphone\n" << a.output();
  EXPECT_TRUE(shown) << "the speaking row never reached the screen";

  step("let go of the key");
  EXPECT_TRUE(a.wait_until("return !(() => { " + kOwnSpeaking + " })();", 5s)) << "still transmitting";
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(a.page(kOwnSpeaking), Json(false)) << "transmitting again without the key";
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(desktop().settled(*name, 500ms, 10s) == silent) << "the row on screen still shows speaking";

  step("leave");
  ASSERT_TRUE(a.click(".voice-status-actions button[title='Disconnect']")) << a.last_error();
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.voice-status-card');", 20s));
}

}  // namespace
}  // namespace kestrune::testing::journey
