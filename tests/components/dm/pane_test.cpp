// The conversation pane: its header, banners, message list and composer
// states, the message rows, and the small pure pieces (safety code, times,
// grouping, reaction chips).

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "components/common/time_format.hpp"
#include "components/dm/conversation_row.hpp"
#include "components/dm/emoji_suggestions.hpp"
#include "components/dm/pane_tasks.hpp"
#include "hub_fixture.hpp"
#include "models/dm_local.hpp"
#include "state/dm_file.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::testing {
namespace {

using components::dm::continues_group;
using components::dm::format_ts;
using components::dm::safety_code;

// The two keys are put in a fixed order before the code is derived, so it doesn't matter which
// side is "mine". The literal pins the derivation as well: two devices that derived it differently
// would show different codes for the same pair of keys.
TEST(DmSafetyCode, IsTheSameOnBothSidesAndMatchesTheKnownCode) {
  EXPECT_EQ(safety_code("abc", "abd"), "71436 93055 41393 60512 40319 28947");
  EXPECT_EQ(safety_code("abd", "abc"), "71436 93055 41393 60512 40319 28947");
  EXPECT_EQ(safety_code("ab", "abc"), safety_code("abc", "ab")) << "a prefix sorts first";
  EXPECT_EQ(safety_code("abc", "abd").size(), 35u) << "six groups of five digits and five blanks";
}

TEST(DmTimes, FormatInTheLocalZone) {
  // tzset() makes the C library take up the changed TZ. The zone belongs to the whole process, not
  // to this test alone.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    std::int64_t ms;
    bool h24;
    bool date;
    const char* want;
  };
  // Midnight reads as 12 on the 12-hour clock. 1700000000000 ms is 22:13:20 UTC on 14 November
  // 2023, with the seconds dropped. -1 ms lies in the last minute of 1969, so the division must
  // round down; rounding towards zero would give 00:00. The last value is some 31 million years
  // ahead and gives empty text instead of a date.
  for (const Case& c :
       {Case{0, true, false, "00:00"}, Case{0, false, true, "01/01/1970 12:00 AM"},
        Case{1700000000000, false, false, "10:13 PM"}, Case{1700000000000, true, true, "11/14/2023 22:13"},
        Case{-1, true, false, "23:59"}, Case{1'000'000'000'000'000'000, true, true, ""}})
    EXPECT_EQ(format_ts(c.ms, c.h24, c.date), c.want) << c.ms;
}

// The C library's "%p" follows the user's locale (the window's toolkit sets it
// from the environment); the rows write the channels' fixed AM and PM whatever
// it says. A locale of the test's own, made by the C library's localedef,
// says otherwise.
TEST(DmTimes, TwelveHourTimesReadAsTheChannelsDoWhateverTheLocale) {
  TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // localedef reads the file.
  std::ofstream(dir / "source")
      << "LC_TIME\n"
         "abday \"Su\";\"Mo\";\"Tu\";\"We\";\"Th\";\"Fr\";\"Sa\"\n"
         "day \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
         "abmon \"Ja\";\"Fe\";\"Ma\";\"Ap\";\"My\";\"Jn\";\"Jl\";\"Au\";\"Se\";\"Oc\";\"No\";\"De\"\n"
         "mon "
         "\"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";\"Oct\";\"Nov\";\"Dec\"\n"
         "d_t_fmt \"%d.%m.%Y %H:%M\"\nd_fmt \"%d.%m.%Y\"\nt_fmt \"%H:%M\"\n"
         "am_pm \"OO\";\"OS\"\nt_fmt_ampm \"%p %I:%M\"\n"
         "END LC_TIME\n";
  // It warns of the categories the source leaves out and writes them anyway.
  const std::string make = "localedef -c -i '" + (dir / "source").string() + "' '" +
                           (dir / "xx_XX").string() + "' >/dev/null 2>&1";
  (void)std::system(make.c_str());
  // The C library looks for locales under LOCPATH when setlocale is called, so this has to be set
  // first. The result of localedef is ignored above, and the assertion on setlocale is what tells
  // whether a locale was made.
  ScopedEnv locales("LOCPATH", dir.path().string());
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_NE(std::setlocale(LC_TIME, "xx_XX"), nullptr) << "localedef made no locale";
  // Checks the set-up itself: with this locale 22:00 must read "OS". If the C locale were still in
  // force, the expectations below would hold even for code that used "%p".
  std::tm evening{};
  evening.tm_hour = 22;
  char meridiem[8] = {};
  std::strftime(meridiem, sizeof meridiem, "%p", &evening);
  EXPECT_STREQ(meridiem, "OS") << "the locale is not in force";
  EXPECT_EQ(format_ts(1700000000000, false, false), "10:13 PM");
  EXPECT_EQ(format_ts(1700000000000, false, true), "11/14/2023 10:13 PM");
  EXPECT_EQ(components::dm::format_date(1700000000000), "11/14/2023");
  // 2023-11-14 22:13:20 UTC, in the channels' stamp form.
  EXPECT_EQ(format_ts(1700000000000, false, false),
            components::common::format_time("2023-11-14 22:13:20", false));
  // The locale is process-wide, so tests that run later in this process would otherwise get this
  // one's words.
  std::setlocale(LC_TIME, "C");
}

