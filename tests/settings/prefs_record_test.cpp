/*
 * Pins down the JSON text form of the preferences record in both directions. prefs_from_text turns
 * text into a record or an error, and prefs_to_text writes the record back. The tests cover the
 * defaults for absent keys, the alternative forms a value may take, the texts that are refused
 * whole, and the exact spelling of written values. Expected records are mostly built from the
 * default Prefs with a few fields changed, so a changed default shows up here too.
 */
#include "models/prefs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/file_bytes.hpp"

namespace kestrune::models {
namespace {

std::string golden(const std::string& name) {
  return testing::read_file(std::filesystem::path(std::getenv("KESTRUNE_TEST_DATA")) / "prefs" / name);
}

// For text that should parse. A refusal is recorded as a failure with the parser's message, and
// the default record is returned so the test can go on. Tests of refused text call prefs_from_text
// directly.
Prefs read(std::string_view text) {
  auto prefs = prefs_from_text(text);
  EXPECT_TRUE(prefs) << text << "\n" << (prefs ? "" : prefs.error().message());
  return prefs ? *prefs : Prefs{};
}

TEST(PrefsText, TheDefaultRecordIsWrittenExactly) {
  // Compares the full text, so key order, indentation and number spelling all count, not just the
  // values.
  EXPECT_EQ(prefs_to_text(Prefs{}), golden("default.json"));
  EXPECT_EQ(read(golden("default.json")), Prefs{});
}

TEST(PrefsText, MissingKeysTakeTheirOwnDefaults) {
  Prefs empty = read("{}");
  Prefs expected;
  expected.quiet_sound_defaults = false;  // a file without the key predates the quieter volumes
  EXPECT_EQ(empty, expected);

  EXPECT_EQ(read(R"({"theme": "ruby"})").theme, "ruby");
  // Naming a theme does not carry over to the custom one, which keeps its obsidian default.
  EXPECT_EQ(read(R"({"theme": "ruby"})").custom_fancy_theme, CustomTheme::from_theme_name("obsidian"));

  // An "audio" object that is present reads its missing switches as false; a
  // missing "audio" is the record default with both on.
  AudioSettings audio = read(R"({"audio": {}})").audio;
  EXPECT_FALSE(audio.vad_enabled);
  EXPECT_FALSE(audio.noise_suppression);
  AudioSettings expected_audio;
  expected_audio.vad_enabled = expected_audio.noise_suppression = false;
  EXPECT_EQ(audio, expected_audio);
  EXPECT_TRUE(read("{}").audio.vad_enabled);

  // One key given, the rest filled in: 1080, 60 and 5000 are the defaults for the absent keys.
  EXPECT_EQ(read(R"({"screenshare": {"profile": "Game"}})").screenshare,
            (ScreenShareSettings{1080, 60, 5000, StreamProfile::Game}));
  // Unlike audio, an empty object here equals the default record.
  EXPECT_EQ(read(R"({"notifications": {}})").notifications, NotificationSettings{});
  EXPECT_EQ(read(R"({"hotkeys": {}})").hotkeys, HotkeyBindings{});
}

TEST(PrefsText, AcceptedForms) {
  // Gathers the lenient side of the reader: unknown keys are skipped whatever they hold, whole
  // numbers are taken for floats, an enum may be written as a string or as an object with a null
  // value, and a record may be an array of its values in key order.
  Prefs p = read(R"({
    "Theme": "ignored", "unknown": {"deep": [1, {"x": null}]},
    "status_text": null, "chat_scale": 1, "group_spacing": 12,
    "audio": {"noise_suppression_level": {"high": null}, "input_volume": 2, "bogus": [true],
              "vad_mode": "manual", "dfn_model": "standard"},
    "screenshare_audio": {"App": "Firefox"},
    "user_volumes": {"u1": {"volume": 0.5}, "u2": {}, "u1": {"muted": true}},
    "transfers": [true],
    "channel_notify": {"c1": "muted", "c2": "all", "c3": {"mentions": null}},
    "hotkeys": {"toggle_mute": {"key": "KeyM"}, "push_to_talk": [false, true, false, false, "Mouse4"]},
    "soundboard_layouts": {"srv": {}, "other": {"categories": [["0a", "Loud"]]}},
    "notification_sounds": {"nonsense": {}, "message": {"file": "message-1.wav", "use_custom": true}}
  })");
  // Keys are case-sensitive, so "Theme" counts as unknown and the default stays.
  EXPECT_EQ(p.theme, "obsidian");
  EXPECT_FALSE(p.status_text);
  EXPECT_EQ(p.chat_scale, 1.0f);
  EXPECT_EQ(p.group_spacing, 12u);
  EXPECT_EQ(p.audio.noise_suppression_level, NoiseSuppressionLevel::high);
  EXPECT_EQ(p.audio.input_volume, 2.0f);
  EXPECT_EQ(p.audio.vad_mode, VadMode::manual);
  EXPECT_EQ(p.audio.dfn_model, DfnModel::Standard);
  // The choice that carries an application name is an object with the kind as its key.
  EXPECT_EQ(p.screenshare_audio, (ScreenShareAudioChoice{ScreenShareAudioChoice::Kind::App, "Firefox"}));
  EXPECT_EQ(p.user_volumes.size(), 2u);
  // The second entry replaces the first instead of merging with it, so the volume is back at 1.0,
  // not 0.5. Repeated keys are accepted in a map like this one but refused among the fields of a
  // record.
  EXPECT_EQ(p.user_volumes["u1"], (UserAudioPref{1.0f, true}));  // the later entry wins
  EXPECT_EQ(p.user_volumes["u2"], UserAudioPref{});
  // An array may stop early: [true] sets the first value and the other two become 0.
  EXPECT_EQ(p.transfers, (models::TransferPrefs{true, 0, 0}));
  EXPECT_EQ(p.channel_notify["c1"], ChannelNotifyLevel::muted);
  EXPECT_EQ(p.channel_notify["c2"], ChannelNotifyLevel::all);
  EXPECT_EQ(p.channel_notify["c3"], ChannelNotifyLevel::mentions);
  EXPECT_EQ(p.hotkeys.toggle_mute, (Hotkey{false, false, false, false, "KeyM"}));
  // In the array form the four modifier switches come first and the key is the fifth value.
  EXPECT_EQ(p.hotkeys.push_to_talk, (Hotkey{false, true, false, false, "Mouse4"}));
  EXPECT_EQ(p.soundboard_layouts["srv"], SoundboardLayout{});
  EXPECT_EQ(p.soundboard_layouts["other"].categories, (std::vector<SoundboardCategory>{{"0a", "Loud", {}}}));
  // An unknown sound name is kept as a map entry with default values, not dropped.
  EXPECT_EQ(p.notification_sounds["nonsense"], SoundChoice{});
  EXPECT_EQ(p.notification_sounds["message"], (SoundChoice{"message-1.wav", std::nullopt, true, 1.0f}));

