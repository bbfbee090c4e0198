// Sending a sticker from the composer's picker: the message body names the
// sticker with empty content and the reply it answers, the picker and the
// reply bar close, and each refusal is told in its own sentence.
#include "chat_fixture.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;
using ui::by_class;
using ui::by_id;

class StickerSendTest : public ChatTest {
 protected:
  void SetUp() override {
    models::StickerPack pack{"p1", "Waves", {{"st1", "p1", "Wave", false}, {"st2", "p1", "Nod", true}}};
    s()->chat.sticker_packs.set({pack});
    s()->overlays.picker_stickers.set(true);
    // Where the picker opens: measured by the page above the composer.
    dom_.on_script("chat-input-wrap", [](ui::PageScript& script) {
      script.finish(ui::Json::array({12, 80}));
    });
    s()->chat.messages.set({msg("m1", "u2", "hello")});
    sign_in();
    mount();
  }
  void pick(const std::string& name) {
    dom_.click(dom_.get(by_class("emoji-trigger-btn")));
    ASSERT_TRUE(until([&] { return shows("sticker-btn"); })) << "the picker opens in its sticker mode";
    for (auto tile : dom_.find_all(by_class("sticker-btn")))
      if (dom_.attr(tile, "title") == name) {
        dom_.click(tile);
        return;
      }
    FAIL() << "no sticker " << name;
  }
  [[nodiscard]] std::vector<json> message_posts() const {
    std::vector<json> out;
    for (const auto& r : sent("POST"))
      if (r.path == "/api/v1/channels/c1/messages") out.push_back(json::parse(r.body));
    return out;
  }
};

TEST_F(StickerSendTest, AStickerNamesItselfAndTheReplyWithEmptyContent) {
  server_.route("POST", "/api/v1/channels/c1/messages",
                Reply::json(kestrune::json::to_string(msg("n", "me", "")), 201));
  pick("Wave");
  ASSERT_TRUE(until([&] { return message_posts().size() == 1; }));
  EXPECT_EQ(message_posts()[0], json::parse(R"({"content":"","reply_to_id":null,"sticker_id":"st1"})"));
  EXPECT_FALSE(shows("sticker-btn")) << "a pick closes the picker";

  dom_.click(dom_.get(by_class("message-reply-btn")));
  ASSERT_TRUE(shows("reply-bar"));
  pick("Nod");
  ASSERT_TRUE(until([&] { return message_posts().size() == 2; }));
  EXPECT_EQ(message_posts()[1], json::parse(R"({"content":"","reply_to_id":"m1","sticker_id":"st2"})"));
  EXPECT_FALSE(shows("reply-bar")) << "the reply is used up by the sticker";
  EXPECT_FALSE(s()->desktop.notice.peek().has_value());
}

TEST_F(StickerSendTest, EachRefusalIsToldInItsOwnSentence) {
  struct Case {
    unsigned status;
    std::string sentence;
    std::string logged;  // the detail, which the window leaves out
  };
  const Case cases[] = {
      {400, "That sticker isn't available anymore.", "That sticker isn't available anymore."},
      {403, "You don't have permission to send messages here.", "You don't have permission"},
      {500, "Couldn't send the sticker: the server ran into a problem. Try again later.",
       "sending failed: 500 Internal Server Error"},
  };
  const CapturedLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    s()->desktop.notice.set(std::nullopt);
    // The server's own error text is never what the pane shows.
    server_.route("POST", "/api/v1/channels/c1/messages", Reply::text("409 sticker_gone", c.status));
    pick("Wave");
    ASSERT_TRUE(until([&] { return s()->desktop.notice.peek().has_value(); }));
    EXPECT_EQ(*s()->desktop.notice.peek(), c.sentence);
    EXPECT_TRUE(log.holds(c.logged)) << log.text();
  }
}

}  // namespace
}  // namespace kestrune::testing
