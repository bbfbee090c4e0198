// The voice status card: its three faces, the place line on the open and on
// another server, the connection grade of its dot, the buttons that follow
// the own share, its panels' flags (kept across calls), leaving, giving up a
// rejoin, and the share picker it opens and closes.

#include <filesystem>

#include "card_fixture.hpp"
#include "components/voice/voice_status_card.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/share_sources.hpp"
#include "state/voice_resume.hpp"
#include "support/played_sounds.hpp"

namespace kestrune::testing {
namespace {

using components::voice::call_grade;
using components::voice::Grade;
using ui::by_attr;
using ui::by_class;
using ui::by_tag;
using ui::by_text;

// Mounts the voice card on the shared state `s` and steers it in two ways: by writing signals, and
// by clicking in `dom_`. A signal written directly needs a `settle()` before the DOM is read,
// which `share()` does itself. The call, the pending rejoin and the own share's producer decide
// which face and buttons appear, while panel flags live on beside them. Classes are compared as
// whole strings, so an extra class fails as surely as a missing one. The grade table mounts
// nothing and calls `call_grade` directly.
class CardTest : public CardFixture {
 protected:
  // The tests mount before they join, so the card has to appear by reacting to the signals, not by
  // being built with a call in place.
  void show() { mount(ui::component(components::voice::VoiceStatusCard, s)); }
  // The card button whose label (or title) is `label`.
  [[nodiscard]] ui::NodeId card_button(const std::string& label) const {
    // The title is tried first, which finds icon-only buttons. Otherwise the label's span leads to
    // its parent, so the span must be a direct child of the button.
    if (auto titled = dom_.find(by_tag("button") && by_attr("title", label))) return *titled;
    return dom_.parent(dom_.get(by_tag("span") && by_text(label)));
  }
  // Labels come in document order. A button without text is written as its title in brackets, so
  // `[Stream title]` cannot pass for a visible label.
  [[nodiscard]] std::vector<std::string> button_labels() const {
    std::vector<std::string> out;
    for (auto b : dom_.find_all(by_class("voice-card-btn")))
      out.push_back(dom_.text(b).empty() ? "[" + dom_.attr(b, "title").value_or("") + "]" : dom_.text(b));
    return out;
  }
  // The producer makes the share count as running and the party flag only picks its wording. Both
  // are written before the one `settle()`, so the card is read with the pair complete.
  void share(bool party) {
    s->streams.own_share_party.set(party);
    s->streams.own_share_producer.set("own-p");
    settle();
  }
};

TEST_F(CardTest, FacesFollowTheCallAndThePendingRejoin) {
  show();
  EXPECT_FALSE(shows("voice-status-card")) << "no call and no rejoin: " << dom_.html();

  ::kestrune::state::voice_resume::VoiceResume pending;
  pending.address = "srv";
  pending.channel_id = "v";
  pending.channel_name = "Lounge";
  pending.server_name = "Home";
  ::kestrune::state::voice_resume::save(pending);
  // Flushing first keeps the file check independent of when `save()` writes.
  ASSERT_TRUE(::kestrune::state::voice_resume::flush());
  ASSERT_TRUE(std::filesystem::exists(dir_ / "voice_resume.json"));
  // This signal alone brings up the card. The file saved above is there so that the "Don't rejoin"
  // click has something to delete; further down the card comes up without one.
  s->voice.voice_resume.set(pending);
  settle();
  ASSERT_TRUE(shows("voice-status-card"));
  EXPECT_EQ(attr_of("voice-status-dot", "class"), "voice-status-dot poor reconnecting");
  EXPECT_EQ(attr_of("voice-status-name", "title"), "Lounge / Home");
  EXPECT_EQ(text_of("voice-status-server"), "Reconnecting…");
  EXPECT_FALSE(shows("voice-card-buttons")) << "no panels while reconnecting";
  EXPECT_FALSE(shows("voice-status-line")) << "no place-line click";
  EXPECT_EQ(dom_.find_all(by_tag("button")).size(), 1u);

  // Without a stored server name the line shows the channel alone.
  pending.server_name = "";
  s->voice.voice_resume.set(pending);
  settle();
  // The title always joins both names, so an empty server still leaves "Lounge / ", while the
  // visible line drops the separator together with the name.
  EXPECT_EQ(attr_of("voice-status-name", "title"), "Lounge / ");
  EXPECT_FALSE(shows("voice-status-sep"));
  EXPECT_FALSE(shows("voice-status-server-inline"));

  dom_.click(card_button("Don't rejoin"));
  EXPECT_FALSE(s->voice.voice_resume.peek());
  EXPECT_TRUE(::kestrune::state::voice_resume::flush());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "voice_resume.json"));
  EXPECT_FALSE(shows("voice-status-card"));