// With the keyring 'M' and a link to "a" in place from the start, a test has a usable route as
// soon as it opens a peer there. Tests about a lost route or a missing keyring take these away
// again.
class DmPaneTest : public DmScreen {
 protected:
  DmPaneTest() {
    keys("M");
    link_up("a");
  }
  // `complete` marks the conversation's history as loaded to its beginning. The mark is only ever
  // added here: a later call without it does not take it back.
  void held(std::vector<state::DmMsg> list, bool complete = false) {
    load_history(public_of('P'), std::move(list));
    if (complete) s->dm.history_loaded.update([&](auto& h) { h.insert(public_of('P')); });
  }
};

TEST_F(DmPaneTest, GroupsByAuthorRouteAndFiveMinutes) {
  // Message 2 comes exactly 300000 ms after 1 and still joins its group; 3 comes 300001 ms after 2
  // and starts a new one. 4 is stamped earlier than 3, and a step back in time does not split a
  // group. 5 changes the author, and 6 keeps the author but goes by another server, so both start
  // anew.
  const std::vector<state::DmMsg> list{msg("1", 1000, false),   msg("2", 301000, false),
                                       msg("3", 601001, false), msg("4", 500000, false),
                                       msg("5", 500001, true),  msg("6", 500002, true, "x", "b", "p2")};
  struct Case {
    std::size_t index;
    bool continues;
  };
  for (const Case& c :
       {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true}, Case{4, false}, Case{5, false}})
    EXPECT_EQ(continues_group(list, c.index), c.continues) << c.index;
}

TEST_F(DmPaneTest, MessageListStatesAndOrder) {
  auto c = open_peer();
  mount_pane(c);
  EXPECT_EQ(text_of("dm-messages"), "Loading…") << "no list yet";

  // An empty list is not the same as no list: the loading text goes away, but nothing claims yet
  // that the conversation starts here.
  held({});
  settle();
  EXPECT_FALSE(shows("dm-load-older"));
  EXPECT_FALSE(shows("scroll-top-hint")) << "an empty list that is not complete shows nothing";

  // The list is held oldest first and drawn in reverse, so tests that pick rows by index count
  // from the newest.
  held({msg("1", 1000, false, "first"), msg("2", 2000, true, "second")});
  settle();
  EXPECT_EQ(texts_of("message-content"), (std::vector<std::string>{"second", "first"}))
      << "newest first in the document";
  EXPECT_EQ(text_of("dm-load-older"), "Load older messages");

  held({msg("1", 1000, false, "first")}, true);
  settle();
  EXPECT_FALSE(shows("dm-load-older"));
  EXPECT_EQ(text_of("scroll-top-hint"),
            "This is the beginning of your conversation with \u2068name-p\u2069.");
}

