// One notification sound's row: default or custom, preview, the import of a
// file into "sounds/" (limits, names, replacing) and its removal.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "components/settings/notifications_tab.hpp"
#include "engine_control/custom_sounds.hpp"
#include "media/notify_sound.hpp"
#include "sound_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using components::settings::NotificationsTab;
using engine_control::import_custom_sound;
using engine_control::stored_sound_extension;
using models::SoundChoice;
using models::notify_sound::Sound;

// Tests address a row by its visible label and the stored entry by its key, such as "Chat message"
// and "message". Files to import are made in picks_, and the copies are expected in sounds().
class SoundChoiceTest : public SoundSettingsTest {
 protected:
  // The rows appear only after "Customize sounds" is clicked. The picks directory has to exist
  // before a WAV is written, because an ofstream does not create directories.
  void SetUp() override {
    mount_tab(NotificationsTab);
    dom_.click(tagged("button", "Customize sounds"));
    fs::create_directories(picks_);
  }
  // The row is two levels above its label. Searches start from it because the same button texts
  // occur in every row.
  [[nodiscard]] ui::NodeId row(const std::string& label) const {
    return dom_.parent(dom_.parent(dom_.get(ui::by_class("sound-choice-label") && ui::by_text(label))));
  }
  [[nodiscard]] ui::NodeId button_in(const std::string& label, const std::string& text) const {
    return dom_.get(ui::by_tag("button") && ui::by_text(text), row(label));
  }
  // Returns an optional, unlike button_in, so that a test can also assert that a button such as
  // "Remove custom sound" is absent.
  [[nodiscard]] std::optional<ui::NodeId> titled_in(const std::string& label,
                                                    const std::string& title) const {
    return dom_.find(ui::by_attr("title", title) && ui::by_tag("button"), row(label));
  }
  // Returns a copy of the entry, or nullopt when the sound has none. A copy taken before an action
  // therefore stays as it was while the map changes.
  [[nodiscard]] std::optional<SoundChoice> choice(const std::string& key) const {
    const auto& map = s->prefs.notification_sounds.peek();
    auto it = map.find(key);
    return it == map.end() ? std::nullopt : std::optional<SoundChoice>(it->second);
  }
  [[nodiscard]] fs::path sounds() const { return dir_.path() / "sounds"; }
  // Sorted, because directory_iterator gives no fixed order. A missing directory counts as empty,
  // since nothing may have been imported yet.
  [[nodiscard]] std::vector<std::string> stored_files() const {
    std::vector<std::string> out;
    if (!fs::exists(sounds())) return out;
    for (const auto& e : fs::directory_iterator(sounds())) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
  // Writes the file and makes it the dialog's next answer. The default 4800 frames at 48 kHz last
  // 0.1 s, well under the length limit.
  fs::path pick(const std::string& name, std::uint32_t frames = 4800) {
    auto path = picks_ / name;
    write_mono_wav(path, frames);
    dialogs_->pick = path;
    return path;
  }
  // Choose… in the row, then waits for the import to end.
  void import(const std::string& label) {
    dom_.click(button_in(label, "Choose…"));
    // The import runs on after the click, and its end is seen by the "Importing…" text leaving the
    // row. A failed ASSERT here returns from this helper only, not from the calling test.
    ASSERT_TRUE(until([&] { return !dom_.find(ui::by_text("Importing…"), row(label)); }));
  }

  // Kept apart from sounds/, so the source files never show up in stored_files().
  fs::path picks_ = dir_.path() / "picked";
  PlayedSounds played_{s};
};

TEST_F(SoundChoiceTest, ASoundWithoutAnEntryShowsTheDefaultAndCreatesNothing) {
  EXPECT_EQ(dom_.find_all(ui::by_class("sound-choice")).size(), 10u);
  const auto custom = button_in("Chat message", "Custom");
  EXPECT_TRUE(dom_.has_class(button_in("Chat message", "Default"), "active"));
  EXPECT_TRUE(dom_.attr(custom, "disabled"));
  EXPECT_EQ(dom_.attr(custom, "title"), "Choose a file first");
  const auto file = dom_.get(ui::by_class("sound-choice-file"), row("Chat message"));
  EXPECT_EQ(dom_.text(file), "No file chosen");
  EXPECT_TRUE(dom_.has_class(file, "empty"));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("volume-value"), row("Chat message"))), "100%");
  EXPECT_FALSE(titled_in("Chat message", "Remove custom sound"));
  dom_.click(button_in("Chat message", "Default"));
  // The event is fired straight at the disabled button. Neither this nor choosing the Default that
  // is already active may create an entry.
  dom_.fire(custom, ui::EventKind::click);
  EXPECT_TRUE(s->prefs.notification_sounds.peek().empty());
}

