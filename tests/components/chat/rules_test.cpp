// The chat pane's pure rules: time stamps, grouping and day dividers, the
// reply quote and reaction tooltip texts, the editor bridge's snippets, the
// pasted-image encoding and which pasted files may be sent.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "components/chat/chat_editor.hpp"
#include "components/chat/composer.hpp"
#include "components/chat/message_row.hpp"
#include "components/chat/requests.hpp"
#include "components/chat/uploads.hpp"
#include "components/common/time_format.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::testing {
namespace {

using namespace components::chat;
using namespace components::common;

// Pins the process to a fixed zone so that expected local times don't depend on the machine. TZ is
// state of the whole process, so the destructor takes it away again before tests outside this
// fixture run.
class LocalZone : public ::testing::Test {
 protected:
  LocalZone() {
    // POSIX zone names carry the sign reversed: "GMT-1" lies one hour ahead of UTC, so 14:07 UTC
    // reads as 15:07.
    setenv("TZ", "Etc/GMT-1", 1);  // UTC+1
    // The C library keeps the zone it last read. Without this call, a conversion that doesn't
    // reread TZ itself could still use the old one.
    tzset();
  }
  ~LocalZone() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(LocalZone, StampsReadAsUtcAndShowInLocalTime) {
  struct Case {
    const char* stamp;
    bool h24;
    const char* time;
    const char* full;
  };
  // The last three rows are stamps the parser refuses: a "T" separator, a fraction of a second and
  // a day that February doesn't have. For these the short form is empty, while the full form hands
  // the stamp back unchanged. The two "12:00" rows pin the 12-hour clock: local hour 0 is 12 AM of
  // the next day, local hour 12 is 12 PM.
  const Case cases[] = {
      {"2024-03-05 14:07:09", true, "15:07", "03/05/2024 15:07"},
      {"2024-03-05 14:07:09", false, "3:07 PM", "03/05/2024 3:07 PM"},
      {"2024-03-05 23:30:00", true, "00:30", "03/06/2024 00:30"},  // crosses local midnight
      {"2024-03-05 23:00:00", false, "12:00 AM", "03/06/2024 12:00 AM"},
      {"2024-03-05 11:00:00", false, "12:00 PM", "03/05/2024 12:00 PM"},
      {"2024-03-05T14:07:09", true, "", "2024-03-05T14:07:09"},
      {"2024-03-05 14:07:09.5", true, "", "2024-03-05 14:07:09.5"},
      {"2024-02-30 10:00:00", true, "", "2024-02-30 10:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_time(c.stamp, c.h24), c.time) << c.stamp;
    EXPECT_EQ(format_full_time(c.stamp, c.h24), c.full) << c.stamp;
  }
  EXPECT_EQ(divider_label("2024-03-05 14:07:09"), "March 5, 2024");
}

// Builds a message with just the fields that grouping looks at. The id is copied from the stamp
// before the stamp is moved away, so those two assignments must keep their order; messages with
// equal stamps share an id.
models::Message at(std::string author, std::string stamp) {
  models::Message m;
  m.id = stamp;
  m.author_id = std::move(author);
  m.created_at = std::move(stamp);
  return m;
}

// A gap of exactly 300 seconds still continues the group and 301 breaks it. A message stamped ten
// minutes before its predecessor continues it too, since only a gap forward counts. In both rows
// that expect a divider, a new group starts as well.
TEST_F(LocalZone, GroupingFollowsAuthorTimeReplyAndLocalDay) {
  struct Case {
    const char* name;
    models::Message previous;
    models::Message message;
    bool starts;
    bool divider;
  };
  // One second after its predecessor and by the same author, so the reply reference alone is what
  // starts the new group.
  auto reply = at("a", "2024-03-05 10:00:01");
  reply.reply_to = models::ReplyPreview{"x", {}, {}, {}, {}, {}};
  const Case cases[] = {
      {"300 s apart", at("a", "2024-03-05 10:00:00"), at("a", "2024-03-05 10:05:00"), false, false},
      {"301 s apart", at("a", "2024-03-05 10:00:00"), at("a", "2024-03-05 10:05:01"), true, false},
      {"stamped earlier", at("a", "2024-03-05 10:10:00"), at("a", "2024-03-05 10:00:00"), false, false},
      {"other author", at("a", "2024-03-05 10:00:00"), at("b", "2024-03-05 10:00:10"), true, false},
      {"a reply", at("a", "2024-03-05 10:00:00"), reply, true, false},
      // 22:58 and 23:01 UTC are 23:58 and 00:01 local: a new day.
      {"local midnight", at("a", "2024-03-05 22:58:00"), at("a", "2024-03-05 23:01:00"), true, true},
      {"previous unparsable", at("a", "bad"), at("a", "2024-03-05 10:00:00"), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starts_group(c.message, &c.previous), c.starts) << c.name;
    EXPECT_EQ(day_divider(c.message, &c.previous).has_value(), c.divider) << c.name;
  }
  // With no predecessor, a message starts a group and gets its day's divider, unless its own stamp
  // can't be parsed: then there is no day to name.
  const auto first = at("a", "2024-03-05 10:00:00");
  EXPECT_TRUE(starts_group(first, nullptr));
  EXPECT_EQ(day_divider(first, nullptr), "March 5, 2024");
  EXPECT_FALSE(day_divider(at("a", "bad"), nullptr));
}

TEST(ChatRowTexts, MentionsInitialsAndReplyQuotes) {
  auto m = at("other", "2024-03-05 10:00:00");
  m.content = "hi <@me>";
  EXPECT_TRUE(mentions_me(m, "me"));
  m.content = "hi";
  // The text no longer mentions anyone, so the flag alone has to count. It stays set for the next
  // check, which shows that authorship outweighs it.
  m.mentions_everyone = true;
  EXPECT_TRUE(mentions_me(m, "me"));
  m.author_id = "me";
  EXPECT_FALSE(mentions_me(m, "me")) << "never for one's own message";

  EXPECT_EQ(avatar_initial(""), "?");
  EXPECT_EQ(avatar_initial("\u00dfeta"), "SS");  // the sharp s upper-cases to two letters
  EXPECT_EQ(avatar_initial("bea"), "B");

  const std::map<std::string, std::string> names{{"11111111-1111-1111-1111-111111111111", "ann"}};
  struct Case {
    models::ReplyPreview preview;
    const char* text;
  };
  // The first row has both text and a sticker, and the sticker wins. Text is cut to its first line
  // that isn't blank, trimmed, with mentions turned into names; a preview with nothing to show
  // falls back to "Attachment". U+2068 and U+2069 isolate a name's writing direction, so a
  // right-to-left name can't reorder the words around it.
  const Case cases[] = {
      {{"r", {}, "A", "hello", {}, "Wave"}, "Sticker: \u2068Wave\u2069"},
      {{"r", {}, "A", {}, "doc.pdf", {}}, "\U0001F4CE \u2068doc.pdf\u2069"},
      {{"r", {}, "A", " \r\n  \n second line \nthird", {}, {}}, "second line"},
      {{"r", {}, "A", "<@11111111-1111-1111-1111-111111111111>", {}, {}}, "@ann"},
      {{"r", {}, "A", {}, {}, {}}, "Attachment"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_preview_text(c.preview, names), c.text);
}

// "You" takes one of the eight places: nine users give "You", seven names and "1 other", and ten
// give "2 others".
TEST(ChatRowTexts, ReactionTooltipNamesUpToEightUsers) {
  std::map<std::string, std::string> names;
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back("u" + std::to_string(i));
    names[ids.back()] = "N" + std::to_string(i);
  }
  // Reacts with the first n users, so n must not exceed the ten ids. The viewer is u0 and is
  // therefore among them for every n from 1 up.
  auto tip = [&](std::size_t n, std::string emoji = "\U0001F44D") {
    return reaction_tooltip_text(models::Reaction{emoji, std::vector(ids.begin(), ids.begin() + n)}, "u0",
                                 names);
  };
  EXPECT_EQ(tip(1), "You reacted with \U0001F44D");
  EXPECT_EQ(tip(2), "You and \u2068N1\u2069 reacted with \U0001F44D");
  EXPECT_EQ(tip(3), "You, \u2068N1\u2069 and \u2068N2\u2069 reacted with \U0001F44D");
  EXPECT_EQ(tip(9),
            "You, \u2068N1\u2069, \u2068N2\u2069, \u2068N3\u2069, \u2068N4\u2069, \u2068N5\u2069, "
            "\u2068N6\u2069, \u2068N7\u2069 and 1 other reacted with \U0001F44D");
  EXPECT_EQ(tip(10),
            "You, \u2068N1\u2069, \u2068N2\u2069, \u2068N3\u2069, \u2068N4\u2069, \u2068N5\u2069, "
            "\u2068N6\u2069, \u2068N7\u2069 and 2 others reacted with \U0001F44D");
  // The viewer didn't react here and "zz" has no entry in the names, which gives the fallback
  // name. The custom emoji's token shrinks to its short name.
  EXPECT_EQ(reaction_tooltip_text(models::Reaction{"<:gone:11111111-1111-1111-1111-111111111111>", {"zz"}},
                                  "u0", names),
            "Unknown user reacted with :gone:");
}

TEST(ChatEditorBridge, CaretOffsetsCountUtf16UnitsAndTextsAreJsonLiterals) {
  // JavaScript counts string positions in UTF-16 units: 1 + 2 + 1 = 4 here, although the UTF-8
  // text has six bytes.
  EXPECT_EQ(utf16_length("a\U0001F600b"), 4u);  // the emoji is a surrogate pair
  EXPECT_EQ(utf16_length("\u00e9\u20ac"), 2u);
  // The third argument is the text before the caret, and the script gets its length: three units
  // for "hi " plus two for the emoji make 5. With no caret given, null is sent instead.
  EXPECT_EQ(replace_script("old", "hi \U0001F600 there", std::string("hi \U0001F600"), false),
            "window.kestruneChat?.render(\"hi \U0001F600 there\", 5, false, \"old\");");
  EXPECT_EQ(replace_script("", "x", std::nullopt, true),
            "window.kestruneChat?.render(\"x\", null, true, \"\");");
  // Holds a quote, a closing parenthesis, a script end tag and a final backslash, each of which
  // could end the literal or the call early if pasted in raw. The text must appear in the script
  // in the form js_literal gives it.
  const std::string evil = "\"); alert(1); (\"</script>\\";
  const std::string s = textarea_insert_script("chat-edit-input", evil);
  EXPECT_NE(s.find(ui::js_literal(evil)), std::string::npos);
  EXPECT_EQ(set_emojis_script("kestrune-media://m/61/api/v1/emojis/", "/image", {{"wave", "x"}}),
            "window.kestruneChat?.setEmojis(\"kestrune-media://m/61/api/v1/emojis/\", \"/image\", "
            "{\"wave\":\"x\"});");
  EXPECT_NE(take_selection_script(true).find("if (true && t) document.execCommand(\"delete\")"),
            std::string::npos);
}

// The composer is told its custom emoji whole once, then only what changed:
// a server of 100,000 emoji that gains one sends one name.
TEST(ChatEditorBridge, TheComposerIsToldTheWholeEmojiTableOnceThenWhatChanged) {
  const std::string here = "m://a/emojis/";
  const ComposerEmojis table{here, "/image", {{"cat", "1"}, {"dog", "2"}}};
  // `told` is what the composer already knows, and `script` is what has to be sent to bring it to
  // `now`, with nullopt for nothing. In a change, an empty id removes the name, so a rename is one
  // removal plus one addition. A different address prefix forces the whole table again even when
  // the ids are equal.
  struct Case {
    const char* what;
    ComposerEmojis told;
    ComposerEmojis now;
    std::optional<std::string> script;
  } cases[] = {
      {"nothing told yet", {}, table, set_emojis_script(here, "/image", {{"cat", "1"}, {"dog", "2"}})},
      {"the same", table, table, std::nullopt},
      {"one added",
       table,
       {here, "/image", {{"cat", "1"}, {"cow", "3"}, {"dog", "2"}}},
       change_emojis_script({{"cow", "3"}})},
      {"one renamed",
       table,
       {here, "/image", {{"cat", "1"}, {"hound", "2"}}},
       change_emojis_script({{"dog", ""}, {"hound", "2"}})},
      {"one given another picture",
       table,
       {here, "/image", {{"cat", "9"}, {"dog", "2"}}},
       change_emojis_script({{"cat", "9"}})},
      {"all gone", table, {here, "/image", {}}, change_emojis_script({{"cat", ""}, {"dog", ""}})},
      {"another server",
       table,
       {"m://b/emojis/", "/image", table.ids},
       set_emojis_script("m://b/emojis/", "/image", {{"cat", "1"}, {"dog", "2"}})},
  };
  for (auto& c : cases) {
    // Copied before the call, so the check below compares with the value as it was passed in. The
    // call must also bring `told` up to date, or the next difference would be taken from an
    // outdated table.
    const ComposerEmojis now = c.now;
    EXPECT_EQ(composer_emojis_script(c.told, c.now), c.script) << c.what;
    EXPECT_EQ(c.told, now) << c.what;
  }

  ComposerEmojis many{here, "/image", {}};
  for (int i = 0; i < 100000; ++i) many.ids.emplace("emoji_" + std::to_string(i), std::to_string(i));
  ComposerEmojis told;
  // This call also fills `told`, which the single-name check below relies on. Each entry takes at
  // least 13 characters, as in "emoji_0":"0" with its quotes, so a whole table is well over a
  // million characters long.
  ASSERT_GT(composer_emojis_script(told, many)->size(), 100000u * 10);
  many.ids.emplace("added", "x");
  EXPECT_EQ(composer_emojis_script(told, many), change_emojis_script({{"added", "x"}}));
}

TEST(ChatReactions, TheConflictSentenceComesFromTheStatusAlone) {
  EXPECT_EQ(reaction_failure_notice(Error::http_status(409, "reaction failed: 409 Conflict")),
            "That message already has the maximum number of different reactions.");
  // A transport error that merely contains the digits is not a conflict.
  EXPECT_EQ(reaction_failure_notice(
                Error(ErrorKind::unreachable, "error sending request for url (https://h:409/x)")),
            "Couldn't update the reaction: the server can't be reached. Check your connection.");
  EXPECT_EQ(reaction_failure_notice(Error::http_status(500, "reaction failed: 500 Internal Server Error")),
            "Couldn't update the reaction: the server ran into a problem. Try again later.");
}

TEST(ChatPastedImage, EncodesExactlyTheGivenPixels) {
  // One pixel as four bytes: red, green, blue, alpha. The alpha of 0x40 is partly transparent, so
  // scaling the colours by it would show up when the bytes are compared below.
  auto png = encode_pasted_png(std::string("\x10\x20\x30\x40", 4), 1, 1);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr));
  // Closing tells the loader that the input has ended, and it fails if the image is incomplete;
  // the pixbuf is fetched only after that.
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The loader owns this pixbuf, so it gets no unref of its own, and the loader must live until
  // the last read from it.
  GdkPixbuf* back = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_TRUE(back);
  EXPECT_EQ(gdk_pixbuf_get_width(back), 1);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(back));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(back)), 4), "\x10\x20\x30\x40");
  g_object_unref(loader);

  // A 2 by 2 image needs 2 * 2 * 4 = 16 bytes: 15 are refused, while the 19 in the last check are
  // accepted. A zero width is refused even though bytes are there.
  EXPECT_FALSE(encode_pasted_png(std::string(2 * 2 * 4 - 1, '\0'), 2, 2)) << "one byte short";
  EXPECT_FALSE(encode_pasted_png(std::string(16, '\0'), 0, 4));
  EXPECT_FALSE(encode_pasted_png(std::string(16, '\0'), SIZE_MAX, 2)) << "the size overflows";
  EXPECT_TRUE(encode_pasted_png(std::string(2 * 2 * 4 + 3, '\0'), 2, 2)) << "extra bytes are not encoded";
}

TEST(ChatPastedFiles, OnlyRegularFilesOutsideTheConfigurationDirectory) {
  TempDir home;
  TempDir config;
  // Makes `config` the program's configuration folder for the length of this test, with `home`
  // standing outside it.
  ScopedEnv env("KESTRUNE_CONFIG_DIR", config.path().string());
  std::ofstream(home / "photo.png") << "x";
  std::ofstream(config / "servers.json") << "{}";
  std::filesystem::create_directory(home / "folder");
  std::filesystem::create_symlink(config / "servers.json", home / "innocent.txt");
  // Four of the five paths drop out silently: a folder, a path that doesn't exist, a file in the
  // configuration folder, and a link in `home` that leads to that file. The link shows that its
  // target decides, not where the link itself lies.
  const auto kept =
      pasteable_files({(home / "photo.png").string(), (home / "folder").string(), (home / "missing").string(),
                       (config / "servers.json").string(), (home / "innocent.txt").string()});
  EXPECT_EQ(kept, std::vector<std::string>{(home / "photo.png").string()});
}

}  // namespace
}  // namespace kestrune::testing