TEST_F(DmPaneTest, ListClassAndStyleFollowThePreferences) {
  auto c = open_peer();
  s->prefs.compact_chat.set(true);
  s->prefs.chat_scale.set(1.25f);
  s->prefs.group_spacing.set(8);
  mount_pane(c);
  // The node is kept and read again after the preferences change, so the class and style have to
  // be updated on the same element. The scales also check the number format: 1.25 keeps its digits
  // and 1.0 is written as "1".
  auto list = dom_.get(ui::by_id("dm-messages"));
  EXPECT_EQ(cls_of(list), "chat-messages dm-messages compact");
  EXPECT_EQ(dom_.attr(list, "style"), "--chat-scale: 1.25; --group-spacing: 8px;");
  s->prefs.chat_scale.set(1.0f);
  s->prefs.compact_chat.set(false);
  settle();
  EXPECT_EQ(cls_of(list), "chat-messages dm-messages");
  EXPECT_EQ(dom_.attr(list, "style"), "--chat-scale: 1; --group-spacing: 8px;");
}

TEST_F(DmPaneTest, RouteChooserOnlyWithTwoUsableRoutesAndTheChoiceIsSaved) {
  // The fixture links only "a". The chooser needs a second route that can be used, not just a
  // second shared server.
  link_up("b");
  s->dm.server_labels.set({{"a", "Alpha"}});
  auto c = open_peer({{"a", "p"}, {"b", "p2"}});
  held({});
  mount_pane(c);
  EXPECT_EQ(text_of("dm-header-servers"), "Alpha · b") << "a server without a label shows its address";
  auto select = dom_.get(ui::by_class("dm-route-select"));
  auto options = dom_.find_all(ui::by_tag("option"), select);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(dom_.text(options[0]), "Alpha");

  // The option's value is the server's address, while its text is the label. The choice is stored
  // under the conversation's key.
  ui::EventData d;
  d.value = "b";
  dom_.fire(select, ui::EventKind::change, d);
  EXPECT_EQ(s->dm.local.peek().send_via.at(c.key), "b");
  EXPECT_EQ(state::load_dm_local().send_via.at(c.key), "b") << "written at once";
  EXPECT_EQ(dom_.attr(dom_.find_all(ui::by_tag("option"))[1], "selected"), "");

  // The saved choice still names "b", but a route that is down does not count as usable, so only
  // "a" is left to send by.
  s->dm.link_status.update([](auto& m) { m["b"] = state::LinkStatus::Disconnected; });
  settle();
  EXPECT_FALSE(shows("dm-route-select")) << "one usable route: no chooser";
}

TEST_F(DmPaneTest, NoUsableRouteLocksTheComposer) {
  auto c = open_peer();
  // The button has to be on the page for its disabled state to be checked below.
  s->prefs.show_send_button.set(true);
  s->dm.link_status.update([](auto& m) { m["a"] = state::LinkStatus::Disconnected; });
  held({});
  mount_pane(c);
  EXPECT_EQ(texts_of("dm-send-error"),
            std::vector<std::string>{
                "Can't send right now — none of the servers you share with name-p are connected."});
  // The check is for the presence of the attribute, whatever its value, since that is what
  // disables an element in HTML.
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_id("dm-input")), "disabled"));
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_class("send-btn")), "disabled"));
}

TEST_F(DmPaneTest, SafetyCodeOnlyWithAKeyring) {
  auto c = open_peer();
  held({});
  mount_pane(c);
  dom_.click(dom_.get(ui::by_class("dm-e2ee-badge")));
  // The code is made from this device's public key and the peer's, which is why it needs a
  // keyring.
  EXPECT_EQ(text_of("dm-safety-code"), safety_code(public_of('M'), c.key));

  // The banner was opened while there was a keyring and stays open without one, showing no code.
  s->dm.keyring.set(std::nullopt);
  settle();
  EXPECT_FALSE(shows("dm-safety-code")) << "a code from the peer's key alone could never match theirs";
  EXPECT_TRUE(shows("dm-banner"));
  dom_.click(dom_.get(ui::by_class("dm-e2ee-badge")));
  EXPECT_FALSE(shows("dm-banner")) << "the badge toggles it off";
}

