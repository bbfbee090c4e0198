// Names other people chose, in the chat pane: alone in an element, a name
// keeps what its owner wrote and its element is isolated ("dir"); inside
// one of the pane's sentences it is isolated with its controls written out,
// so that U+202E cannot reorder the sentence around it.
#include "chat_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;
using ui::by_id;

// An override that would draw "Mallory" backwards and carry what follows.
const std::string kSpoof = "Mal\u202Elory";
const std::string kSpoofInSentence = "\u2068Mal[U+202E]lory\u2069";

class ChatNamesTest : public ChatTest {
 protected:
  void sign_in_with_spoofed_names(const std::string& kSpoof = testing::kSpoof) {
    sign_in();
    s()->members.online_users.set({user("me", "me-name"), user("u3", kSpoof)});
    auto channels = s()->chat.channels.peek();
    channels[0].name = kSpoof;
    channels[0].description = kSpoof;
    s()->chat.channels.set(channels);

    models::Message quoted = msg("m2", "u3", "see this");
    quoted.author_name = kSpoof;
    quoted.reply_to = models::ReplyPreview{"m1", "u3", kSpoof, "first", std::nullopt, std::nullopt};
    quoted.link_preview =
        models::LinkPreview{"https://example.org/", kSpoof, kSpoof, std::nullopt, kSpoof, "link"};
    s()->chat.messages.set({quoted});
  }
};

TEST_F(ChatNamesTest, NamesAloneKeepTheirTextInAnIsolatedElement) {
  sign_in_with_spoofed_names();
  mount();
  ASSERT_TRUE(until([&] { return shows("message-author"); }));
  dom_.click(dom_.get(by_class("message-reply-btn")));
  settle();

  struct Place {
    const char* what;
    ui::Query where;
  };
  const Place places[] = {
      {"author line", by_class("message-author")},
      {"reply quote's author", by_class("reply-quote-author")},
      {"link preview's site", by_class("link-preview-site")},
      {"link preview's title", by_class("link-preview-title")},
      {"link preview's description", by_class("link-preview-description")},
      {"channel description", by_class("chat-header-description")},
  };
  for (const auto& p : places) {
    const auto node = dom_.find(p.where);
    ASSERT_TRUE(node) << p.what;
    EXPECT_EQ(dom_.text(*node), kSpoof) << p.what << " reads as its owner wrote it";
    EXPECT_EQ(dom_.attr(*node, "dir"), "auto") << p.what;
  }

  // The header and the reply bar put a word of ours beside the name: the
  // name stands in an element of its own.
  for (const char* holder : {"chat-header-name", "reply-bar"}) {
    const auto around = dom_.get(by_class(holder));
    const auto named = dom_.find_all(ui::by_attr("dir", "auto"), around);
    ASSERT_EQ(named.size(), 1u) << holder;
    EXPECT_EQ(dom_.text(named[0]), kSpoof) << holder;
  }
  EXPECT_EQ(text_of("chat-header-name"), "#" + kSpoof);
}

// ESC, BEL, a line break: a name alone in its element shows none of them
// (the page would draw boxes), while the state keeps the name as it came.
TEST_F(ChatNamesTest, NamesAloneDropTheirControlCharactersButNotTheirBidiControls) {
  const std::string name = "Mal\x1b[2J\a\u202Elo\nry\u009b";
  const std::string drawn = "Mal[2J\u202Elo ry";
  sign_in_with_spoofed_names(name);
  mount();
  ASSERT_TRUE(until([&] { return shows("message-author"); }));
  for (const char* where : {"message-author", "reply-quote-author", "link-preview-site", "link-preview-title",
                            "chat-header-description"})
    EXPECT_EQ(text_of(where), drawn) << where;
  EXPECT_EQ(dom_.attr(dom_.get(by_class("chat-header-description")), "title"), drawn);
  EXPECT_EQ(text_of("chat-header-name"), "#" + drawn);
  EXPECT_EQ(s()->chat.channels.peek()[0].name, name) << "display only";
  EXPECT_EQ(s()->chat.messages.peek()[0].author_name, name);
}

TEST_F(ChatNamesTest, NamesInThePanesSentencesAreIsolatedWithTheirControlsShown) {
  sign_in_with_spoofed_names();
  s()->chat.typing_users.set({{"c1", {{"u3", 1}}}});
  mount();
  ASSERT_TRUE(until([&] { return shows("typing-indicator"); }));
  EXPECT_EQ(text_of("typing-indicator"), kSpoofInSentence + " is typing\u2026");
  EXPECT_EQ(dom_.attr(composer(), "data-placeholder"), "Message #" + kSpoofInSentence);

  const models::Reaction reaction{"\U0001F44D", {"u3", "me"}};
  EXPECT_EQ(components::chat::reaction_tooltip_text(reaction, "me", {{"u3", kSpoof}}),
            kSpoofInSentence + " and You reacted with \U0001F44D");

  struct Quote {
    models::ReplyPreview preview;
    std::string line;
  };
  const Quote quotes[] = {
      {{"m1", "u3", "ann", std::nullopt, std::nullopt, kSpoof}, "Sticker: " + kSpoofInSentence},
      {{"m1", "u3", "ann", std::nullopt, kSpoof, std::nullopt}, "\U0001F4CE " + kSpoofInSentence},
  };
  for (const auto& q : quotes) EXPECT_EQ(components::chat::reply_preview_text(q.preview, {}), q.line);
}

TEST_F(ChatNamesTest, UploadSentencesIsolateTheFilesName) {
  server_.route("POST", "/api/v1/channels/c1/attachments", Reply::status_only(413));
  sign_in();
  mount();
  dom_.set_dropped_file(1, "MZ");
  dom_.fire(dom_.get(by_id("chat-messages")), ui::EventKind::drop,
            {.files = {{"PWNED\u202Efdp.exe", "", 2, 1}}});
  ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
  EXPECT_EQ(*s()->desktop.notice.peek(),
            "\u201c\u2068PWNED[U+202E]fdp.exe\u2069\u201d is larger than this server's upload limit.");
}

}  // namespace
}  // namespace kestrune::testing
