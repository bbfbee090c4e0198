// Message text markup: the token grammar of one line, the emoji runs, the
// rendered elements and the links opened from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "components/markup/rich_text.hpp"
#include "support/screen_fixture.hpp"
#include "support/temp_dir.hpp"
#include "ui/html.hpp"

namespace kestrune::components::markup {
namespace {

using K = Span::Kind;
// Member and emoji ids are 36 characters long here. The same shape matters to the grammar:
// `<@short>` below is no mention and stays text.
const std::string kMe(36, 'a');
const std::string kAnn(36, 'b');
// This id is missing from Ctx::members, so a mention of it has no name to show and reads
// "@unknown-user".
const std::string kStranger(36, 'c');
const std::string kEmojiId = "0123abcd-0000-0000-0000-00000000cafe";

Span sp(K kind, std::string text, bool me = false) {
  return Span{.kind = kind, .text = std::move(text), .url = {}, .is_me = me};
}

// Members are initialised in declaration order, so `emoji_names` has to stay above `emoji`, whose
// initialiser reads it.
struct Ctx {
  std::map<std::string, std::string> members{{kMe, "me"}, {kAnn, "Ann"}};
  state::EmojiNames emoji_names{{kEmojiId, "party_now"}};
  EmojiCtx emoji{"srv", emoji_names};
  MarkupCtx ctx(bool everyone = false) const { return MarkupCtx{members, kMe, emoji, everyone}; }
};

// A delimiter without a valid partner stays in the text: "**a" is one Text span, and a star with a
// space on its inner side opens or closes nothing. The inside of code or bold is not parsed again,
// so "`**b**`" is Code holding the stars. A link gives back closing punctuation, as ")." shows,
// and its scheme matches in lower case only.
TEST(ParseLine, Grammar) {
  struct Case {
    std::string line;
    std::vector<Span> want;
  } cases[] = {
      {"a **b** c", {sp(K::Text, "a "), sp(K::Bold, "b"), sp(K::Text, " c")}},
      {"**", {sp(K::Text, "**")}},
      {"****", {sp(K::Text, "****")}},
      {"**a", {sp(K::Text, "**a")}},
      {"*a b*", {sp(K::Italic, "a b")}},
      {"* a*", {sp(K::Text, "* a*")}},
      {"*a *", {sp(K::Text, "*a *")}},
      {"2*3*4", {sp(K::Text, "2"), sp(K::Italic, "3"), sp(K::Text, "4")}},
      {"`x`", {sp(K::Code, "x")}},
      {"``", {sp(K::Code, "")}},
      {"a ` b", {sp(K::Text, "a ` b")}},
      {"`**b**`", {sp(K::Code, "**b**")}},
      {"see https://h/a).", {sp(K::Text, "see "), sp(K::Link, "https://h/a"), sp(K::Text, ").")}},
      {"HTTPS://h", {sp(K::Text, "HTTPS://h")}},
      {"xhttp://h", {sp(K::Text, "x"), sp(K::Link, "http://h")}},
      {"**https://h**", {sp(K::Bold, "https://h")}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_line(c.line), c.want) << c.line;
}

// `@everyone` counts only as a whole word: a letter before it or "_x" after it leaves plain text,
// while the end of a bold span is a fitting boundary. It is marked as addressing the reader, like
// a mention of kMe. An emoji id without a known name falls back to the token's own name, ":old:".
TEST(ParseLine, MentionsAndCustomEmojiNeedAContext) {
  const Ctx c;
  const auto ctx = c.ctx(true);
  struct Case {
    std::string line;
    std::vector<Span> want;
  } cases[] = {
      {"<@" + kMe + ">", {sp(K::Mention, "@me", true)}},
      {"hi <@" + kAnn + ">!", {sp(K::Text, "hi "), sp(K::Mention, "@Ann"), sp(K::Text, "!")}},
      {"<@" + kStranger + ">", {sp(K::Mention, "@unknown-user")}},
      {"<@short>", {sp(K::Text, "<@short>")}},
      {"@everyone", {sp(K::Mention, "@everyone", true)}},
      {"@everyone!", {sp(K::Mention, "@everyone", true), sp(K::Text, "!")}},
      {"a@everyone", {sp(K::Text, "a@everyone")}},
      {"@everyone_x", {sp(K::Text, "@everyone_x")}},
      {"**x**@everyone", {sp(K::Bold, "x"), sp(K::Mention, "@everyone", true)}},
      {"*@everyone*", {sp(K::Italic, "@everyone")}},
      {"<:old:" + std::string(36, 'f') + ">", {sp(K::Text, ":old:")}},
  };
  for (const auto& cs : cases) EXPECT_EQ(parse_line(cs.line, &ctx), cs.want) << cs.line;
  // A known custom emoji shows the server's current name and its image.
  const auto spans = parse_line("<:old_name:" + kEmojiId + ">", &ctx);
  // Fatal on a mismatch, because spans[0] is read next.
  ASSERT_EQ(spans.size(), 1U);
  EXPECT_EQ(spans[0].kind, K::CustomEmoji);
  EXPECT_EQ(spans[0].text, "party_now");
  // The image address is built from the id in the token; neither the old nor the current name is
  // part of it.
  EXPECT_EQ(spans[0].url, "kestrune-media://m/737276/api/v1/emojis/" + kEmojiId + "/image");
  // Without a context the tokens stay as written.
  const std::string dm = "<@" + kMe + "> <:x1:" + kEmojiId + "> @everyone";
  // The whole line comes back as one Text span, not as a piece for each token that was passed
  // over.
  EXPECT_EQ(parse_line(dm), std::vector<Span>{sp(K::Text, dm)});
}

// The family is three emoji held together by two U+200D joiners and must come out as one span,
// while two grins in a row give two. Only Text spans are split: an emoji in bold stays inside its
// Bold span.
TEST(EmojiRuns, SplitsLongestTableMatchesOutOfText) {
  const std::string grin = "\U0001F600";
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string keycap = "1\uFE0F\u20E3";
  struct Case {
    std::vector<Span> in, want;
  } cases[] = {
      {{sp(K::Text, "hi " + grin + grin)}, {sp(K::Text, "hi "), sp(K::Emoji, grin), sp(K::Emoji, grin)}},
      {{sp(K::Text, family + "!")}, {sp(K::Emoji, family), sp(K::Text, "!")}},
      {{sp(K::Bold, grin)}, {sp(K::Bold, grin)}},
      {{sp(K::Text, keycap)}, {sp(K::Text, keycap)}},  // starts with ASCII: stays text
      {{sp(K::Text, "é")}, {sp(K::Text, "é")}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_all_emoji(c.in), c.want) << c.in.front().text;
}

TEST(ImageLinks, DistinctInlineImagesAtMostFour) {
  // Five different images and one repeat: the second 1.png takes no place, so 4.webp is still the
  // fourth and 5.png is left out.
  EXPECT_EQ(image_links("https://h/1.png https://h/2.gif\nhttps://h/1.png https://h/3.jpg https://h/4.webp "
                        "https://h/5.png"),
            (std::vector<std::string>{"https://h/1.png", "https://h/2.gif", "https://h/3.jpg",
                                      "https://h/4.webp"}));
  EXPECT_EQ(image_links("https://h/x.png?size=2 https://h/x.txt https://h https://h.png"),
            std::vector<std::string>{"https://h/x.png?size=2"});
  EXPECT_TRUE(image_links("").empty());
  // Only the shown part of a text is read: a link past the cut is not drawn.
  const std::string filler(3984, 'x');
  // 3984 filler characters, a space and the 15 of the link make exactly 4000. One more x below
  // pushes the final "g" past the cut, and what remains no longer ends like an image.
  EXPECT_EQ(image_links(filler + " https://h/a.png"), std::vector<std::string>{"https://h/a.png"});
  EXPECT_TRUE(image_links(filler + "x https://h/a.png").empty());
}

class RichTextScreen : public testing::ScreenTest {};

// The static Ctx outlives each render, so nothing drawn can be left referring to a dead member map
// or name table. The wrapping div gives the tests one element whose text is exactly what the
// message drew, even when there is nothing to draw.
ui::Element Message(const std::string& text) {
  static const Ctx c;
  auto ctx = c.ctx();
  auto el = render_message_text(text, &ctx);
  return ui::html::div({ui::html::cls("message-content")}, el ? std::move(*el) : ui::none());
}

TEST_F(RichTextScreen, RendersSpansAndLineBreaks) {
  mount(ui::component(Message, std::string("a\n**b** <@" + kMe + "> `c`\n")));
  // The newline that ends the text counts too, hence two breaks for two newlines.
  EXPECT_EQ(dom_.find_all(ui::by_tag("br")).size(), 2U);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("strong"))), "b");
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("mention"))), "mention mention-me");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("inline-code"))), "c");
}

