// The share picker on a headless page with scripted sources: its frame and
// Go Live button, the source, audio and quality sections, as a person
// clicks through them.
#include "picker_fixture.hpp"

namespace kestrune::testing {
namespace {

using Kind = models::ScreenShareAudioChoice::Kind;

class PickerFrame : public PickerFixture {};

// The preferences are stored before open(), so this checks what the first render makes of them.
// 4000 kbps has no preset label, so the select reads "Custom" and the field holds the number; a
// stored App choice lights up "Specific".
TEST_F(PickerFrame, OpensWithItsTitleSectionsAndTheStoredChoices) {
  s->prefs.screenshare_audio.set({Kind::App, "player"});
  // peek() gives a copy here: one field is changed and the whole struct is set back, so
  // resolution, frame rate and profile keep their stored values.
  auto settings = s->prefs.screenshare_settings.peek();
  settings.bitrate_kbps = 4000;
  s->prefs.screenshare_settings.set(settings);
  open();
  loaded();
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("screenshare-panel-title"))), "Stream Settings");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("screenshare-panel-subtitle"))),
            "Choose what to share and how it looks.");
  EXPECT_TRUE(dom_.has_class(dom_.get(ui::by_class("screenshare-panel")), "soundboard-panel"));
  // The whole list is compared in order, so a section that is added, dropped or moved fails here.
  // "Picker" is absent because the scripted sources can be listed.
  EXPECT_EQ(section_labels(), (std::vector<std::string>{"Title", "Source", "Audio Source", "Mode",
                                                        "Resolution", "Frame rate", "Bitrate"}));
  EXPECT_TRUE(is_active("Monitor"));
  EXPECT_TRUE(is_active("Specific"));
  const auto select = dom_.get(ui::by_class("screenshare-select-trigger"));
  // The arrow is part of the trigger's text, so expected labels must include it.
  EXPECT_EQ(dom_.text(select), "Custom\u25be");
  EXPECT_EQ(dom_.value(dom_.get(ui::by_class("screenshare-custom-bitrate"))), "4000");
  EXPECT_EQ(dom_.text(go_button()), "Go Live");

  const auto title = dom_.get(ui::by_class("screenshare-title-input"));
  EXPECT_EQ(dom_.attr(title, "maxlength"), "64");
  EXPECT_EQ(dom_.attr(title, "placeholder"), "What are you streaming? (optional)");
  // The signal holds the text exactly as typed, outer spaces included; nothing is trimmed on
  // input.
  dom_.input(title, "  Speedrun ");
  EXPECT_EQ(s->streams.stream_title.peek(), "  Speedrun ");
}

// Nothing is stored first, so the default of 5000 kbps applies. It matches a preset, which gives
// the label "5.0 Mbps" and leaves out the custom field.
TEST_F(PickerFrame, APresetBitrateShowsItsLabelAndNoSpecificMode) {
  open();
  loaded();
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("screenshare-select-trigger"))), "5.0 Mbps\u25be");
  EXPECT_FALSE(shows("screenshare-custom-bitrate"));
  EXPECT_FALSE(is_active("Specific"));
}

TEST_F(PickerFrame, AudioOnlyHidesTheQualityColumnAndTheHardwareLine) {
  open();
  loaded();
  EXPECT_TRUE(shows("hw-line"));
  tap("Audio Only");
  const auto columns = dom_.find_all(ui::by_class("screenshare-col"));
  // The quality column stays in the page and only gains the class "hidden", so the count is two in
  // either mode and index 1 remains valid.
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(cls_of(columns[1]), "screenshare-col hidden");
  EXPECT_FALSE(shows("hw-line"));
  EXPECT_EQ(dom_.text(go_button()), "Start Listen Party");
  tap("Monitor");
  EXPECT_EQ(cls_of(dom_.find_all(ui::by_class("screenshare-col"))[1]), "screenshare-col");
  EXPECT_TRUE(shows("hw-line"));
  EXPECT_EQ(dom_.text(go_button()), "Go Live");
}