TEST_F(SoundChoiceTest, TheVolumeSliderCreatesTheEntryItSets) {
  dom_.input(dom_.get(ui::by_attr("type", "range"), row("Connection lost")), "150");
  // 150 on the slider is stored as 150 / 100 = 1.5. The new entry has no file and no display name,
  // and stays on the default sound.
  EXPECT_EQ(choice("disconnected"), (SoundChoice{std::nullopt, std::nullopt, false, 1.5f}));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("volume-value"), row("Connection lost"))), "150%");
  // Text that is not a number leaves the entry at its last value, 1.5.
  dom_.input(dom_.get(ui::by_attr("type", "range"), row("Connection lost")), "x");
  EXPECT_FLOAT_EQ(choice("disconnected")->volume, 1.5f);
}

TEST_F(SoundChoiceTest, ImportingCopiesTheFileAndChoosesIt) {
  // The upper-case extension is deliberate input: the stored name gets ".wav", while the display
  // name keeps "Ding.WAV" as picked.
  const auto picked = pick("Ding.WAV");
  import("Chat message");
  const auto asked = dialogs_->asked;
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].filters, (std::vector<desktop::file_chooser::FileFilter>{
                                  {"Audio", {"*.wav", "*.mp3", "*.ogg", "*.flac", "*.oga"}}}));
  const auto c = choice("message");
  ASSERT_TRUE(c && c->file);
  EXPECT_TRUE(c->file->starts_with("message-") && c->file->ends_with(".wav")) << *c->file;
  EXPECT_EQ(c->display_name, "Ding.WAV");
  EXPECT_TRUE(c->use_custom);
  EXPECT_EQ(stored_files(), std::vector<std::string>{*c->file});
  // Both files are read in binary and compared byte for byte: the import stores the original file,
  // not a converted one.
  std::ifstream a(picked, std::ios::binary), b(sounds() / *c->file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
            std::string(std::istreambuf_iterator<char>(b), {}));
  EXPECT_TRUE(dom_.has_class(button_in("Chat message", "Custom"), "active"));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("sound-choice-file"), row("Chat message"))), "Ding.WAV");
  // The decoded copy is kept: the file may go, the sound still plays.
  fs::remove(sounds() / *c->file);
  EXPECT_TRUE(media::notify_sound::samples_for(Sound::message, media::notify_sound::custom_path(*c->file)));
}

TEST_F(SoundChoiceTest, ASecondImportReplacesTheFirstAndKeepsTheVolume) {
  // Sets the volume first, so an entry without a file already exists and the imports have to fill
  // it in rather than start a new one.
  dom_.input(dom_.get(ui::by_attr("type", "range"), row("Chat message")), "50");
  pick("one.wav");
  import("Chat message");
  const auto first = *choice("message")->file;
  pick("two.ogg");  // a WAV by content: the name's extension is kept
  // The number in a stored name comes from the wall clock, which stands still unless the test
  // moves it. The step gives the second import a different time.
  clock_->jump_wall(std::chrono::milliseconds(5));
  import("Chat message");
  const auto c = *choice("message");
  EXPECT_NE(*c.file, first);
  EXPECT_TRUE(c.file->ends_with(".ogg"));
  EXPECT_EQ(c.display_name, "two.ogg");
  EXPECT_FLOAT_EQ(c.volume, 0.5f);
  // Exactly one file is left, so the second import also deleted the copy it replaced.
  EXPECT_EQ(stored_files(), std::vector<std::string>{*c.file});
}