TEST_F(DmPaneTest, AChangedKeyWarnsUntilDismissedAndHoldsBackSending) {
  place("a", {dm_peer("p", 'P')});
  // A pin is stored under "address|user id" and holds the key that user was first seen with. The
  // pin says 'Q' while the peer now has 'P', and that difference is what raises the warning.
  s->dm.local.update([&](auto& l) {
    l.open.push_back({"a", "p"});
    l.pins["a|p"] = public_of('Q');  // first seen with another key
  });
  auto c = ui::untrack([&] { return dm::conversation(s, public_of('P')); }).value();
  held({});
  mount_pane(c);
  ASSERT_TRUE(shows("warning"));
  EXPECT_NE(text_of("warning").find("name-p's encryption key changed."), std::string::npos);

  // The send task takes the text from the page through a script, so the answer must be registered
  // before Enter is pressed.
  composer_holds("hello");
  dom_.key_down(dom_.get(ui::by_id("dm-input")), "Enter");
  settle();
  EXPECT_EQ(texts_of("dm-send-error").front(),
            "\u2068name-p\u2069's encryption key changed — check the warning above, then send again");

  dom_.click(*button_with("Show safety code"));
  EXPECT_TRUE(shows("dm-safety-code"));
  dom_.click(*button_with("Dismiss"));
  EXPECT_FALSE(shows("warning"));
  // Dismissing replaces the pin with the peer's present key. The warning comes from comparing the
  // two, so it has nothing left to report until the key changes again.
  EXPECT_EQ(s->dm.local.peek().pins.at("a|p"), public_of('P'));
}

TEST_F(DmPaneTest, RowsShowAuthorsChipsAndTheUndecryptableLine) {
  s->dm.server_labels.set({{"a", "Alpha"}});
  place("a", {dm_peer("p", 'P'), dm_peer("me", 'M')});
  s->dm.local.update([&](auto& l) { l.open.push_back({"a", "p"}); });
  auto c = ui::untrack([&] { return dm::conversation(s, public_of('P')); }).value();
  // Both sides reacted with the first emoji and only this user with the second. The first chip
  // therefore counts 2 and is marked as mine, while a count of one is shown without a number.
  auto both = msg("1", 1000, false, "hello");
  both.peer_reactions = {"👍"};
  both.my_reactions = {"👍", "🎉"};
  held({both, msg("2", 2000, true, "mine"), msg("3", 3000, false, std::nullopt)});
  mount_pane(c);

  // Newest first: message 3 from the peer, 2 from this user, 1 from the peer. The author changes
  // at each message, so no row is folded into a group and all three show a name. This user's own
  // name comes from the "me" peer placed on the server.
  EXPECT_EQ(texts_of("message-author"), (std::vector<std::string>{"name-p", "name-me", "name-p"}));
  EXPECT_EQ(text_of("dm-undecryptable"),
            "Can't decrypt this message — it was sent to an encryption key this device doesn't have.");
  auto chips = dom_.find_all(ui::by_class("reaction-chip"));
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(cls_of(chips[0]), "reaction-chip mine");
  EXPECT_EQ(dom_.text(chips[0]), "👍2");
  EXPECT_EQ(dom_.text(chips[1]), "🎉");
  EXPECT_FALSE(shows("dm-via-tag")) << "one shared server: no via tag";

  dom_.fire(chips[0], ui::EventKind::mouseenter, ui::EventData{.client_x = 10, .client_y = 20});
  EXPECT_EQ(text_of("reaction-tooltip"), "You and \u2068name-p\u2069 reacted with 👍");
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("reaction-tooltip")), "style"), "left: 10px; top: 20px;");
  dom_.fire(chips[0], ui::EventKind::mouseleave);
  EXPECT_FALSE(shows("reaction-tooltip"));

  // Without a route the existing reactions stay readable, but they can't be toggled and the button
  // to add one is gone.
  s->dm.link_status.update([](auto& m) { m["a"] = state::LinkStatus::Disconnected; });
  settle();
  EXPECT_TRUE(dom_.attr(dom_.find_all(ui::by_class("reaction-chip"))[0], "disabled")) << "no usable route";
  EXPECT_FALSE(shows("reaction-add-btn"));
}