// What a message's text puts on the page stops at the length a chat server
// holds a message to (4000 code points), with a mark where it was cut.
TEST_F(RichTextScreen, TextsLongerThanAMessageAreCutWithAMark) {
  const auto repeat = [](std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
  };
  const std::string mention = "<@" + kAnn + ">";
  struct Case {
    std::string text;
    // A line break adds no characters here: "a\n*b* " and the mention read "ab @Ann".
    std::string shown;  // what the content reads, before any mark
    bool cut;
    // In the 7 MiB case each "*a* " uses four of the 4000 code points read, which gives 1000
    // italic spans and 2000 characters drawn.
    std::size_t ems = 0;  // italic spans drawn
  } cases[] = {
      {"hello", "hello", false},
      {"a\n*b* " + mention, "ab @Ann", false, 1},
      {std::string(4000, 'a'), std::string(4000, 'a'), false},
      {std::string(4001, 'a'), std::string(4000, 'a'), true},
      {repeat("\u00e9", 2 * 4001), repeat("\u00e9", 2 * 4000), true},  // cut between code points
      {repeat("*a* ", 7u << 20), repeat("a ", 2000), true, 1000},      // 7 MiB: the markup reads 4000
      {std::string(3999, 'a') + "\U0001F600", std::string(3999, 'a') + "\U0001F600", false},
      {std::string(4000, 'a') + "\U0001F600", std::string(4000, 'a'), true},
  };
  for (const auto& c : cases) {
    mount(ui::component(Message, c.text));
    // Only the first 16 bytes go into the label, or a failure would print megabytes.
    const std::string label = c.text.substr(0, 16) + "… of " + std::to_string(c.text.size()) + " bytes";
    const auto cut = dom_.find_all(ui::by_class("message-cut"));
    // Must be fatal: cut.front() below needs an element whenever a cut is expected.
    ASSERT_EQ(cut.size(), c.cut ? 1U : 0U) << label;
    const std::string mark = c.cut ? std::string(kCutMark) : "";
    if (c.cut) EXPECT_EQ(dom_.text(cut.front()), mark) << label;
    const std::string drawn = dom_.text(dom_.get(ui::by_class("message-content")));
    // Sizes are compared first and the texts inside EXPECT_TRUE, since a failed EXPECT_EQ on the
    // strings would print both in full.
    EXPECT_EQ(drawn.size(), c.shown.size() + mark.size()) << label;
    EXPECT_TRUE(drawn == c.shown + mark) << label;
    EXPECT_EQ(dom_.find_all(ui::by_tag("em")).size(), c.ems) << label;
  }
}