  // The array form of the whole record: values in key order, the rest defaulted.
  Prefs array = read(R"(["ruby", {}, {}, 0.5])");
  EXPECT_EQ(array.theme, "ruby");
  EXPECT_EQ(array.soundboard_volume, 0.5f);
  // One of the two empty objects fills audio. It counts as present, so its switches read as false
  // rather than taking the record default.
  EXPECT_FALSE(array.audio.vad_enabled);
}

TEST(PrefsText, AnyFaultRefusesTheWholeText) {
  // Integers must be written as integers, so 4.0 fails although it is whole, and 4294967296 is one
  // more than 32 unsigned bits hold. Enum names must match in case. A hotkey needs its key, and a
  // soundboard category both id and name. Arrays may be short but not too long: transfers has
  // three values, so four are refused, and the last text appends "extra" to the array form of the
  // whole record.
  const char* refused[] = {
      "{",
      "{} {}",
      "",
      R"({"theme": "a", "theme": "b"})",
      R"({"debug_mode": null})",
      R"({"debug_mode": "true"})",
      R"({"group_spacing": 4.0})",
      R"({"group_spacing": -1})",
      R"({"auto_away_minutes": 4294967296})",
      R"({"chat_scale": "1"})",
      R"({"audio": {"vad_mode": "Manual"}})",
      R"({"audio": {"noise_suppression_level": "extreme"}})",
      R"({"audio": {"noise_suppression_level": {"high": false}}})",
      R"({"audio": {"noise_suppression_level": {"high": null, "low": null}}})",
      R"({"audio": {"input_device": "a", "input_device": "b"}})",
      R"({"audio": {"input_volume": null}})",
      R"({"screenshare": {"fps": 30.0}})",
      R"({"screenshare_audio": "App"})",
      R"({"screenshare_audio": "Everything"})",
      R"({"screenshare_audio": {"App": null}})",
      R"({"screenshare_audio": {"None": null, "App": "x"}})",
      R"({"screenshare_audio": {"SharedApp": 1}})",
      R"({"transfers": [true, 1, 2, 3]})",
      R"({"notifications": {"volume": "0.5"}})",
      R"({"notifications": {"messages": null}})",
      R"({"hotkeys": {"toggle_mute": {"ctrl": true}}})",
      R"({"hotkeys": {"toggle_mute": {"ctrl": 1, "key": "KeyM"}}})",
      R"({"hotkeys": {"toggle_mute": [false, true, false, "Mouse4"]}})",
      R"({"channel_notify": {"c": "Muted"}})",
      R"({"channel_notify": {"c": null}})",
      R"({"channel_notify": []})",
      R"({"soundboard_layouts": {"s": {"categories": [{"id": "x"}]}}})",
      R"({"soundboard_layouts": {"s": {"categories": [{"name": "x"}]}}})",
      R"({"saved_themes": [{"id": -1, "name": "n", "palette": {}}]})",
      R"({"saved_themes": [{"id": 1.5, "name": "n", "palette": {}}]})",
      R"({"custom_theme": {"accent": null}})",
      R"({"custom_theme": {"seed": {"accent": "#000000", "brightness": 0, "contrast": 0}}})",
      ("[\"a\", {}, {}, 1, {}, null, null, true, false, {}, {}, [], {}, false, false, 1, 1, false, false, "
       "true, 4, "
       "null, null, 240, {}, {}, null, false, 5, \"SharedApp\", {}, {}, true, {}, \"extra\"]"),
  };
  for (const char* text : refused) EXPECT_FALSE(prefs_from_text(text)) << text;
  // The byte 0xff cannot occur in UTF-8, so it spoils the text even inside a string value.
  EXPECT_FALSE(prefs_from_text("{\"theme\": \"\xff\"}"));
}

TEST(PrefsText, ErrorsNameTheProblemAndItsPlace) {
  auto dup = prefs_from_text("{\n  \"theme\": \"a\",\n  \"theme\": \"b\"\n}");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().message().find("duplicate field `theme`"), std::string::npos)
      << dup.error().message();
  EXPECT_NE(dup.error().message().find("line 3"), std::string::npos) << dup.error().message();
  auto level = prefs_from_text(R"({"channel_notify": {"c": "loud"}})");
  ASSERT_FALSE(level);
  // An unknown value is answered with the names that would have been accepted.
  EXPECT_NE(level.error().message().find("`all`, `mentions`, `muted`"), std::string::npos)
      << level.error().message();
}