// Three states matter: no report yet leaves the button enabled, a report without an encoder
// disables it, and Audio Only enables it again under that same report because no video is sent.
TEST_F(PickerFrame, GoLiveNeedsAVideoEncoderButAListenPartyDoesNot) {
  open();
  loaded();
  EXPECT_FALSE(dom_.attr(go_button(), "disabled")) << "enabled while the probe has not reported";
  s->streams.hw_report.set(report({gpu("Old", false)}));
  settle();
  EXPECT_TRUE(dom_.attr(go_button(), "disabled"));
  EXPECT_EQ(dom_.attr(go_button(), "title"), "No hardware video encoder is available on this machine");
  tap("Audio Only");
  EXPECT_FALSE(dom_.attr(go_button(), "disabled"));
  // The attribute is expected to be present and empty, since an absent one would not compare equal
  // to "".
  EXPECT_EQ(dom_.attr(go_button(), "title"), "");
}

// The report is the one that disables Go Live in the test above, so the button can only be enabled
// here through the environment variable.
TEST_F(PickerFrame, TheGstreamerOverrideEnablesGoLive) {
  s->streams.hw_report.set(report({gpu("Old", false)}));
  // The variable is set before open() so that the first render already sees it, and the object
  // lives until the test ends.
  ScopedEnv gst("KESTRUNE_GST_ENCODE", "1");
  open();
  loaded();
  EXPECT_FALSE(dom_.attr(go_button(), "disabled"));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("hw-line-text"))), "GStreamer NVENC encoding (experimental)");
}

// Closing only calls back to the owner. The picker stays mounted after the first click, which is
// why the backdrop can still be clicked and the counter reaches 2.
TEST_F(PickerFrame, TheBackdropAndTheCloseButtonClose) {
  open();
  dom_.click(dom_.get(ui::by_class("screenshare-close")));
  EXPECT_EQ(*closed_, 1);
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("screenshare-close")), "title"), "Close");
  dom_.click(dom_.get(ui::by_class("context-backdrop")));
  EXPECT_EQ(*closed_, 2);
  // The count is still 1 after two close requests: it follows the mounted panel, not the clicks.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u) << "a docked video window is hidden while it is open";
}

// The panel opened, closed and opened again, as the voice card does.
struct ShownPickerProps {
  // Both members are compared by the defaulted operator==. The signal is shared with the test,
  // which opens and closes the panel through it.
  state::AppState state;
  ui::Signal<bool> open;
  bool operator==(const ShownPickerProps&) const = default;
};
// The signal is read with get() rather than peek(), so a change to it renders this component
// again. Returning none() takes the popover out of the page together with its local state, which
// is what makes a reopened panel start anew. The close callback does nothing, so only the signal
// can remove the panel.
ui::Element ShownPicker(const ShownPickerProps& p) {
  if (!p.open.get()) return ui::none();
  return ui::component(picker::ScreenSharePopover,
                       picker::ScreenSharePopoverProps{"v", p.state, ui::Callback<>([] {})});
}

class PickerReopen : public PickerFixture {
 protected:
  // It starts as true, so mounting shows the panel at once.
  ui::Signal<bool> open_ = ui::create_signal(true);
};

// The source kind is local to the panel and falls back to Monitor on reopening. The Game mode, the
// Desktop audio and the restore token live in the preferences and survive.
TEST_F(PickerReopen, KeepsThePreferencesAndStartsTheRestAnew) {
  s->prefs.screenshare_restore_token.set("token");
  mount(ui::component(ShownPicker, ShownPickerProps{s, open_}));
  loaded();
  tap("Application");
  // The number passed to listed() adds up over the whole test: the first open lists once,
  // Application makes it two, and the reopened panel lists a third time.
  listed(2);
  tap("Game");
  tap("Desktop");
  open_.set(false);
  settle();
  EXPECT_FALSE(shows("screenshare-panel"));
  open_.set(true);
  settle();
  listed(3);
  EXPECT_TRUE(is_active("Monitor"));
  EXPECT_TRUE(is_active("Game"));
  EXPECT_TRUE(is_active("Desktop"));
  EXPECT_EQ(s->prefs.screenshare_audio.peek().kind, Kind::AllExceptSelf);
  EXPECT_EQ(s->prefs.screenshare_restore_token.peek(), "token");
}

class PickerSource : public PickerFixture {};

