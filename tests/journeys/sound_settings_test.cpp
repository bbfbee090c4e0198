// A person opens the user settings from the gear of their user card, goes to
// the Sound tab and runs the microphone test on a microphone that hears a
// tone that swells and fades (ALSA reading a file): the level meter moves
// while the test runs and rests when it stops. Then the Keybinds tab shows
// what the desktop bound (here no portal, so the reason why not).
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
  EXPECT_NE(a.text(".keybind-warning").find("Global keybinds aren't available: "), std::string::npos);
  EXPECT_NE(a.text(".keybind-warning").find("no desktop portal is running"), std::string::npos)
      << "said in words, not as the bus's error: " << a.text(".keybind-warning");
  EXPECT_TRUE(desktop().wait_for_share_changed(*modal, sound_view, 5, 20s))
      << "the keybinds tab never reached the screen";
  shot("SoundSettings-keybinds");

  step("close with Escape");
  desktop().key("Escape");
  EXPECT_TRUE(a.wait_until("return !document.querySelector('.us-modal');")) << "Escape left the window open";
}

}  // namespace
}  // namespace kestrune::testing::journey