TEST(PrefsText, WrittenFormsOfTheSpecialValues) {
  Prefs p;
  p.screenshare_audio = {ScreenShareAudioChoice::Kind::App, "Music \"Player\""};
  p.audio.input_volume = 2;
  // Must come out as 0.1, the short form that reads back to the same float, not with the extra
  // digits the value has as a double.
  p.soundboard_volume = 0.1f;
  p.channel_width = 1e-7f;
  p.ui_zoom = 3e38f;
  p.status_text = "caf\xc3\xa9\n\x01";
  p.channel_notify["c"] = ChannelNotifyLevel::muted;
  // Given out of order on purpose: the text must list "accent" before "red", so equal records give
  // equal text.
  p.custom_theme.pinned = {"red", "accent"};
  p.custom_theme.seed = ThemeSeed{"#5865f2", std::nullopt, 1, 0.5f, 0.25f};
  const std::string text = prefs_to_text(p);
  EXPECT_NE(text.find("  \"screenshare_audio\": {\n    \"App\": \"Music \\\"Player\\\"\"\n  },\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"input_volume\": 2.0,"), std::string::npos);
  EXPECT_NE(text.find("\"soundboard_volume\": 0.1,"), std::string::npos);
  EXPECT_NE(text.find("\"channel_width\": 1e-07,"), std::string::npos);
  EXPECT_NE(text.find("\"ui_zoom\": 3e+38,"), std::string::npos);
  EXPECT_NE(text.find("\"status_text\": \"caf\xc3\xa9\\n\\u0001\","), std::string::npos);
  EXPECT_NE(text.find("\"channel_notify\": {\n    \"c\": \"muted\"\n  },"), std::string::npos);
  EXPECT_NE(text.find("    \"pinned\": [\n      \"accent\",\n      \"red\"\n    ]\n  },"), std::string::npos);
  EXPECT_NE(text.find("\"tint_hue\": null,\n      \"tint\": 1.0,"), std::string::npos);
  EXPECT_EQ(read(text), p);
  // Writing what was read must reproduce the text, so loading and saving unchanged preferences
  // leaves the file as it was.
  EXPECT_EQ(prefs_to_text(read(text)), text);

  // A kind without an application name is written as a bare string, not as an object.
  p.screenshare_audio = {ScreenShareAudioChoice::Kind::AllExceptSelf, ""};
  EXPECT_NE(prefs_to_text(p).find("\"screenshare_audio\": \"AllExceptSelf\","), std::string::npos);
}

TEST(PrefsText, EveryFloatReadsBackToTheSameBits) {
  Prefs p;
  // Includes hard cases: 16777217 is 2^24 + 1, which a float rounds to 16777216; 1e-38 lies below
  // the smallest normal float, 1.17549435e-38; 3.4028235e38 is the largest finite one.
  for (float v :
       {0.35f, 0.1f, 1.0f / 3.0f, -50.0f, 16777217.0f, 1e-38f, 1.17549435e-38f, 3.4028235e38f, 0.05f * 7}) {
    p.chat_scale = v;
    Prefs back = read(prefs_to_text(p));
    // Compares bits because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back.chat_scale), std::bit_cast<std::uint32_t>(v)) << v;
  }
  // Not finite: written so that the file still reads.
  for (float v : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    p.chat_scale = v;
    p.custom_theme.seed = ThemeSeed{"#000000", v, 0, 0, 0};
    // JSON has no spelling for infinity or NaN, so writing one literally would make the whole file
    // unreadable and lose every other setting.
    Prefs back = read(prefs_to_text(p));
    EXPECT_TRUE(std::isfinite(back.chat_scale));
    // An optional number that is not finite reads back as absent, while the plain float above
    // reads back as some finite value.
    EXPECT_FALSE(back.custom_theme.seed->tint_hue);
  }
}

}  // namespace
}  // namespace kestrune::models