TEST_F(PickerSource, WithoutListedSourcesTheSystemDialogChooses) {
  // An empty script means no screen or window can be offered as a card, so the panel falls back to
  // hints about the system dialog.
  scripted_->sources = {};
  open();
  listed(1);
  EXPECT_TRUE(hint_shown("You'll pick the exact screen in the system dialog after Go Live."));
  EXPECT_FALSE(shows("screenshare-thumb-grid"));
  // The Picker section comes fourth, after Title, Source and Audio Source.
  EXPECT_EQ(section_labels()[3], "Picker");
  const auto box = dom_.get(ui::by_class("screenshare-remember"));
  EXPECT_EQ(dom_.text(box), "Remember this choice (skip the picker next time)");
  dom_.toggle(dom_.get(ui::by_tag("input") && ui::by_attr("type", "checkbox")));
  EXPECT_TRUE(dom_.checked(dom_.get(ui::by_attr("type", "checkbox"))));

  tap("Application");
  listed(2);
  EXPECT_TRUE(hint_shown("You'll pick the exact window in the system dialog after Go Live."));
  // A listen party has no picture to pick, so the remember box goes as well, and exactly one of
  // the three source buttons may be active.
  tap("Audio Only");
  EXPECT_TRUE(hint_shown("Just sound, no video. People in the call can tune in to listen."));
  EXPECT_FALSE(shows("screenshare-remember"));
  EXPECT_FALSE(is_active("Monitor"));
  EXPECT_FALSE(is_active("Application"));
  EXPECT_TRUE(is_active("Audio Only"));
  EXPECT_EQ(dom_.attr(button_named("Audio Only"), "title"), "A listen party: share an app's sound only");
}

// A stored token replaces the box with a Forget button. Forgetting clears the preference to
// nullopt, not to an empty string, and the box returns unticked.
TEST_F(PickerSource, AStoredTokenOffersForgetAndThenTheEmptyBox) {
  scripted_->sources = {};
  s->prefs.screenshare_restore_token.set("token");
  open();
  listed(1);
  EXPECT_TRUE(hint_shown("Remembering your last shared screen/window \u2014 Go Live will skip the picker."));
  EXPECT_FALSE(shows("screenshare-remember"));
  tap("Forget");
  EXPECT_EQ(s->prefs.screenshare_restore_token.peek(), std::nullopt);
  EXPECT_FALSE(dom_.checked(dom_.get(ui::by_attr("type", "checkbox"))));
}

TEST_F(PickerSource, CardsShowLoadingImageOrIconAndTheSelection) {
  // The window is added before open(), next to Editor and Browser, which makes three cards.
  scripted_->sources[SourceKind::Window].push_back(window(12, "Terminal"));
  open();
  loaded();
  tap("Application");
  // Cards appear before their snapshots do, so the wait covers both the count and the last loading
  // placeholder. Checking earlier could see a card that is still loading.
  ASSERT_TRUE(until([&] {
    return cards().size() == 3 && dom_.find_all(ui::by_class("screenshare-thumb-loading")).empty();
  }));
  const auto all = cards();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(dom_.attr(all[0], "title"), "Editor");
  EXPECT_EQ(cls_of(all[0]), "screenshare-thumb-card active")
      << "the selected screen moved to the first window";
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_tag("img"), all[0]), "src"), kPng);
  // A failed snapshot shows the large icon; a window without icon still gets the caption's letter.
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("screenshare-thumb"), all[1])), "screenshare-thumb");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("large"), all[1])), "B");
  EXPECT_TRUE(dom_.find(ui::by_class("screenshare-thumb-caption"), all[2]).has_value());
  // The text is the letter icon "T" followed by the name "Terminal", with nothing between them.
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("screenshare-thumb-caption"), all[2])), "TTerminal");
  EXPECT_FALSE(shows("screenshare-remember")) << "no Picker section while the grid is shown";

  dom_.click(all[1]);
  // The elements fetched before the click are used again, so this also relies on the cards being
  // updated in place and not rebuilt.
  EXPECT_EQ(cls_of(all[0]), "screenshare-thumb-card");
  EXPECT_EQ(cls_of(all[1]), "screenshare-thumb-card active");
}