TEST_F(DmPaneTest, ContextMenuOnlyOnOwnReadableMessages) {
  auto c = open_peer();
  held({msg("1", 1000, false, "theirs"), msg("2", 900000, true, "mine"),
        msg("3", 2000000, true, std::nullopt)});
  mount_pane(c);
  auto rows = dom_.find_all(ui::by_class("message"));
  ASSERT_EQ(rows.size(), 3u);  // newest first: undecryptable own, own, theirs
  // The default is left alone on these rows, so the app opens no menu of its own for a peer's
  // message or for one that can't be read.
  EXPECT_FALSE(dom_.fire(rows[2], ui::EventKind::contextmenu).default_prevented);
  EXPECT_FALSE(dom_.fire(rows[0], ui::EventKind::contextmenu).default_prevented);
  EXPECT_FALSE(shows("context-menu"));

  EXPECT_TRUE(dom_.fire(rows[1], ui::EventKind::contextmenu, ui::EventData{.client_x = 5, .client_y = 6})
                  .default_prevented);
  EXPECT_EQ(texts_of("context-item"), (std::vector<std::string>{"Edit Message", "Delete Message"}));
  dom_.click(*button_with("Edit Message"));
  EXPECT_FALSE(shows("context-menu"));
  EXPECT_TRUE(dom_.find(ui::by_id("dm-edit-input")));
  EXPECT_EQ(text_of("edit-hint"), "Enter to save · Esc to cancel");
  // Escape leaves the editor without saving, and the input is taken off the page.
  dom_.key_down(dom_.get(ui::by_id("dm-edit-input")), "Escape");
  EXPECT_FALSE(dom_.find(ui::by_id("dm-edit-input")));
}

TEST_F(DmPaneTest, RemoteImagesLoadOnlyOnClick) {
  auto c = open_peer();
  held({msg("1", 1000, false, "look https://pics.example/cat.png")});
  mount_pane(c);
  // Loading the image would tell a host the peer picked that the message was read, and from which
  // network address. The link is therefore drawn as a placeholder that names the file until it is
  // clicked.
  EXPECT_TRUE(dom_.find_all(ui::by_attr("src", "https://pics.example/cat.png")).empty())
      << "nothing is fetched before the user asks";
  auto deferred = dom_.get(ui::by_class("attachment-deferred"));
  EXPECT_NE(dom_.text(deferred).find("cat.png"), std::string::npos);
  dom_.click(deferred);
  EXPECT_FALSE(dom_.find_all(ui::by_attr("src", "https://pics.example/cat.png")).empty());
  EXPECT_TRUE(
      dom_.fire(dom_.get(ui::by_class("attachment-image")), ui::EventKind::contextmenu).default_prevented)
      << "the image menu works on the peer's message too";
  EXPECT_EQ(texts_of("context-item"), (std::vector<std::string>{"Open Image", "Save Image"}));
}

TEST_F(DmPaneTest, ReadMarkWaitsForTheFocus) {
  auto c = open_peer();
  held({});
  s->dm.unread.set({{"a", "p"}});
  // The focus is taken away before the pane is mounted, because showing the conversation in a
  // focused window would clear the mark.
  s->desktop.window_focused.set(false);
  mount_pane(c);
  EXPECT_TRUE(s->dm.unread.peek().contains({"a", "p"})) << "not while the window is in the background";
  // Nothing is mounted again: regaining the focus alone is enough to mark the open conversation as
  // read.
  s->desktop.window_focused.set(true);
  settle();
  EXPECT_TRUE(s->dm.unread.peek().empty());
}

TEST_F(DmPaneTest, AHistoryNoServerAnsweredOffersToTryAgain) {
  // The link counts as connected in the state, so the pane does ask for the history, and the
  // request itself fails. No held() call is made, which leaves the loading to the pane.
  auto c = open_peer();  // server "a" cannot be reached
  mount_pane(c);
  // The request runs in the background, so the UI loop is driven until the retry control appears,
  // for at most 20 seconds.
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        settle();
        return shows("dm-load-older");
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(text_of("scroll-top-hint"), "Couldn't load this conversation.");
  // A failed load leaves neither a list nor a loaded mark. An empty list would pass for a
  // conversation without messages, and the mark would say that its beginning had been reached.
  EXPECT_FALSE(s->dm.messages.peek().contains(c.key));
  EXPECT_FALSE(s->dm.history_loaded.peek().contains(c.key));
  dom_.click(*button_with("Try again"));
  // The pane is back in its loading state straight after the click, before the new attempt has an
  // outcome.
  EXPECT_EQ(text_of("dm-messages"), "Loading…");
}

}  // namespace
}  // namespace kestrune::testing