  // A record whose file is already gone is dropped all the same.
  s->voice.voice_resume.set(pending);
  settle();
  dom_.click(card_button("Don't rejoin"));
  EXPECT_FALSE(shows("voice-status-card"));

  // A call wins over a pending rejoin.
  s->voice.voice_resume.set(pending);
  join();
  // The buttons belong to the connected face and `voice-status-server` to the reconnecting one, so
  // these two checks tell the faces apart.
  EXPECT_TRUE(shows("voice-card-buttons"));
  EXPECT_FALSE(shows("voice-status-server")) << "the connected face says nothing of reconnecting";
}

// The call and the open server are both `srv`, so the names come from `chat.channels` and
// `server.server_name`. Emptying those two at the end changes the line, which shows that they are
// its source.
TEST_F(CardTest, PlaceLineOnTheOpenServerUsesItsListsAndItsNameOpensTheDetails) {
  show();
  join();
  EXPECT_EQ(text_of("voice-status-channel"), "Lounge");
  EXPECT_EQ(text_of("voice-status-sep"), "/");
  EXPECT_EQ(attr_of("voice-status-server-inline", "class"), "voice-status-server-inline");
  EXPECT_EQ(attr_of("voice-status-line", "title"), "Measuring ping… — click for connection details");
  EXPECT_EQ(attr_of("voice-status-server-inline", "title"), "Measuring ping… — click for connection details");

  // The server's name is part of the line: a click there toggles the details too.
  dom_.click(dom_.get(by_class("voice-status-server-inline")));
  EXPECT_TRUE(shows("voice-conn-popover"));
  EXPECT_EQ(s->server.active_server.peek(), "srv");
  // The first click opened the details through the server's name and this one closes them through
  // the channel's, so both parts work the same flag.
  dom_.click(dom_.get(by_class("voice-status-channel")));
  EXPECT_FALSE(shows("voice-conn-popover"));

  // A channel the list lacks is "Voice"; an empty server name leaves the channel alone.
  s->chat.channels.set({});
  s->server.server_name.set("");
  settle();
  EXPECT_EQ(text_of("voice-status-channel"), "Voice");
  EXPECT_FALSE(shows("voice-status-sep"));
  EXPECT_FALSE(shows("voice-status-server-inline"));
}

// With the call on `far` and `srv` open, the open server's lists cannot name the call's place, so
// the line uses the names stored with the call. The `link` class appears only in this state.
TEST_F(CardTest, OnAnotherServerItsNameOpensThatServerAndLeavesTheDetailsAlone) {
  show();
  join("x", "far");
  EXPECT_EQ(text_of("voice-status-channel"), "Stored room");
  EXPECT_EQ(text_of("voice-status-server-inline"), "Stored server");
  EXPECT_EQ(attr_of("voice-status-server-inline", "class"), "voice-status-server-inline link");
  EXPECT_EQ(attr_of("voice-status-server-inline", "title"), "Go to this server");

  // The name sits inside the place line, which has a click of its own. If this click went on to
  // the line, it would switch the server and open the details at once.
  dom_.click(dom_.get(by_class("voice-status-server-inline")));
  EXPECT_EQ(s->server.active_server.peek(), "far");
  EXPECT_FALSE(shows("voice-conn-popover")) << "the click stopped at the server's name";

  // Now on the call's server the line reads from its lists; the channel name still toggles.
  settle();
  EXPECT_EQ(attr_of("voice-status-server-inline", "class"), "voice-status-server-inline");
  dom_.click(dom_.get(by_class("voice-status-channel")));
  EXPECT_TRUE(shows("voice-conn-popover"));

  // An empty stored channel name stays empty.
  s->server.active_server.set("srv");
  // Going back to `srv` makes the stored name count again. Unlike a channel missing from the list,
  // which reads "Voice", a stored name is shown as it is, even when empty.
  s->voice.voice_channel_name.set("");
  settle();
  EXPECT_EQ(text_of("voice-status-channel"), "");
}