TEST_F(PickerSource, AScreenWithoutIconShowsOnlyItsName) {
  open();
  loaded();
  const auto caption = dom_.get(ui::by_class("screenshare-thumb-caption"), cards()[0]);
  // One child means the name alone. A window's caption has an icon or a letter in front of it.
  EXPECT_EQ(dom_.child_elements(caption).size(), 1u);
  EXPECT_EQ(dom_.text(caption), "Screen 1");
}

TEST_F(PickerSource, TheAdministratorWarningNeedsAnElevatedSelectedWindow) {
  const std::string warning =
      "This app is running as administrator, so its sound (and maybe its picture) can't be captured. Run it "
      "normally, or run Kestrune as administrator.";
  // The last argument marks Editor as elevated. It is the first window, so switching to
  // Application selects it and shows the warning without a click.
  scripted_->sources[SourceKind::Window] = {window(10, "Editor", 4242, std::nullopt, true),
                                            window(11, "Browser")};
  open();
  loaded();
  EXPECT_FALSE(hint_shown(warning));
  tap("Application");
  listed(2);
  EXPECT_TRUE(hint_shown(warning));
  dom_.click(cards()[1]);
  EXPECT_FALSE(hint_shown(warning));
  // The elevated window is selected again first, so that the warning's absence below is due to
  // Audio Only and not to the other window.
  dom_.click(cards()[0]);
  tap("Audio Only");
  EXPECT_FALSE(hint_shown(warning));
}

class PickerAudio : public PickerFixture {
 protected:
  // Gives the labels of the audio row in order, with "*" after an active one, so that one
  // comparison covers presence, order and selection. The source buttons form the first option row,
  // hence index 1.
  [[nodiscard]] std::vector<std::string> audio_buttons() const {
    const auto row = dom_.find_all(ui::by_class("screenshare-opt-row"))[1];
    std::vector<std::string> out;
    for (auto b : dom_.child_elements(row))
      out.push_back(dom_.text(b) + (dom_.has_class(b, "active") ? "*" : ""));
    return out;
  }
};

TEST_F(PickerAudio, TheAppButtonComesWithASelectedWindowOfAKnownProcess) {
  open();
  loaded();
  EXPECT_EQ(audio_buttons(), (std::vector<std::string>{"Specific", "Desktop*", "None"}));
  EXPECT_FALSE(hint_shown("Only the sound of the app you're sharing."));
  tap("Application");
  listed(2);
  // No audio button was tapped, yet the mark moves from Desktop to App: the same stored choice
  // shows as App once a selected window offers it, and as Desktop otherwise.
  EXPECT_EQ(audio_buttons(), (std::vector<std::string>{"App*", "Specific", "Desktop", "None"}));
  EXPECT_TRUE(hint_shown("Only the sound of the app you're sharing."));
  tap("None");
  EXPECT_EQ(audio_buttons(), (std::vector<std::string>{"App", "Specific", "Desktop", "None*"}));
  EXPECT_EQ(s->prefs.screenshare_audio.peek().kind, Kind::None);
  tap("Audio Only");
  // A listen party without sound makes no sense, so None is not offered, and the stored None shows
  // as Desktop.
  EXPECT_EQ(audio_buttons(), (std::vector<std::string>{"Specific", "Desktop*"}));
}

TEST_F(PickerAudio, SpecificListsThePlayingApplications) {
  // Each entry covers one case: an image icon, a missing key, a missing label, and a key that
  // occurs twice.
  scripted_->apps = {app(100, "Player", "player", kPng), app(101, "\u00e9cho", ""), app(102, "", "other"),
                     app(103, "Player 2", "player")};
  open();
  loaded();
  tap("Specific");
  EXPECT_EQ(audio_buttons(), (std::vector<std::string>{"Specific*", "Desktop", "None"}));
  const auto rows =
      dom_.find_all(ui::by_class("screenshare-source"), dom_.get(ui::by_class("screenshare-source-list")));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(dom_.tag(dom_.get(ui::by_class("screenshare-source-icon"), rows[0])), "img");
  // The letter icon is the first character in upper case, also outside ASCII: "écho" gives "É".
  EXPECT_EQ(dom_.text(rows[1]), "\u00c9\u00e9cho");
  EXPECT_EQ(dom_.text(rows[2]), "?");
  dom_.click(rows[1]);  // no key: nothing changes
  // Tapping Specific only opened the list. The preference changes when a row with a key is
  // clicked, so it still holds the default here.
  EXPECT_EQ(s->prefs.screenshare_audio.peek().kind, Kind::SharedApp);
  dom_.click(rows[0]);
  EXPECT_EQ(s->prefs.screenshare_audio.peek(), (models::ScreenShareAudioChoice{Kind::App, "player"}));
  EXPECT_EQ(cls_of(rows[0]), "screenshare-source active");
  EXPECT_EQ(cls_of(rows[3]), "screenshare-source active") << "the same key marks both";
  EXPECT_EQ(cls_of(rows[1]), "screenshare-source");
}