// A server's text keeps no control character but its line breaks and tabs:
// an ESC, a U+0001 or a U+009B would be drawn as a box.
TEST_F(RichTextScreen, ControlCharactersGoButLineBreaksAndTabs) {
  // Only the ESC byte goes, so its printable rest "[31m" stays. "\r\n" makes one break and U+0085
  // another, which accounts for the two `br` elements. The \x07 inside the stars is dropped
  // without spoiling the bold.
  const std::string text = "a\x1b[31mb\x01\x7f\u009bc\td\r\ne\u0085**f\x07**";
  mount(ui::component(Message, text));
  const auto content = dom_.get(ui::by_class("message-content"));
  EXPECT_EQ(dom_.text(content), "a[31mbc\tdef");
  EXPECT_EQ(dom_.find_all(ui::by_tag("br")).size(), 2U);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("strong"))), "f");
  // The plain form keeps the markup characters and writes both breaks as "\n".
  EXPECT_EQ(plain_message_text(text), "a[31mbc\td\ne\n**f**");
}

TEST(PlainMessageText, CutsLikeTheMarkup) {
  EXPECT_EQ(plain_message_text("**a**"), "**a**");
  EXPECT_EQ(plain_message_text(std::string(4000, 'a')), std::string(4000, 'a'));
  const std::string cut = plain_message_text(std::string(7u << 20, 'a'));
  // Here a space separates the mark from the text, whereas the rendered message puts it directly
  // after the last character.
  EXPECT_TRUE(cut == std::string(4000, 'a') + " " + std::string(kCutMark)) << cut.size() << " bytes";
}