// Losses are fractions, so 0.01 is 1 %. A value on a limit already takes the worse grade: 100 ms
// or 0.01 is fair, 200 ms or 0.05 is poor. An absent measure counts as good, and the worst of the
// three decides: 150 ms with a loss of 0.005 is fair because of the ping alone.
TEST(CardGrade, WorstOfPingAndBothLossesInTheTableOfThresholds) {
  const std::optional<float> none;
  struct Case {
    std::optional<std::uint32_t> ping;
    std::optional<float> send, recv;
    Grade want;
  } cases[] = {
      {std::nullopt, none, none, Grade::good}, {99, none, none, Grade::good},
      {100, none, none, Grade::fair},          {199, none, none, Grade::fair},
      {200, none, none, Grade::poor},          {10, 0.0099f, none, Grade::good},
      {10, 0.01f, none, Grade::fair},          {10, none, 0.01f, Grade::fair},
      {10, 0.049f, none, Grade::fair},         {10, 0.05f, none, Grade::poor},
      {10, 0.0f, 0.05f, Grade::poor},          {10, 0.02f, 0.001f, Grade::fair},
      {150, 0.005f, none, Grade::fair},        {10, 0.05f, 0.0f, Grade::poor},
      {250, 0.0f, 0.0f, Grade::poor},          {std::nullopt, 0.2f, none, Grade::poor},
  };
  // In a failure message, 0 ms also stands for an absent ping and -1 for an absent loss.
  for (const auto& c : cases)
    EXPECT_EQ(call_grade(c.ping, c.send, c.recv), c.want)
        << c.ping.value_or(0) << " ms, " << c.send.value_or(-1) << " / " << c.recv.value_or(-1);
}

TEST_F(CardTest, DotAndTooltipFollowTheNewestPingAndTheLoss) {
  show();
  join();
  EXPECT_EQ(attr_of("voice-status-dot", "class"), "voice-status-dot good");
  // Only the last sample counts: 250 alone would be poor, but the 99 after it keeps the dot good.
  ping("srv", {250, 99});
  EXPECT_EQ(attr_of("voice-status-line", "title"), "Ping: 99 ms — click for connection details");
  EXPECT_EQ(attr_of("voice-status-dot", "class"), "voice-status-dot good");
  ping("srv", {100});
  EXPECT_EQ(attr_of("voice-status-dot", "class"), "voice-status-dot fair");
  ping("srv", {200});
  EXPECT_EQ(attr_of("voice-status-dot", "class"), "voice-status-dot poor");
  ping("other", {20});  // another server's samples do not count
  EXPECT_EQ(attr_of("voice-status-dot", "class"), "voice-status-dot poor");

  // The ping goes back to a good value first, so the poor dot below can only come from the 5 %
  // receive loss.
  ping("srv", {20});
  ::kestrune::models::VoiceNetStats stats;
  stats.recv_loss = 0.05f;
  s->voice.voice_net_stats.set(stats);
  settle();
  EXPECT_EQ(attr_of("voice-status-dot", "class"), "voice-status-dot poor");
  s->voice.voice_net_stats.set(std::nullopt);
  settle();
  EXPECT_EQ(attr_of("voice-status-dot", "class"), "voice-status-dot good");
}

TEST_F(CardTest, ButtonsFollowTheOwnShareAndStopEndsIt) {
  show();
  join();
  EXPECT_EQ(button_labels(), (std::vector<std::string>{"Soundboard", "Go Live"}));
  EXPECT_FALSE(shows("share-live-line"));

  share(false);
  EXPECT_EQ(button_labels(), (std::vector<std::string>{"Soundboard", "Stop Stream", "[Stream title]"}));
  EXPECT_EQ(cls_of(card_button("Stop Stream")), "voice-card-btn stop");
  EXPECT_EQ(cls_of(card_button("Stream title")), "voice-card-btn icon-only");
  EXPECT_TRUE(shows("share-live-line")) << "the own share's line under the place line";
  // The producer stays the same here, so the label has to follow the party flag by itself.
  share(true);
  EXPECT_EQ(button_labels(), (std::vector<std::string>{"Soundboard", "End Party", "[Stream title]"}));

  dom_.click(card_button("End Party"));
  EXPECT_FALSE(s->streams.own_share_producer.peek());
  EXPECT_EQ(button_labels(), (std::vector<std::string>{"Soundboard", "Go Live"}));
  EXPECT_FALSE(shows("share-live-line"));
}