TEST_F(PickerAudio, SpecificWithNothingPlaying) {
  scripted_->apps = {};
  open();
  loaded();
  tap("Specific");
  EXPECT_TRUE(hint_shown("No applications are playing audio right now."));
}

class PickerQuality : public PickerFixture {
 protected:
  // Tests for the attribute's presence, not its value, as HTML does for boolean attributes.
  [[nodiscard]] bool disabled(const std::string& text) const {
    return dom_.attr(button_named(text), "disabled").has_value();
  }
};

TEST_F(PickerQuality, QualityModeCapsTheFrameRateAtThirty) {
  open();
  loaded();
  // The cap is written back to the preference as the panel opens, without any tap.
  EXPECT_EQ(s->prefs.screenshare_settings.peek().fps, 30u) << "the stored 60 moved to 30";
  EXPECT_TRUE(disabled("48"));
  EXPECT_TRUE(disabled("60"));
  EXPECT_TRUE(is_active("30"));
  EXPECT_TRUE(hint_shown("Quality mode is capped at 30fps."));
  EXPECT_TRUE(
      hint_shown("Variable bitrate \u2014 spends more on motion, less on static scenes. Best for desktop, "
                 "video, movies."));
  tap("Game");
  EXPECT_FALSE(disabled("60"));
  EXPECT_FALSE(hint_shown("Quality mode is capped at 30fps."));
  // Choosing 60 by hand gives the return to Quality below something to lower again.
  tap("60");
  EXPECT_EQ(s->prefs.screenshare_settings.peek().fps, 60u);
  EXPECT_TRUE(
      hint_shown("Constant bitrate \u2014 steady, predictable bandwidth. Best for games and other "
                 "fast-motion content."));
  tap("Quality");
  EXPECT_EQ(s->prefs.screenshare_settings.peek().fps, 30u);
  EXPECT_EQ(s->prefs.screenshare_settings.peek().profile, models::StreamProfile::Quality);
}

// The limit is inclusive: with 1080 from the encoder, 1440p is disabled and 1080p is still
// offered.
TEST_F(PickerQuality, ResolutionsAboveTheEncodersLimitAreDisabled) {
  s->streams.hw_report.set(report({gpu("Arc", true, hw::GpuKind::Discrete, 1080)}, 0));
  open();
  loaded();
  EXPECT_TRUE(disabled("1440p"));
  EXPECT_EQ(dom_.attr(button_named("1440p"), "title"), "Larger than your GPU's video encoder supports");
  EXPECT_FALSE(disabled("1080p"));
  EXPECT_EQ(dom_.attr(button_named("1080p"), "title"), "");
  tap("720p");
  EXPECT_EQ(s->prefs.screenshare_settings.peek().resolution, 720u);
  EXPECT_TRUE(is_active("720p"));
  // The bitrate select accounts for one wrap, so a second one would mean the encoder select is
  // shown.
  EXPECT_FALSE(shows("screenshare-select-wrap") &&
               dom_.find_all(ui::by_class("screenshare-select-wrap")).size() > 1)
      << "one encoder: no Encoder GPU section";
}

