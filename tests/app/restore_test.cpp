// The state as the root component restores it, and the preferences record
// the mirror builds back from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "app/restore.hpp"
#include "components/settings/general_tab.hpp"
#include "engine_control/audio.hpp"
#include "media/links.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "state/voice_resume.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace kestrune::testing {
namespace {

using std::chrono::seconds;

// Writes saved files into a temporary configuration directory, creates a fresh state and runs
// restore_servers or restore_prefs on it, then reads the resulting signals with peek. Time is a
// fixed number handed to the restore, so the age checks do not depend on the real clock.
// Preferences are mostly built in memory and passed in directly. The later tests also mount a
// settings tab on the restored state, or send that state back through prefs_snapshot and compare
// the result with the record that went in.
class Restore : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // test goes on. An existing file is replaced, which lets one test write several voice records in
  // turn.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  // The record is put together as text so that a key can be left out: without the flag the object
  // closes right after the number, as in "at":1800000000}.
  std::string resume_at(std::int64_t at, bool with_deliberate = true) {
    return std::string(
               R"({"address":"a","channel_id":"v","channel_name":"Voice","server_name":"A","muted":true,)"
               R"("deafened":false,"at":)") +
           std::to_string(at) + (with_deliberate ? R"(,"deliberate":true})" : "}");
  }
  state::AppState make() {
    ui::Scope::Enter root(dom_.runtime().root_scope());
    return state::AppState::create(false);
  }

