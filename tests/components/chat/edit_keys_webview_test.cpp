// The composer and the inline edit box in the real window, driven by real key
// presses (XTest): typed text shows as typed, is reported once a key at most,
// and Enter sends it; Up in the
// empty composer right after opens that message's edit box, where typing and
// Backspace change the text, and Enter saves what the box shows.
#include <unistd.h>

#include "support/seeded_app.hpp"
#include "support/x_keyboard.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

const auto kAnswersTrue = [](const ui::Json& v) { return v.is_boolean() && v.get<bool>(); };
auto answers(std::string want) {
  return
      [want = std::move(want)](const ui::Json& v) { return v.is_string() && v.get<std::string>() == want; };
}

// The stored message of `author` with this text, in any channel.
std::optional<models::Message> stored(const test_server::TestServer& server, const std::string& author,
                                      const std::string& text) {
  for (const auto& [channel, list] : server.world().messages)
    for (const auto& m : list)
      if (m.author_id == author && m.content == text) return m;
  return std::nullopt;
}

constexpr const char* kEditBox =
    "const e = document.getElementById('chat-edit-input');"
    "return e && document.activeElement === e ? e.value : null;";

TEST_F(SeededAppTest, RealKeysTypeAMessageSendItAndEditIt) {
  // A short text channel, opened from its row.
  const auto world = server().world();
  std::string channel;
  for (const auto& c : world.channels)
    if (c.kind == "text" && c.id != world.long_channel_id && world.messages.contains(c.id) &&
        world.messages.at(c.id).size() < 100 && channel.empty())
      channel = c.name;
  ASSERT_FALSE(channel.empty());
  ASSERT_TRUE(
      page_until("[...document.querySelectorAll('.channel-btn.channel-text')].find(b => "
                 "b.querySelector('.channel-name')?.textContent === " +
                     ui::js_literal(channel) +
                     ")?.click();"
                     " return document.querySelector('.chat-header-name')?.textContent === " +
                     ui::js_literal("#" + channel) +
                     " && !!document.querySelector('.message-content') &&"
                     " !!document.querySelector('#chat-input[data-attached]');",
                 kAnswersTrue));
  auto window = x11::wait_for_window("Kestrune", true, 20s, ::getpid());
  ASSERT_TRUE(window);
  x11::raise(*window);
  ASSERT_TRUE(x11::focus_window(window->id));
  ASSERT_TRUE(page("document.getElementById('chat-input').focus(); return true;"));

  // What the composer reports to the native side: at most once a key, the
  // whole text at the last.
  ASSERT_TRUE(
      page("const sink = kestruneChat.sink; window.reports = [];"
           " kestruneChat.sink = (m) => { window.reports.push(m.text); sink(m); }; return true;"));
  const std::string sent = "typed by keys";
  ASSERT_TRUE(x11::type_text(sent));
  auto shown = page_until("return kestruneChat.text();", answers(sent), 20s);
  ASSERT_EQ(shown, ui::Json(sent)) << "the composer shows what was typed";
  const auto reports = page_until(
      "const r = window.reports; return r[r.length - 1] === " + ui::js_literal(sent) + " ? r : null;",
      [](const ui::Json& v) { return v.is_array(); }, 20s);
  ASSERT_TRUE(reports && reports->is_array()) << (reports ? reports->dump() : "no answer");
  EXPECT_LE(reports->size(), sent.size()) << reports->dump();
  ASSERT_TRUE(x11::press_key("Return"));
  ASSERT_TRUE(
      page_until("return kestruneChat.text() === '' && [...document.querySelectorAll('.message-content')]"
                 ".some(e => e.textContent === " +
                     ui::js_literal(sent) + ");",
                 kAnswersTrue, 30s));
  const std::string me = server().user_id("tester");
  const auto message = stored(server(), me, sent);
  ASSERT_TRUE(message);

  // Up right after sending opens the box with the message's text, focused.
  ASSERT_TRUE(x11::press_key("Up"));
  ASSERT_EQ(page_until(kEditBox, answers(sent), 20s), ui::Json(sent));

  // Backspace and typing change what the box shows.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(x11::press_key("BackSpace"));
  ASSERT_TRUE(x11::type_text("hand"));
  const std::string edited = "typed by hand";
  ASSERT_EQ(page_until(kEditBox, answers(edited), 20s), ui::Json(edited));

  // Enter saves what the box shows: the row shows the new text once the
  // server has told of the edit, and the server stores it.
  ASSERT_TRUE(x11::press_key("Return"));
  EXPECT_TRUE(
      page_until("return !document.getElementById('chat-edit-input') && "
                 "document.getElementById('msg-' + " +
                     ui::js_literal(message->id) +
                     ")?.querySelector('.message-content')?.textContent === " + ui::js_literal(edited) + ";",
                 kAnswersTrue, 30s));
  const auto saved = stored(server(), me, edited);
  ASSERT_TRUE(saved) << "the server still holds the old text";
  EXPECT_EQ(saved->id, message->id);
  EXPECT_TRUE(saved->edited_at.has_value());
}

}  // namespace
}  // namespace kestrune::testing