TEST_F(PickerQuality, SeveralEncodersOfferTheEncoderGpuSelect) {
  s->streams.hw_report.set(report(
      {gpu("Big", true, hw::GpuKind::Discrete, 2160), gpu("Small", true, hw::GpuKind::Integrated, 1080)}));
  open();
  loaded();
  EXPECT_EQ(section_labels().back(), "Encoder GPU");
  EXPECT_TRUE(hint_shown("Automatic uses the first GPU with hardware video encoding."));
  EXPECT_TRUE(disabled("1440p"));
  // With Big chosen its own limit of 2160 counts, and 1440 lies below it. The hint about Automatic
  // goes once a GPU is named.
  s->prefs.screenshare_encoder_gpu.set("Big");
  settle();
  EXPECT_FALSE(disabled("1440p"));
  EXPECT_FALSE(hint_shown("Automatic uses the first GPU with hardware video encoding."));
  // The bitrate trigger comes first in the page, so the encoder's is the last.
  EXPECT_EQ(dom_.text(dom_.find_all(ui::by_class("screenshare-select-trigger")).back()), "Big\u25be");

  ScopedEnv gst("KESTRUNE_GST_ENCODE", "1");
  // An environment variable notifies nobody. Changing the preference is what makes the panel
  // render again and read it.
  s->prefs.screenshare_encoder_gpu.set(std::nullopt);
  settle();
  EXPECT_NE(section_labels().back(), "Encoder GPU");
}

TEST_F(PickerQuality, TheBitrateSelectAndTheCustomField) {
  open();
  loaded();
  // "custom" puts the stored bitrate in the field without changing it.
  auto choose = [&](const std::string& label) {
    // The label is searched inside the open list only, as the trigger may show the same text. A
    // failed ASSERT ends just this lambda, not the test.
    dom_.click(dom_.get(ui::by_class("screenshare-select-trigger")));
    ASSERT_TRUE(until([&] { return shows("screenshare-select-list"); }));
    dom_.click(dom_.get(ui::by_text(label), dom_.get(ui::by_class("screenshare-select-list"))));
  };
  choose("Custom");
  const auto field = dom_.get(ui::by_class("screenshare-custom-bitrate"));
  EXPECT_EQ(dom_.value(field), "5000");
  EXPECT_EQ(dom_.focused(), field);
  EXPECT_EQ(dom_.attr(field, "inputmode"), "numeric");
  EXPECT_EQ(s->prefs.screenshare_settings.peek().bitrate_kbps, 5000u);
  struct Typed {
    const char* text;
    std::uint32_t stored;
  };
  // Stored values are held between 100 and 50000: " 42 " is read as 42 and raised to 100, and
  // "99999" is cut to 50000. The rows share one picker, so each starts from the value the row
  // before it stored.
  const Typed typed[] = {{"+250", 250}, {" 42 ", 100},    {"0", 100},
                         {"abc", 100},  {"99999", 50000}, {"4000", 4000}};
  for (const auto& t : typed) {
    dom_.input(field, t.text);
    EXPECT_EQ(s->prefs.screenshare_settings.peek().bitrate_kbps, t.stored) << t.text;
    // The field keeps what was typed even where another value is stored; rewriting it would
    // disturb someone halfway through a number.
    EXPECT_EQ(dom_.value(field), t.text);
  }
  choose("8.0 Mbps");
  EXPECT_FALSE(shows("screenshare-custom-bitrate"));
  EXPECT_EQ(s->prefs.screenshare_settings.peek().bitrate_kbps, 8000u);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("screenshare-select-trigger"))), "8.0 Mbps\u25be");
}

TEST_F(PickerQuality, TheAutomaticEncoderGpuClearsTheChoice) {
  // Two encoders are needed for the encoder select to appear at all.
  s->streams.hw_report.set(report({gpu("Big", true), gpu("Small", true)}));
  s->prefs.screenshare_encoder_gpu.set("Small");
  open();
  loaded();
  dom_.click(dom_.find_all(ui::by_class("screenshare-select-trigger")).back());
  ASSERT_TRUE(until([&] { return shows("screenshare-select-list"); }));
  const auto list = dom_.get(ui::by_class("screenshare-select-list"));
  EXPECT_EQ(cls_of(dom_.get(ui::by_text("Small"), list)), "");  // the span; its button is active
  EXPECT_EQ(cls_of(dom_.parent(dom_.get(ui::by_text("Small"), list))), "screenshare-source active");
  // The text sits in a span, so the click goes to its parent button. Automatic is stored as
  // nullopt, not as a name.
  dom_.click(dom_.parent(dom_.get(ui::by_text("Automatic"), list)));
  EXPECT_EQ(s->prefs.screenshare_encoder_gpu.peek(), std::nullopt);
}

}  // namespace
}  // namespace kestrune::testing
