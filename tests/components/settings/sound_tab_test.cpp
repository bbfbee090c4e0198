// The Sound tab: what it shows for the stored audio settings, what each
// control stores, and the microphone test as the tab starts and stops it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "components/settings/sound_tab.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "media/mic_test.hpp"
#include "rt/owned_thread.hpp"
#include "sound_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using components::settings::SoundTab;
using models::AudioSettings;

// Covers the stored audio settings and the microphone test. The test runs on its own thread, so
// the fixture also checks that this thread ends with each case.
class SoundTabTest : public SoundSettingsTest {
 protected:
  void SetUp() override { mount_tab(SoundTab); }
  // The cleanup is in the destructor's body, while the state and the fake devices it uses still
  // exist. Waiting with a limit comes before join_all, so a thread that does not end is reported
  // before the join blocks on it.
  ~SoundTabTest() override {
    engine_control::stop_mic_test(s);
    // The test thread ticks on the test's clock, which stands still here: the
    // stop alone must end it.
    EXPECT_TRUE(mic_test_thread_ends(5s)) << "the microphone test outlived its stop";
    engines().sessions.mic_tests.join_all();
  }
  // Polls the names of the running threads until none is "mic-test". It uses the real steady
  // clock, as the test's clock does not move by itself, and looks at least once even with a limit
  // of zero.
  static bool mic_test_thread_ends(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto names = rt::running_thread_names();
      if (std::ranges::find(names, "mic-test") == names.end()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  [[nodiscard]] AudioSettings audio() const { return s->voice.audio_settings.peek(); }
  // Changes the settings behind the tab's back, as a loaded file would, and settles so that the
  // controls show the new values.
  void set_audio(const std::function<void(AudioSettings&)>& edit) {
    s->voice.audio_settings.update(edit);
    settle();
  }
  [[nodiscard]] ui::NodeId slider_in(const std::string& label) const {
    return dom_.get(ui::by_attr("type", "range"), row_of(label));
  }
  [[nodiscard]] std::string value_text_in(ui::NodeId row) const {
    return dom_.text(dom_.get(ui::by_class("volume-value"), row));
  }
  [[nodiscard]] ui::NodeId volume_group() const { return dom_.parent(tagged("h3", "Volume")); }
  // "Input" and "Output" label rows in both the Volume and the Devices group, so the search has to
  // stay within one group; row_of() would be ambiguous.
  [[nodiscard]] ui::NodeId volume_row(const std::string& label) const {
    return dom_.parent(dom_.get(ui::by_tag("label") && ui::by_text(label), volume_group()));
  }
  // Limited to the Devices group for the same reason. Here the group is two levels above the
  // heading, one more than for Volume.
  [[nodiscard]] ui::NodeId select_in(const std::string& label) const {
    return dom_.get(ui::by_tag("select"),
                    dom_.parent(dom_.get(ui::by_tag("label") && ui::by_text(label),
                                         dom_.parent(dom_.parent(tagged("h3", "Devices"))))));
  }
  [[nodiscard]] bool chosen(const std::string& button) const {
    return dom_.has_class(tagged("button", button), "active");
  }
  [[nodiscard]] std::vector<std::string> options_of(ui::NodeId select) const {
    std::vector<std::string> out;
    for (auto o : dom_.find_all(ui::by_tag("option"), select)) out.push_back(dom_.text(o));
    return out;
  }
};

TEST_F(SoundTabTest, DefaultsShowAsTheyAreStored) {
  // The device lists arrive some time after the mount, so the test waits until the one input
  // device has joined "System Default".
  ASSERT_TRUE(until([&] { return options_of(select_in("Input")).size() == 2; }));
  EXPECT_EQ(options_of(select_in("Input")), (std::vector<std::string>{"System Default", "Microphone"}));
  EXPECT_EQ(options_of(select_in("Output")), (std::vector<std::string>{"System Default", "Speakers"}));
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_tag("option"), select_in("Input")), "selected"));
  // The default is an option with an empty value, which is also what selecting it sends.
  EXPECT_EQ(dom_.value(select_in("Input")), "");
  for (const char* label : {"Input", "Output"}) {
    const auto r = volume_row(label);
    EXPECT_EQ(value_text_in(r), "100%");
    // The slider runs from 0 to 200, so 100% fills half of it.
    EXPECT_EQ(dom_.attr(dom_.get(ui::by_attr("type", "range"), r), "style"), "--fill: 50%");
  }
  EXPECT_TRUE(chosen("Voice Activity"));
  EXPECT_FALSE(has("label", "Release delay"));
  EXPECT_TRUE(dom_.checked(switch_of("Voice Activity Detection — only transmit while you're speaking")));
  EXPECT_TRUE(chosen("Automatic"));
  // The threshold slider is recognised by its minimum of -60; with the automatic gate it is
  // absent.
  EXPECT_FALSE(dom_.find(ui::by_attr("min", "-60")));
  EXPECT_TRUE(dom_.checked(switch_of("Noise Suppression — reduce background noise")));
  EXPECT_TRUE(dom_.checked(switch_of("Automatic Gain Control — normalize speaking volume")));
  EXPECT_TRUE(
      dom_.checked(switch_of("Echo Cancellation — for speaker + mic setups or open back headphones.")));
  EXPECT_TRUE(has("button", "Noise suppression options"));
  EXPECT_FALSE(has("label", "Strength"));  // the group starts closed
  EXPECT_TRUE(has("button", "Start Mic Test"));
  EXPECT_FALSE(shows("mic-meter-row"));
}