// A panel shows only while its flag is set and its ground exists: a share for the title form, a
// call for the details. Losing the ground hides the panel but must not reset the flag, or the
// panel would not return.
TEST_F(CardTest, PanelFlagsOpenCloseAndOutliveTheCall) {
  show();
  join();
  share(false);
  dom_.click(card_button("Stream title"));
  ASSERT_TRUE(shows("stream-title-form"));
  EXPECT_EQ(cls_of(card_button("Stream title")), "voice-card-btn icon-only active");
  // The form goes with the share and comes back with the next one.
  s->streams.own_share_producer.set(std::nullopt);
  settle();
  EXPECT_FALSE(shows("stream-title-form"));
  share(false);
  EXPECT_TRUE(shows("stream-title-form"));
  // Its backdrop closes it through the card's flag.
  dom_.click(dom_.get(by_class("context-backdrop")));
  EXPECT_FALSE(shows("stream-title-form"));
  EXPECT_EQ(cls_of(card_button("Stream title")), "voice-card-btn icon-only");

  dom_.click(card_button("Soundboard"));
  EXPECT_EQ(cls_of(card_button("Soundboard")), "voice-card-btn active");
  dom_.click(dom_.get(by_class("voice-status-line")));
  ASSERT_TRUE(shows("voice-conn-popover"));
  EXPECT_EQ(text_of("voice-conn-sub"), "Lounge / Home") << "the card's channel text is handed on";

  // The call ends: nothing shows; the next call finds the panels as they were.
  s->voice.voice_channel.set(std::nullopt);
  s->voice.voice_server.set(std::nullopt);
  settle();
  EXPECT_FALSE(shows("voice-status-card"));
  join();
  EXPECT_TRUE(shows("voice-conn-popover"));
  EXPECT_EQ(cls_of(card_button("Soundboard")), "voice-card-btn active");

  dom_.click(dom_.get(by_class("context-backdrop")));
  EXPECT_FALSE(shows("voice-conn-popover"));
  dom_.click(card_button("Soundboard"));
  EXPECT_EQ(cls_of(card_button("Soundboard")), "voice-card-btn");
}

// The capture hooks are replaced before the click that opens the picker, so its lists come from
// these lambdas and not from the desktop running the test.
TEST_F(CardTest, GoLiveOpensThePickerAndItsCloseButtonClosesIt) {
  // Nothing to list: the picker offers the desktop's own dialog.
  engines().starters.capture = {
      .list_sources =
          [](screenshare::capture::SourceKind) { return std::vector<screenshare::capture::CaptureSource>{}; },
      .thumbnail = [](std::uint64_t,
                      screenshare::capture::SourceKind) { return std::optional<std::string>{}; },
      .list_apps = [] { return std::vector<screenshare::app_audio::AppAudioSource>{}; }};
  show();
  join();
  dom_.click(card_button("Go Live"));
  settle();
  EXPECT_EQ(cls_of(card_button("Go Live")), "voice-card-btn active");
  EXPECT_EQ(dom_.text(dom_.get(by_class("screenshare-panel-title"))), "Stream Settings");
  dom_.click(dom_.get(by_class("screenshare-close")));
  EXPECT_FALSE(shows("screenshare-panel"));
  // Closing has to clear the flag the button reads. If it only hid the panel, the next click would
  // turn the flag off and the picker would stay away.
  EXPECT_EQ(cls_of(card_button("Go Live")), "voice-card-btn");
  // It opens again on the next click.
  dom_.click(card_button("Go Live"));
  EXPECT_TRUE(shows("screenshare-panel"));
}

TEST_F(CardTest, EveryIconIsALineIconAtItsSize) {
  show();
  join();
  // Each icon becomes its name and width, with a complaint added when its path is empty or its
  // stroke is another colour. Comparing with bare names therefore checks order, size, shape and
  // colour together.
  const auto icons = [&] {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(by_tag("svg"))) {
      const auto d = dom_.attr(dom_.get(by_tag("path"), n), "d").value_or("");
      out.push_back(dom_.attr(n, "data-icon").value_or("?") + "@" + dom_.attr(n, "width").value_or("?") +
                    (d.empty() ? " draws nothing" : "") +
                    (dom_.attr(n, "stroke") == "currentColor" ? "" : " not in currentColor"));
    }
    return out;
  };
  EXPECT_EQ(icons(), (std::vector<std::string>{"phone-off@16", "music@16", "monitor-up@16"}));
  share(false);
  s->streams.share_stats.set(models::ShareStats{});
  settle();
  EXPECT_EQ(icons(),
            (std::vector<std::string>{"eye@12", "phone-off@16", "music@16", "monitor-stop@16", "pen@15"}));
}

TEST_F(CardTest, DisconnectLeavesTheCallAndTellsTheVoiceServer) {
  PlayedSounds played{s};
  show();
  join();
  (void)frames();
  // The discarded `frames()` call above takes away what joining sent, so the size check below
  // counts the click's traffic alone.
  dom_.click(card_button("Disconnect"));
  EXPECT_FALSE(s->voice.voice_channel.peek());
  EXPECT_FALSE(s->voice.voice_server.peek());
  EXPECT_FALSE(shows("voice-status-card"));
  const auto sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  // The frame names channel `v` although the signal is empty by now, so leaving must read the id
  // before clearing it.
  EXPECT_EQ(sent[0], (nlohmann::json{{"action", "leave_voice"}, {"channel_id", "v"}}));
  EXPECT_EQ(played.count(models::notify_sound::Sound::self_leave), 1);
}

}  // namespace
}  // namespace kestrune::testing