TEST_F(SoundChoiceTest, ImportsInTheSameMillisecondNeverShareAFile) {
  // A clock before 1970 reads 0 every time.
  clock_->jump_wall(-(clock_->wall_now().time_since_epoch() + std::chrono::hours(24)));
  pick("a.wav");
  // Called directly, past the row, so these two files belong to no entry and a later import in the
  // row must leave them alone.
  const auto first = import_custom_sound(picks_ / "a.wav", Sound::voice_join);
  const auto second = import_custom_sound(picks_ / "a.wav", Sound::voice_join);
  ASSERT_TRUE(first && second);
  // A time before 1970 counts as 0, which gives the first name its number. The second import meets
  // that name already taken and has to find another.
  EXPECT_EQ(*first, "voice_join-0.wav");
  EXPECT_NE(*first, *second);
  import("Someone joins voice");
  import("Someone joins voice");  // replaces its own earlier copy only
  const auto c = *choice("voice_join");
  EXPECT_TRUE(fs::exists(sounds() / *c.file));
  // Two direct imports and two through the row make four files, less the row's first copy, which
  // its second import removes.
  EXPECT_EQ(stored_files().size(), 3u);  // the two direct imports and the row's copy
  // A name with a leading dot would be a leftover from an import that had not finished.
  for (const auto& name : stored_files()) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST_F(SoundChoiceTest, FailedImportsSayWhyAndChangeNothing) {
  // 1 s of audio padded to the limit passes the size check; one byte more does not.
  const std::uint32_t frames = 48000;
  // The padding fills the file up to the limit exactly: 10,485,760 - 52 header bytes - 96,000
  // bytes of samples = 10,389,708. One more byte of padding in "over.wav" crosses it.
  const std::uint32_t at_limit = engine_control::kMaxCustomSoundBytes - kPaddedWavHeader - 2 * frames;
  write_mono_wav(picks_ / "limit.wav", frames, 48000, at_limit);
  ASSERT_EQ(fs::file_size(picks_ / "limit.wav"), 10'485'760u);
  EXPECT_TRUE(import_custom_sound(picks_ / "limit.wav", Sound::message));
  write_mono_wav(picks_ / "over.wav", frames, 48000, at_limit + 1);
  // At 48,000 frames a second, 480,000 frames are exactly 10 s and still allowed; a single frame
  // more is too long.
  write_mono_wav(picks_ / "ten.wav", 480'000);
  write_mono_wav(picks_ / "eleven.wav", 480'001);
  write_mono_wav(picks_ / "silent.wav", 0);
  std::ofstream(picks_ / "notes.txt") << "not a sound";
  EXPECT_TRUE(import_custom_sound(picks_ / "ten.wav", Sound::message));  // exactly 10 s

  // Gives the row an entry with a volume of 0.8, so that the comparison below can also notice a
  // failed import that resets or drops an existing entry.
  dom_.input(dom_.get(ui::by_attr("type", "range"), row("You leave voice")), "80");
  const auto before = s->prefs.notification_sounds.peek();
  // Taken after the direct imports of "limit.wav" and "ten.wav", whose copies are therefore part
  // of the expected list.
  const auto files = stored_files();
  struct Case {
    const char* name;
    std::string error;
  } cases[] = {
      {"over.wav", "File is too large (max 10 MB)"},
      {"eleven.wav", "Sound is too long (max 10 seconds)"},
      {"notes.txt", "Unsupported or unreadable audio file"},
      {"missing.wav", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the answer without writing a file, unlike pick(). "missing.wav" never exists, so its
    // case shows the system's own error text.
    dialogs_->pick = picks_ / c.name;
    import("You leave voice");
    // The error is looked up inside the row that was used, since each row reports its own import.
    EXPECT_EQ(dom_.text(dom_.get(ui::by_class("error-text"), row("You leave voice"))), c.error);
    EXPECT_EQ(s->prefs.notification_sounds.peek(), before);
    EXPECT_EQ(stored_files(), files);
  }
  const auto silent = import_custom_sound(picks_ / "silent.wav", Sound::message);
  ASSERT_FALSE(silent);
  // Either message will do: a file without samples may be opened and found empty, or already be
  // refused as unreadable.
  EXPECT_TRUE(silent.error().message() == "The file contains no audio" ||
              silent.error().message() == "Unsupported or unreadable audio file")
      << silent.error().message();

  dialogs_->pick.reset();  // cancelled: the error stays
  dom_.click(button_in("You leave voice", "Choose…"));
  settle();
  EXPECT_TRUE(dom_.find(ui::by_class("error-text"), row("You leave voice")));
  pick("fine.wav");  // a new pick clears it
  import("You leave voice");
  EXPECT_FALSE(dom_.find(ui::by_class("error-text"), row("You leave voice")));
}

// Known extensions are kept in lower case, and everything else becomes "wav". In ".flac" the
// leading dot starts the name, so there is no extension, and "a." has only an empty one.
TEST_F(SoundChoiceTest, StoredExtensions) {
  struct Case {
    const char* picked;
    const char* stored;
  } cases[] = {{"Alert.FLAC", "flac"}, {"a.mp3", "mp3"}, {"a.Oga", "oga"}, {"a.ogg", "ogg"}, {"a.wav", "wav"},
               {"a.m4a", "wav"},       {"noext", "wav"}, {".flac", "wav"}, {"a.", "wav"}};
  for (const auto& c : cases) EXPECT_EQ(stored_sound_extension(c.picked), c.stored) << c.picked;
}

TEST_F(SoundChoiceTest, RemovingTheFileKeepsTheVolumeAndGoesBackToTheDefault) {
  dom_.input(dom_.get(ui::by_attr("type", "range"), row("Mute / deafen")), "70");
  pick("m.wav");
  import("Mute / deafen");
  // Copies the name out, because choice() returns a temporary that is gone after this statement.
  const auto file = *choice("mute_deafen")->file;
  dom_.click(button_in("Mute / deafen", "Default"));
  EXPECT_FALSE(choice("mute_deafen")->use_custom);
  EXPECT_EQ(choice("mute_deafen")->file, file);  // kept for a switch back
  dom_.click(button_in("Mute / deafen", "Custom"));
  EXPECT_TRUE(choice("mute_deafen")->use_custom);
  dom_.click(*titled_in("Mute / deafen", "Remove custom sound"));
  // Removal clears the file, its display name and the custom flag, but the entry itself stays
  // because it still carries the volume of 0.7.
  EXPECT_EQ(choice("mute_deafen"), (SoundChoice{std::nullopt, std::nullopt, false, 0.7f}));
  EXPECT_TRUE(stored_files().empty());
  EXPECT_FALSE(titled_in("Mute / deafen", "Remove custom sound"));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("sound-choice-file"), row("Mute / deafen"))), "No file chosen");
  EXPECT_TRUE(dom_.has_class(button_in("Mute / deafen", "Default"), "active"));
}

TEST_F(SoundChoiceTest, PreviewPlaysTheRenderedChoiceWhateverTheSwitches) {
  // Message sounds are switched off here, yet the preview has to play. The general volume is set
  // to 2.0 to show that it reaches the player.
  s->prefs.notification_settings.update([](models::NotificationSettings& n) {
    n.volume = 2.0f;
    n.messages = false;
  });
  s->voice.audio_settings.update([](models::AudioSettings& a) { a.output_device = "Speakers"; });
  dom_.input(dom_.get(ui::by_attr("type", "range"), row("Chat message")), "200");
  dom_.click(*titled_in("Chat message", "Preview"));
  const auto all = played_.all();
  ASSERT_EQ(all.size(), 1u);
  // The row's volume and the general one travel as two separate values of 2.0, not multiplied into
  // 4.0. The device is the output chosen in the voice settings.
  EXPECT_EQ(all[0],
            (media::notify_sound::PlayRequest{
                Sound::message, SoundChoice{std::nullopt, std::nullopt, false, 2.0f}, "Speakers", 2.0f}));
}

}  // namespace
}  // namespace kestrune::testing