TEST_F(SoundTabTest, VolumeSlidersStoreTheirShareOfOneHundred) {
  // The cases run in order on one slider, and "abc" relies on the 2.0 left by "250", which is
  // itself capped at 200. The fill is the share of 200: 135 / 200 = 67.5%. For 105 it reads
  // 52.499996% because 1.05 has no exact float value, while the text is still a round 105%.
  struct Case {
    const char* typed;
    float stored;
    const char* shown;
    const char* fill;
  } cases[] = {
      {"200", 2.0f, "200%", "--fill: 100%"},        {"0", 0.0f, "0%", "--fill: 0%"},
      {"135", 1.35f, "135%", "--fill: 67.5%"},      {"150", 1.5f, "150%", "--fill: 75%"},
      {"105", 1.05f, "105%", "--fill: 52.499996%"}, {"250", 2.0f, "200%", "--fill: 100%"},
      {"abc", 2.0f, "200%", "--fill: 100%"},  // not a number: the last value stays
  };
  for (const char* label : {"Input", "Output"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(label) + " " + c.typed);
      dom_.input(dom_.get(ui::by_attr("type", "range"), volume_row(label)), c.typed);
      // The same cases run for both rows; the label decides which field has to have changed.
      const float stored = std::string(label) == "Input" ? audio().input_volume : audio().output_volume;
      EXPECT_FLOAT_EQ(stored, c.stored);
      EXPECT_EQ(value_text_in(volume_row(label)), c.shown);
      EXPECT_EQ(dom_.attr(dom_.get(ui::by_attr("type", "range"), volume_row(label)), "style"), c.fill);
    }
  }
  // A value that did not come through the slider is not capped: the text shows the real 250%, and
  // only the fill stops at 100%.
  set_audio([](AudioSettings& a) { a.input_volume = 2.5f; });  // from an edited file
  EXPECT_EQ(value_text_in(volume_row("Input")), "250%");
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_attr("type", "range"), volume_row("Input")), "style"), "--fill: 100%");
}