TEST_F(RichTextScreen, CustomEmojiImageCarriesTheServerName) {
  mount(ui::component(Message, std::string("<:old:" + kEmojiId + ">")));
  const auto image = dom_.get(ui::by_class("custom-emoji"));
  // The token says "old"; the name shown comes from the context's emoji names.
  EXPECT_EQ(dom_.attr(image, "alt"), ":party_now:");
  EXPECT_EQ(dom_.attr(image, "title"), ":party_now:");
  EXPECT_EQ(dom_.attr(image, "draggable"), "false");
}

// Links: a stub xdg-open on PATH records its arguments.
class OpenLinks : public testing::ScreenTest {
 protected:
  void SetUp() override {
    const auto stub = bin_.path() / "xdg-open";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete before it is made executable. It writes one line per argument and appends, so a
    // second launch would show up as extra lines.
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log_.string() << "'\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  }
  // The stub's whole line: the file exists before the shell has written to it.
  std::string opened() {
    // Polls for up to 500 rounds of 10 ms, about five seconds, until the text ends in a newline.
    // On a timeout it returns whatever was read, so the caller's comparison fails instead of
    // hanging.
    std::string text;
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(log_);
      text.assign(std::istreambuf_iterator<char>(in), {});
      if (text.ends_with('\n')) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
  // Has to be declared before `log_` and `path_`, whose initialisers call bin_.path(). The stub's
  // directory comes first in PATH, so it is found ahead of an installed xdg-open.
  testing::TempDir bin_;
  std::filesystem::path log_ = bin_.path() / "argv";
  testing::ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
};

TEST_F(OpenLinks, WebAddressesGoToXdgOpenAsWritten) {
  // An upper-case scheme is accepted here, although parse_line does not turn such text into a
  // link.
  open_url("HTTPS://h/x");
  EXPECT_EQ(opened(), "HTTPS://h/x\n");
}

TEST_F(OpenLinks, OtherSchemesAndControlCharactersAreRefused) {
  for (const char* refused :
       {"", "ftp://h/x", "mailto:a@b", "https://h/\tx", "https://h/\u0085", "kestrune://join/h"})
    open_url(refused);
  // A refusal leaves nothing to wait for, so an accepted address follows. Its line gives opened()
  // an end to reach, and a refused address that got through earlier would add a line of its own.
  open_url("https://ok/");
  EXPECT_EQ(opened(), "https://ok/\n");  // only the last one ran
}

TEST_F(OpenLinks, JoinLinkBecomesThePendingJoinLink) {
  open_chat_link("kestrune://join/chat.example.org", s);
  EXPECT_TRUE(s->account.pending_join_link.peek().has_value());
  // A web address needs no app state, so it opens even when none is passed.
  open_chat_link("https://ok/", std::nullopt);
  EXPECT_EQ(opened(), "https://ok/\n");
}

TEST_F(OpenLinks, BidiControlsAreShownInLinksAndIsolatedInText) {
  // The override would draw the link as ending in "exe.png" and the rest of
  // the line backwards.
  mount(
      ui::component(Message, std::string("see http://host/r1\u202Egnp.exe then \u202Etxet <@" + kAnn + ">")));
  const auto link = dom_.get(ui::by_class("message-link"));
  EXPECT_EQ(dom_.text(link), "http://host/r1[U+202E]gnp.exe");
  EXPECT_EQ(dom_.attr(link, "dir"), "ltr");
  const auto spans = dom_.child_elements(dom_.get(ui::by_class("message-content")));
  // The four are "see ", the link, the text with the override and the mention; the indexes below
  // rely on that order.
  ASSERT_EQ(spans.size(), 4U);
  EXPECT_EQ(dom_.attr(spans[0], "dir"), std::nullopt) << "plain text flows with its line";
  EXPECT_EQ(dom_.text(spans[2]), " then \u202Etxet ");
  EXPECT_EQ(dom_.attr(spans[2], "dir"), "auto") << "an override is kept to its own span";
  EXPECT_EQ(dom_.attr(spans[3], "dir"), "auto") << "a name is isolated";
  // The visible "[U+202E]" is only how the link is drawn; the click must pass on the original
  // character.
  dom_.click(link);
  EXPECT_EQ(opened(), "http://host/r1\u202Egnp.exe\n") << "the address drawn, control and all";
}

}  // namespace
}  // namespace kestrune::components::markup