  // Members are built in this order and destroyed in reverse: the directory exists before the
  // environment variable names it, and the runtime outlives the DOM.
  TempDir dir_;
  ScopedEnv config_{"KESTRUNE_CONFIG_DIR", dir_.path().string()};
  rt::Runtime runtime_{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom_;
  // The same instant in two forms: now_ goes to the restore and now_s_ into the files. They must
  // stay equal, or the ages in the voice cases shift.
  const rt::WallTime now_ = rt::WallTime(seconds(1'800'000'000));
  const std::int64_t now_s_ = 1'800'000'000;
};

TEST_F(Restore, WithoutSavedServersNothingOpensAndTheVoiceRecordIsNotRead) {
  // The record is as fresh as can be, age zero, so only the empty server list can be the reason it
  // is not restored.
  write("voice_resume.json", resume_at(now_s_));
  auto s = make();
  app::restore_servers(s, now_);
  EXPECT_TRUE(s->server.servers.peek().empty());
  EXPECT_EQ(s->server.active_server.peek(), std::nullopt);
  EXPECT_EQ(s->voice.voice_resume.peek(), std::nullopt);
}

TEST_F(Restore, TheFirstSavedServerOpensWhetherSignedInOrNot) {
  // Only the second entry carries a sign-in. Opening "first" shows that the order of the list
  // decides.
  write(
      "servers.json",
      R"([{"address":"first"},{"address":"second","auth":{"token":"t","user_id":"u","username":"n"}},{"address":"third"}])");
  auto s = make();
  app::restore_servers(s, now_);
  EXPECT_EQ(s->server.servers.peek().size(), 3u);
  EXPECT_EQ(s->server.active_server.peek(), "first");
}

TEST_F(Restore, TheRecoveryCodeAnOlderVersionLeftInTheClearIsDeletedAtStart) {
  write("recovery_code_unconfirmed.txt",
        "Kestrune ID recovery code\n\nABCDE-12345-ABCDE-12345-ABCDE-12345\n");
  // The second file has a similar name and purpose; it catches a deletion that matches more than
  // the one exact name.
  write("kestrune-recovery-code.txt", "the user's own copy stays");
  (void)app::create_state(false);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "recovery_code_unconfirmed.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "kestrune-recovery-code.txt"));
}

TEST_F(Restore, AVoiceRecordIsRejoinedUpToTenMinutesOld) {
  write("servers.json", R"([{"address":"a"}])");
  struct Case {
    std::string text;
    bool restored;
  };
  // The age is now minus "at". 600 seconds is still accepted and 601 is not, a time ahead of now
  // counts as fresh, and a record with no "at" is refused.
  const Case cases[] = {
      {resume_at(now_s_ - 600), true},
      {resume_at(now_s_ - 601), false},
      {resume_at(now_s_ + 3600), true},  // saved "in the future"
      {resume_at(now_s_, false), true},  // without "deliberate"
      {R"({"address":"a","channel_id":"v","channel_name":"V","server_name":"A","muted":true,"deafened":false})",
       false},
  };
  // Each case gets its own state, since a record restored by an earlier case would otherwise still
  // be in the signal.
  for (const auto& c : cases) {
    write("voice_resume.json", c.text);
    auto s = make();
    app::restore_servers(s, now_);
    EXPECT_EQ(s->voice.voice_resume.peek().has_value(), c.restored) << c.text;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "voice_resume.json")) << "never deleted here";
  }
  // The loop only looked at whether a record came back. Here its contents count: a missing
  // "deliberate" reads as false, while the stored mute is kept.
  write("voice_resume.json", resume_at(now_s_, false));
  auto s = make();
  app::restore_servers(s, now_);
  ASSERT_TRUE(s->voice.voice_resume.peek());
  EXPECT_FALSE(s->voice.voice_resume.peek()->deliberate);
  EXPECT_TRUE(s->voice.voice_resume.peek()->muted);
}

TEST_F(Restore, PreferencesAreClampedAndTheQuietDefaultsApplyOnce) {
  models::Prefs p;
  // While this flag is false the restore lowers the soundboard from 1.0 to 0.35; the notification
  // volume of 0.9 passes through. The second half sets the flag, and there 1.0 stays 1.0.
  p.quiet_sound_defaults = false;
  p.soundboard_volume = 1.0f;
  p.notifications.volume = 0.9f;
  p.ui_zoom = 2.0f;
  p.channel_width = 100.0f;
  p.group_spacing = 100;
  p.chat_scale = 3.0f;
  p.invisible = true;
  // Both users have the same stored volume, so the difference in gain below, 0 against 0.5, comes
  // from the mute alone.
  p.user_volumes["muted"] = {.volume = 0.5f, .muted = true};
  p.user_volumes["loud"] = {.volume = 0.5f, .muted = false};
  auto s = make();
  app::restore_prefs(s, p);
  EXPECT_FLOAT_EQ(s->voice.soundboard_volume.peek(), 0.35f);
  EXPECT_FLOAT_EQ(s->prefs.notification_settings.peek().volume, 0.9f);
  EXPECT_FLOAT_EQ(s->prefs.ui_zoom.peek(), 1.75f);
  EXPECT_FLOAT_EQ(s->prefs.channel_width.peek(), 240.0f);
  EXPECT_EQ(s->prefs.group_spacing.peek(), 64u);
  EXPECT_FLOAT_EQ(s->prefs.chat_scale.peek(), 3.0f);
  EXPECT_EQ(s->presence.manual_status.peek(), "invisible");
  // The mirrors are checked apart from the signals: a restore that left them behind would pass the
  // peeks above and fail here.
  EXPECT_FLOAT_EQ(s->voice.soundboard_volume.mirror()->load(), 0.35f);
  EXPECT_EQ(s->voice.user_volumes.mirror()->gain("muted"), 0.0f);
  EXPECT_EQ(s->voice.user_volumes.mirror()->gain("loud"), 0.5f);

  // The opposite case: the flag is set, the zoom lies below its range and the width above it, and
  // without "invisible" no manual status is set.
  models::Prefs other;
  other.quiet_sound_defaults = true;
  other.soundboard_volume = 1.0f;
  other.ui_zoom = 0.5f;
  other.channel_width = 500.0f;
  auto t = make();
  app::restore_prefs(t, other);
  EXPECT_FLOAT_EQ(t->voice.soundboard_volume.peek(), 1.0f);
  EXPECT_FLOAT_EQ(t->prefs.ui_zoom.peek(), 0.8f);
  EXPECT_FLOAT_EQ(t->prefs.channel_width.peek(), 300.0f);
  EXPECT_EQ(t->presence.manual_status.peek(), std::nullopt);
}

// A stored layout value lands where its control can show it: inside the
// bounds the control reads, or as stored where the control does not limit
// the file (the chat scale).
TEST_F(Restore, StoredLayoutValuesAreClampedToTheBoundsTheirControlsUse) {
  using state::PrefsState;
  // Each row stores one field and reads one signal back. The lambdas capture nothing, which is
  // what lets them convert to plain function pointers. Spacing is a whole number and is cast so
  // that all rows compare as float.
  const struct {
    const char* what;
    void (*store)(models::Prefs&);
    float (*restored)(const state::AppState&);
    float want;
  } cases[] = {
      {"zoom above", [](models::Prefs& p) { p.ui_zoom = 2.0f; },
       [](const state::AppState& s) { return s->prefs.ui_zoom.peek(); }, 1.75f},
      {"zoom below", [](models::Prefs& p) { p.ui_zoom = 0.5f; },
       [](const state::AppState& s) { return s->prefs.ui_zoom.peek(); }, 0.8f},
      {"zoom within", [](models::Prefs& p) { p.ui_zoom = 1.2f; },
       [](const state::AppState& s) { return s->prefs.ui_zoom.peek(); }, 1.2f},
      {"width above", [](models::Prefs& p) { p.channel_width = 500.0f; },
       [](const state::AppState& s) { return s->prefs.channel_width.peek(); }, 300.0f},
      {"width below", [](models::Prefs& p) { p.channel_width = 100.0f; },
       [](const state::AppState& s) { return s->prefs.channel_width.peek(); }, 240.0f},
      {"spacing above", [](models::Prefs& p) { p.group_spacing = 100; },
       [](const state::AppState& s) { return static_cast<float>(s->prefs.group_spacing.peek()); }, 64.0f},
      {"spacing between steps", [](models::Prefs& p) { p.group_spacing = 40; },
       [](const state::AppState& s) { return static_cast<float>(s->prefs.group_spacing.peek()); }, 40.0f},
      {"scale above", [](models::Prefs& p) { p.chat_scale = 3.0f; },
       [](const state::AppState& s) { return s->prefs.chat_scale.peek(); }, 3.0f},
      {"scale below", [](models::Prefs& p) { p.chat_scale = 0.1f; },
       [](const state::AppState& s) { return s->prefs.chat_scale.peek(); }, 0.1f},
  };
  for (const auto& c : cases) {
    models::Prefs p;
    c.store(p);
    auto s = make();
    app::restore_prefs(s, p);
    EXPECT_FLOAT_EQ(c.restored(s), c.want) << c.what;
  }
  // Ties the literal 64 of the table to the bound itself, so changing one without the other fails.
  EXPECT_EQ(PrefsState::group_spacing_bounds.max, 64u);

  // The General tab's controls reach exactly as far as the restore: the
  // extreme zooms restored light its end steps, and the text size slider
  // spans the scale bounds.
  auto s = make();
  // The tab is mounted once and the state is restored again underneath it, so the lit button has
  // to follow the signal.
  dom_.mount(ui::component(components::settings::GeneralTab, s));
  for (const auto& [stored, lit] : {std::pair{2.0f, "175%"}, std::pair{0.5f, "80%"}}) {
    models::Prefs p;
    p.ui_zoom = stored;
    app::restore_prefs(s, p);
    // The new zoom reaches the page only with the next render; searching earlier would find the
    // step lit before.
    dom_.settle();
    // Only the first match is compared, so the zoom steps must stay the first group in the tab
    // with an active button.
    const auto active = dom_.find_all(ui::by_class("kind-btn") && ui::by_class("active"));
    ASSERT_FALSE(active.empty()) << stored;
    EXPECT_EQ(dom_.text(active.front()), lit) << stored;
  }
  const auto slider = dom_.get(ui::by_attr("type", "range"));
  // Rounding matters because a float bound times 100 can land just beside a whole number: 79.99999
  // must give 80, where a cut would give 79.
  EXPECT_EQ(dom_.attr(slider, "min"), std::to_string(std::lround(PrefsState::chat_scale_bounds.min * 100)));
  EXPECT_EQ(dom_.attr(slider, "max"), std::to_string(std::lround(PrefsState::chat_scale_bounds.max * 100)));
}

TEST_F(Restore, TheSnapshotGivesBackWhatWasRestored) {
  models::Prefs p;
  p.theme = "ruby";
  // Goes in false and comes back true: the quieting has been done, so a record saved from this
  // state will not cause it again.
  p.quiet_sound_defaults = false;
  p.ui_zoom = 2.0f;
  p.status_text = "brb";
  p.auto_away_minutes = 9;
  p.transfers.always_relay = true;
  p.unknown = json::UnknownKeys{};
  auto s = make();
  app::restore_prefs(s, p);
  // Unknown keys are handed to the snapshot separately from the state.
  json::UnknownKeys unknown;
  const models::Prefs back = app::prefs_snapshot(s, unknown);
  EXPECT_EQ(back.theme, "ruby");
  EXPECT_FLOAT_EQ(back.ui_zoom, 1.75f);
  EXPECT_TRUE(back.quiet_sound_defaults);
  EXPECT_EQ(back.status_text, "brb");
  EXPECT_EQ(back.auto_away_minutes, 9u);
  EXPECT_TRUE(back.transfers.always_relay);
  EXPECT_FALSE(back.invisible);

  // The stored flag is derived from the status text: "invisible" gives true, another status such
  // as "busy" gives false.
  for (auto [status, invisible] : {std::pair{"invisible", true}, std::pair{"busy", false}}) {
    s->presence.manual_status.set(std::string(status));
    EXPECT_EQ(app::prefs_snapshot(s, unknown).invisible, invisible) << status;
  }
}

// A file in which every key holds something other than its default, as an
// earlier version wrote it. Restored into the state and built back, it must
// come out whole and byte for byte: a key that one direction forgets would
// come back as its default.
TEST_F(Restore, EveryStoredPreferenceComesBackFromTheStateUnchanged) {
  std::ifstream in(std::filesystem::path(std::getenv("KESTRUNE_TEST_DATA")) / "prefs" / "every_field.json",
                   std::ios::binary);
  // Read as raw bytes, because the last check compares the whole text, line ends included.
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  auto read = models::prefs_from_text(file);
  ASSERT_TRUE(read) << read.error().message();
  const models::Prefs& stored = *read;
  ASSERT_FALSE(stored.unknown.empty()) << "the file keeps a key of a newer version";

  // Walks the fields described for the JSON form and calls the check with each one's key and
  // member pointer. A newly described field is covered without a change here, but the data file
  // must then hold a value for it that is not the default.
  const auto each_key = [](const auto& check) {
    std::apply([&](const auto&... f) { (check(f), ...); }, describe(json::Type<models::Prefs>{}).fields);
  };
  const models::Prefs defaults;
  each_key([&](const auto& f) {
    // Left at its default: the key that has restore_prefs quieten old volumes.
    if (f.key != "quiet_sound_defaults") EXPECT_NE(stored.*f.member, defaults.*f.member) << f.key;
  });

  auto s = make();
  app::restore_prefs(s, stored);
  // The unknown keys of the file are passed along, or the key of a newer version would be missing
  // from the text.
  const models::Prefs back = app::prefs_snapshot(s, stored.unknown);
  each_key([&](const auto& f) { EXPECT_EQ(back.*f.member, stored.*f.member) << f.key; });
  // Comparing fields says nothing about key order, layout or unknown keys; comparing the text
  // does.
  EXPECT_EQ(models::prefs_to_text(back), file);
}

}  // namespace
}  // namespace kestrune::testing