TEST_F(SoundTabTest, ReleaseDelayTakesWholeMillisecondsUpToOneSecond) {
  dom_.click(tagged("button", "Push to Talk"));
  EXPECT_EQ(audio().voice_mode, models::VoiceMode::push_to_talk);
  // A lambda rather than a stored id, so each use finds the slider as it is currently rendered.
  const auto slider = [&] { return slider_in("Release delay"); };
  EXPECT_EQ(value_text_in(row_of("Release delay")), "200 ms");
  // The order matters, as a refused text keeps the previous value. 1025 is cut to 1000 and "+50"
  // is read as 50. A negative number, an empty text and 4294967296, one more than 32 bits can
  // hold, all leave 50. After "1000", the fraction 7.5 leaves 1000.
  struct Case {
    const char* typed;
    std::uint32_t stored;
  } cases[] = {{"1025", 1000},     {"+50", 50},    {"-25", 50},  {"", 50},
               {"4294967296", 50}, {"1000", 1000}, {"7.5", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dom_.input(slider(), c.typed);
    EXPECT_EQ(audio().ptt_release_ms, c.stored);
  }
  EXPECT_EQ(value_text_in(row_of("Release delay")), "1000 ms");
  EXPECT_EQ(dom_.attr(slider(), "style"), "--fill: 100%");
  EXPECT_TRUE(has("div",
                  "Your mic only transmits while the push-to-talk key is held, plus the release delay so "
                  "the end of a word isn't cut off. Set the key in the Keybinds tab."));
}

TEST_F(SoundTabTest, PushToTalkHidesTheGateButKeepsItsValues) {
  // Manual is chosen first because it is not the default: only then does its return at the end
  // prove that the mode was kept.
  dom_.click(tagged("button", "Manual"));
  ASSERT_TRUE(dom_.find(ui::by_attr("min", "-60")));
  dom_.click(tagged("button", "Push to Talk"));
  EXPECT_FALSE(has("span", "Voice Activity Detection — only transmit while you're speaking"));
  EXPECT_FALSE(has("label", "VAD Mode"));
  EXPECT_FALSE(dom_.find(ui::by_attr("min", "-60")));
  // Searched in the text of the whole page, because this sentence is only part of a longer hint.
  EXPECT_NE(dom_.text(dom_.root()).find(" You'll only hear yourself while holding your push-to-talk key."),
            std::string::npos);
  dom_.click(tagged("button", "Voice Activity"));
  EXPECT_TRUE(chosen("Manual"));
  EXPECT_TRUE(dom_.find(ui::by_attr("min", "-60")));
  EXPECT_EQ(dom_.text(dom_.root()).find("You'll only hear yourself"), std::string::npos);
}

TEST_F(SoundTabTest, GateThresholdAndNeuralReductionAreStoredAsTyped) {
  dom_.click(tagged("button", "Manual"));
  EXPECT_EQ(audio().vad_mode, models::VadMode::manual);
  // A fraction that the slider cannot show. -50.7 is displayed as -50, cut towards zero, and the
  // fill follows the shown value: (-50 + 60) / 60 = 16.67%.
  set_audio([](AudioSettings& a) { a.vad_threshold_db = -50.7f; });
  auto gate = dom_.get(ui::by_attr("min", "-60"));
  EXPECT_EQ(dom_.value(gate), "-50");
  EXPECT_EQ(dom_.attr(gate, "style"), "--fill: 16.666668%");
  EXPECT_EQ(value_text_in(dom_.parent(gate)), "-50 dB");
  // "x" comes right after "0" and has to leave 0 in place. "-12.5" is stored with its fraction,
  // although the display uses whole decibels.
  for (const auto& [typed, stored] : std::vector<std::pair<const char*, float>>{
           {"-60", -60.0f}, {"0", 0.0f}, {"x", 0.0f}, {"-12.5", -12.5f}}) {
    dom_.input(dom_.get(ui::by_attr("min", "-60")), typed);
    EXPECT_FLOAT_EQ(audio().vad_threshold_db, stored) << typed;
  }

  dom_.click(tagged("button", "Noise suppression options"));
  dom_.click(tagged("button", "DeepFilterNet (neural)"));
  EXPECT_EQ(audio().ns_engine, models::NsEngine::deep_filter);
  // The neural engine replaces the Strength choice with its own Model choice and a reduction
  // slider, found below by its minimum of 6.
  EXPECT_FALSE(has("label", "Strength"));
  EXPECT_TRUE(has("label", "Model"));
  EXPECT_TRUE(chosen("Low latency (+10ms)"));
  dom_.click(tagged("button", "Standard (+30ms)"));
  EXPECT_EQ(audio().dfn_model, models::DfnModel::Standard);
  auto reduction = [&] { return dom_.get(ui::by_attr("min", "6")); };
  EXPECT_EQ(value_text_in(dom_.parent(reduction())), "30 dB");
  dom_.input(reduction(), "100");
  EXPECT_FLOAT_EQ(audio().dfn_atten_limit_db, 100.0f);
  // The top of the range is shown as a word, though the stored value is a plain 100. One step
  // lower, the number is back.
  EXPECT_EQ(value_text_in(dom_.parent(reduction())), "Unlimited");
  dom_.input(reduction(), "99");
  EXPECT_EQ(value_text_in(dom_.parent(reduction())), "99 dB");
}

TEST_F(SoundTabTest, StrengthNamesFourLevelsAndAnythingElseIsModerate) {
  dom_.click(tagged("button", "Noise suppression options"));
  const auto select = [&] { return dom_.get(ui::by_tag("select"), row_of("Strength")); };
  EXPECT_EQ(dom_.value(select()), "moderate");
  using L = models::NoiseSuppressionLevel;
  // "bogus" follows "very_high", so getting moderate proves a fallback and not a kept value.
  // "high" is then set again so that the final "moderate" is a real change.
  for (const auto& [typed, level] : std::vector<std::pair<const char*, L>>{{"low", L::low},
                                                                           {"high", L::high},
                                                                           {"very_high", L::very_high},
                                                                           {"bogus", L::moderate},
                                                                           {"high", L::high},
                                                                           {"moderate", L::moderate}}) {
    dom_.input(select(), typed);
    EXPECT_EQ(audio().noise_suppression_level, level) << typed;
  }
  // Off removes the options; on again shows them closed.
  dom_.toggle(switch_of("Noise Suppression — reduce background noise"));
  EXPECT_FALSE(audio().noise_suppression);
  EXPECT_FALSE(has("button", "Noise suppression options"));
  dom_.toggle(switch_of("Noise Suppression — reduce background noise"));
  EXPECT_TRUE(has("button", "Noise suppression options"));
  // The group was open before the switch went off. Its open state went with it, so Strength is
  // hidden again.
  EXPECT_FALSE(has("label", "Strength"));
}

TEST_F(SoundTabTest, EachSwitchWritesItsOneField) {
  struct Case {
    const char* text;
    // A pointer to member lets one loop read and write a different field for each switch.
    bool AudioSettings::*field;
  } cases[] = {
      {"Voice Activity Detection — only transmit while you're speaking", &AudioSettings::vad_enabled},
      {"Noise Suppression — reduce background noise", &AudioSettings::noise_suppression},
      {"Automatic Gain Control — normalize speaking volume", &AudioSettings::agc_enabled},
      {"Echo Cancellation — for speaker + mic setups or open back headphones.",
       &AudioSettings::echo_cancellation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The whole struct is compared, so a switch that also touched another field would fail. All
    // four fields start out true, and the second toggle restores them for the next case.
    AudioSettings expected = audio();
    expected.*c.field = false;
    dom_.toggle(switch_of(c.text));
    EXPECT_EQ(audio(), expected);
    expected.*c.field = true;
    dom_.toggle(switch_of(c.text));
    EXPECT_EQ(audio(), expected);
  }
}

TEST_F(SoundTabTest, DeviceSelectsStoreTheNameOrNothingForTheDefault) {
  ASSERT_TRUE(until([&] { return options_of(select_in("Input")).size() == 2; }));
  dom_.input(select_in("Input"), "Microphone");
  EXPECT_EQ(audio().input_device, "Microphone");
  EXPECT_EQ(dom_.value(select_in("Input")), "Microphone");
  dom_.input(select_in("Output"), "Speakers");
  EXPECT_EQ(audio().output_device, "Speakers");
  // The empty value of "System Default" is stored as nullopt, not as a device named "". The output
  // chosen above must stay.
  dom_.input(select_in("Input"), "");
  EXPECT_EQ(audio().input_device, std::nullopt);
  EXPECT_EQ(audio().output_device, "Speakers");
  // A saved device that is gone gets no option, and none is marked.
  set_audio([](AudioSettings& a) { a.output_device = "Old Headset"; });
  EXPECT_EQ(options_of(select_in("Output")), (std::vector<std::string>{"System Default", "Speakers"}));
  for (auto o : dom_.find_all(ui::by_tag("option"), select_in("Output")))
    EXPECT_FALSE(dom_.attr(o, "selected"));
}

TEST_F(SoundTabTest, HearYourselfSwitchesTheSharedFlagAndOutlivesTheTab) {
  const auto hear = [&] { return switch_of("Hear yourself"); };
  EXPECT_TRUE(dom_.checked(hear()));
  dom_.toggle(hear());
  // Checks the loopback flag through its mirror, apart from what the switch shows, so the two
  // cannot drift apart unnoticed.
  EXPECT_FALSE(s->voice.mic_test_loopback.mirror()->load());
  EXPECT_FALSE(dom_.checked(hear()));
  // Mounting the tab anew would reset anything kept in the tab itself; the switch stays off
  // because the flag lives in the app state.
  unmount_tab();
  shown_.set(true);
  settle();
  EXPECT_FALSE(dom_.checked(hear()));
}

TEST_F(SoundTabTest, MicTestStartsStopsAndEndsWithTheTab) {
  dom_.click(tagged("button", "Start Mic Test"));
  // A set mic_test_stop marks a running test. It is an ASSERT because the rest makes no sense
  // unless the test started.
  ASSERT_TRUE(engine_control::audio(s).mic_test_stop);
  EXPECT_TRUE(dom_.has_class(tagged("button", "Stop Test"), "ghost-btn"));
  EXPECT_TRUE(shows("mic-meter-row"));
  EXPECT_FALSE(dom_.find(ui::by_class("mic-meter-threshold")));  // automatic gate: no line
  dom_.click(tagged("button", "Stop Test"));
  EXPECT_FALSE(engine_control::audio(s).mic_test_stop);
  EXPECT_TRUE(dom_.has_class(tagged("button", "Start Mic Test"), "primary-btn"));
  EXPECT_FALSE(shows("mic-meter-row"));

  dom_.click(tagged("button", "Start Mic Test"));
  ASSERT_TRUE(engine_control::audio(s).mic_test_stop);
  // The tab goes away while a test runs. That alone has to stop it, without leaving a message for
  // the next time the tab opens.
  unmount_tab();
  EXPECT_FALSE(engine_control::audio(s).mic_test_stop);
  EXPECT_FALSE(s->voice.mic_test_message.peek());
  shown_.set(true);
  settle();
  EXPECT_TRUE(has("button", "Start Mic Test"));
}

TEST_F(SoundTabTest, AManualGateDrawsItsLineOnTheMeter) {
  dom_.click(tagged("button", "Manual"));
  dom_.click(tagged("button", "Start Mic Test"));
  const auto line = dom_.get(ui::by_class("mic-meter-threshold"));
  // The line uses the same scale as the threshold slider: the default of -50 on the range -60 to 0
  // lies at 10 / 60 of the width.
  EXPECT_EQ(dom_.attr(line, "style"), "left: 16.666668%;");
}

TEST_F(SoundTabTest, ACallReplacesTheTestControlsWithTheCallsMeter) {
  // A voice channel in the state is what counts as being in a call; no real connection is needed.
  s->voice.voice_channel.set("v1");
  settle();
  EXPECT_FALSE(has("button", "Start Mic Test"));
  EXPECT_FALSE(has("span", "Hear yourself"));
  EXPECT_TRUE(has("div", "You're in a call — the meter shows your mic as others get it."));
  EXPECT_TRUE(shows("mic-meter-row"));
  EXPECT_EQ(dom_.text(dom_.root()).find("Plays your mic back"), std::string::npos);
  // Called directly, because the button that would do it is no longer on the page.
  components::settings::toggle_mic_test(s, false);  // a click that was on its way: nothing starts
  EXPECT_FALSE(engine_control::audio(s).mic_test_stop);
}

TEST_F(SoundTabTest, AFailedTestSaysWhyUntilTheNextStart) {
  // The device is listed like any other and fails only when opened. Its own error text does not
  // reach the user; the tab shows the general message below.
  host_->add("Broken Mic", true, false, {1, 48000})->fail_open("snd_pcm_open hw:1: Device or resource busy");
  set_audio([](AudioSettings& a) { a.input_device = "Broken Mic"; });
  dom_.click(tagged("button", "Start Mic Test"));
  // The failure turns up some time after the click, so the test has to wait for the message.
  ASSERT_TRUE(until([&] { return shows("error-text"); }));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("error-text"))),
            "Couldn't open your audio devices: no microphone could be opened");
  EXPECT_TRUE(has("button", "Start Mic Test"));
  // A failed test must clear the running mark by itself, or the button would go on offering to
  // stop it.
  EXPECT_FALSE(engine_control::audio(s).mic_test_stop);
  set_audio([](AudioSettings& a) { a.input_device = "Microphone"; });
  dom_.click(tagged("button", "Start Mic Test"));
  // The old error is gone as soon as the next test starts, without waiting to see whether the
  // device opens.
  EXPECT_FALSE(shows("error-text"));
}

TEST_F(SoundTabTest, ATestWithoutAThreadStaysIdleAndSaysSo) {
  // Declared before the click, so that the refusal is in force when the test asks for its thread.
  media::mic_test::ThreadStartRefusal refuse("no threads left");
  dom_.click(tagged("button", "Start Mic Test"));
  EXPECT_FALSE(engine_control::audio(s).mic_test_stop);
  // The channel for settings has to be unset as well, so that a start that failed halfway leaves
  // nothing behind. There is no wait here, as the refusal is known within the click.
  EXPECT_FALSE(engine_control::audio(s).settings_tx);
  EXPECT_TRUE(has("button", "Start Mic Test"));
  EXPECT_FALSE(shows("mic-meter-row"));
  const auto text = dom_.text(dom_.get(ui::by_class("error-text")));
  // The text given to the refusal does not appear; the user gets a fixed reason instead.
  EXPECT_EQ(text, "Couldn't open your audio devices: the microphone test could not start");
}

}  // namespace
}  // namespace kestrune::testing
