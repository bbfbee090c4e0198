// Going live: the picker's choices as the share's settings (its sound and
// the name of what is shared), the share registered and started, and the
// share's events applied until it ends, also when a newer share took over.
#include <regex>

#include "base/log.hpp"
#include "components/screenshare/share_plan.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/own_share.hpp"
#include "picker_fixture.hpp"
#include "support/log_capture.hpp"

namespace kestrune::testing {
namespace {

using Kind = models::ScreenShareAudioChoice::Kind;
using Target = picker::AudioTarget;

// The source lists are the same for each caller, so cases differ only in kind, mode, selection and
// sound. Window 10 carries process 4242 and window 11 carries none, which is what separates a
// window whose own sound can be taken from one that falls back to the desktop's.
picker::PickerChoices choices(SourceKind kind, bool audio_only, std::optional<std::uint64_t> selected,
                              models::ScreenShareAudioChoice audio) {
  return {.kind = kind,
          .audio_only = audio_only,
          .selected_source = selected,
          .sources = {screen(1, "Screen 1"), window(10, "Editor", 4242), window(11, "Browser")},
          .app_sources = {app(100, "Player", "player")},
          .audio_choice = std::move(audio),
          .remember = false};
}

TEST(GoLivePlan, TheSoundAndTheNameOfWhatIsShared) {
  // An empty audio means the share carries no sound at all; an empty name means nothing in the
  // lists names what is shared.
  struct Case {
    const char* what;
    picker::PickerChoices choices;
    std::optional<picker::ShareAudio> audio;
    std::optional<std::string> name;
  };
  // The second member is the listed application's id: 100 once the key "player" is found among the
  // app sources, and 0 for any target that matches no listed application, as here.
  const picker::ShareAudio desktop{Target{Target::AllExceptSelf{}}, 0};
  // The audio-only rows show that a listen party needs sound: Kind::None and Kind::SharedApp both
  // turn into the desktop's, even with window 10 selected. Without audio-only, Kind::None stays
  // silent, and Kind::SharedApp needs a window with a known process.
  const Case cases[] = {
      {"a listen party with no sound chosen takes the desktop's",
       choices(SourceKind::Screen, true, 1, {Kind::None, {}}), desktop, "Desktop audio"},
      {"a listen party of an application not playing",
       choices(SourceKind::Screen, true, 1, {Kind::App, "gone"}),
       picker::ShareAudio{Target{Target::MatchKey{"gone"}}, 0}, "App audio"},
      {"a listen party of a playing application",
       choices(SourceKind::Window, true, 10, {Kind::App, "player"}),
       picker::ShareAudio{Target{Target::MatchKey{"player"}}, 100}, "Player"},
      {"a listen party with the shared app's sound",
       choices(SourceKind::Window, true, 10, {Kind::SharedApp, {}}), desktop, "Desktop audio"},
      {"a screen with the shared app's sound has no app",
       choices(SourceKind::Screen, false, 1, {Kind::SharedApp, {}}), desktop, "Screen 1"},
      {"a window of a known process", choices(SourceKind::Window, false, 10, {Kind::SharedApp, {}}),
       picker::ShareAudio{Target{Target::Process{4242}}, 0}, "Editor"},
      {"a window of an unknown process", choices(SourceKind::Window, false, 11, {Kind::SharedApp, {}}),
       desktop, "Browser"},
      {"no sound", choices(SourceKind::Screen, false, 1, {Kind::None, {}}), std::nullopt, "Screen 1"},
      {"the desktop's dialog chooses",
       choices(SourceKind::Screen, false, std::nullopt, {Kind::AllExceptSelf, {}}), desktop, std::nullopt},
      {"a selection no longer listed", choices(SourceKind::Screen, false, 99, {Kind::AllExceptSelf, {}}),
       desktop, std::nullopt},
  };
  for (const auto& c : cases) {
    // The plan comes first because the name depends on it. In a listen party the name describes
    // the sound: id 100 gives "Player", while the key "gone" with id 0 gives "App audio".
    // Otherwise the name is the selected source's label, and selection 99, which is in neither
    // list, gives none.
    const auto audio = picker::audio_plan(c.choices);
    EXPECT_EQ(audio, c.audio) << c.what;
    EXPECT_EQ(picker::source_name(c.choices, audio), c.name) << c.what;
  }
}

class GoLiveButton : public PickerFixture {
 protected:
  // Accepts a random (version 4) UUID in lower case: the third group starts with 4 and the fourth
  // with 8, 9, a or b. regex_match must cover the whole string, so extra characters around the id
  // fail too.
  void expect_session_id(const std::string& id) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
  }
};

TEST_F(GoLiveButton, StartsTheShareFromTheChoicesAndCloses) {
  // These values must be in place before the picker opens and Go Live is pressed: the token and
  // GPU should travel into the share's config, and the "old" figures are there to prove that a new
  // share clears them.
  s->prefs.screenshare_restore_token.set("token");
  s->prefs.screenshare_encoder_gpu.set("Arc");
  s->streams.share_stats.set(models::ShareStats{.device = "old"});
  open("voice-7");
  loaded();
  tap("Application");
  // Pressing the kind starts a new listing that answers later. Without this wait the click could
  // come before the windows are listed, and window 10, the first of them, would not yet be the
  // selection.
  ASSERT_TRUE(until([&] { return cards().size() == 2; }));
  // The title ends in a no-break space, so the trimming must know more than ASCII blanks to leave
  // just "Speedrun".
  dom_.input(dom_.get(ui::by_class("screenshare-title-input")), "  Speedrun \u00a0");
  dom_.click(go_button());

  ASSERT_EQ(started_->inputs.size(), 1u);
  const auto& in = started_->inputs[0];
  // The flag was recorded by the scripted starter at the moment it was called, with the inbox lock
  // held. Looking at the inboxes now would only show that the session is registered by the end.
  EXPECT_TRUE(started_->registered_first[0]) << "the inbox is registered before the thread starts";
  expect_session_id(in.session_id);
  EXPECT_EQ(in.channel_id, "voice-7");
  const send::ScreenShareConfig& c = in.config;
  EXPECT_EQ(c.source, 10u);
  EXPECT_TRUE(c.window);
  EXPECT_TRUE(c.remember) << "a stored token starts the box ticked";
  EXPECT_EQ(c.restore_token, "token");
  EXPECT_EQ(c.encoder_gpu, "Arc");
  EXPECT_EQ(c.title, "Speedrun");
  EXPECT_EQ(c.source_name, "Editor");
  // No sound was chosen in this test, so the preference's default applies, and for window 10 it
  // resolves to the process that owns the window.
  EXPECT_EQ(c.audio, (Target{Target::Process{4242}}));
  EXPECT_EQ(c.settings, s->prefs.screenshare_settings.peek());
  EXPECT_FALSE(c.audio_only);

  EXPECT_EQ(s->streams.own_share_producer.peek(), in.session_id);
  EXPECT_TRUE(engine_control::own_share(s).stop.has_value());
  EXPECT_TRUE(engine_control::own_share(s).task.has_value());
  EXPECT_EQ(s->streams.share_stats.peek(), std::nullopt);
  EXPECT_FALSE(s->streams.own_share_party.peek());
  EXPECT_EQ(*closed_, 1);

  // While it starts, the button takes no more presses.
  EXPECT_TRUE(dom_.attr(go_button(), "disabled"));
  // The click is made although the button is disabled: a second start would add a second entry to
  // the inputs.
  dom_.click(go_button());
  EXPECT_EQ(started_->inputs.size(), 1u);
}

TEST_F(GoLiveButton, AListenPartyOfTheDesktopsSound) {
  // The stored choice is no sound, which a listen party cannot use, so the config below must hold
  // the desktop's sound instead.
  s->prefs.screenshare_audio.set({Kind::None, {}});
  open();
  loaded();
  tap("Audio Only");
  dom_.input(dom_.get(ui::by_class("screenshare-title-input")), "   ");
  dom_.click(go_button());
  ASSERT_EQ(started_->inputs.size(), 1u);
  const auto& c = started_->inputs[0].config;
  EXPECT_TRUE(c.audio_only);
  EXPECT_TRUE(c.is_listen_party());
  EXPECT_EQ(c.audio, (Target{Target::AllExceptSelf{}}));
  EXPECT_EQ(c.source_name, "Desktop audio");
  EXPECT_EQ(c.title, std::nullopt) << "a title of spaces is no title";
  EXPECT_TRUE(s->streams.own_share_party.peek());
}

TEST_F(GoLiveButton, AThreadThatCannotStartLeavesNothingAndSaysSo) {
  LogCapture log;
  // The starter returns its error before it records anything, so the failed attempt leaves no
  // inputs. That is why the count after the retry is 1 and not 2.
  started_->fail = true;
  open();
  loaded();
  dom_.click(go_button());
  EXPECT_EQ(s->desktop.notice.peek(), "Could not start the stream: failed to spawn screenshare-send thread");
  EXPECT_EQ(log.count("screenshare: going live failed: failed to spawn screenshare-send thread"), 1u);
  // The inbox is registered before the thread is started, so a failed start has to take it out
  // again along with the producer id and the task.
  EXPECT_TRUE(engine_control::audio(s).media_sessions->inboxes.empty());
  EXPECT_EQ(s->streams.own_share_producer.peek(), std::nullopt);
  EXPECT_FALSE(engine_control::own_share(s).task.has_value());
  EXPECT_EQ(*closed_, 0) << "the picker stays, for another try";
  EXPECT_FALSE(dom_.attr(go_button(), "disabled"));
  started_->fail = false;
  dom_.click(go_button());
  EXPECT_EQ(started_->inputs.size(), 1u);
}

class ShareStart : public PickerFixture {
 protected:
  // Starts a share of the first screen, as Go Live does; its inputs, as the thread got them.
  send::SendInputs& go() {
    // Calls go_live directly, with no page mounted, so these tests depend on the share's own state
    // and not on the picker.
    EXPECT_TRUE(picker::go_live(s, choices(SourceKind::Screen, false, 1, {Kind::AllExceptSelf, {}}), "v"));
    // The reference points into a vector that grows with each start, so a later go() can leave it
    // dangling. Tests that start a second share copy the session id first and reach the older
    // inputs by index.
    return started_->inputs.back();
  }
  [[nodiscard]] bool registered(const std::string& id) const {
    std::lock_guard lock(engine_control::audio(s).media_sessions->mutex);
    return engine_control::audio(s).media_sessions->inboxes.contains(id);
  }
};

TEST_F(ShareStart, StatsAndTokensAreAppliedUntilTheShareEnds) {
  auto& in = go();
  const std::string id = in.session_id;
  EXPECT_TRUE(registered(id));
  const models::ShareStats stats{
      .device = "Arc", .path = "dma-buf", .width = 1920, .height = 1080, .fps = 29.5f};
  // Sending only queues the events; the share's task applies them while settle() runs, so the
  // state is read after it.
  in.events.send(send::send_event::Stats{stats});
  in.events.send(send::send_event::RestoreToken{"new-token"});
  settle();
  EXPECT_EQ(s->streams.share_stats.peek(), stats);
  EXPECT_EQ(s->prefs.screenshare_restore_token.peek(), "new-token");
  EXPECT_EQ(s->streams.own_share_producer.peek(), id);

  in.events.send(send::send_event::Ended{});
  settle();
  EXPECT_FALSE(registered(id));
  EXPECT_EQ(s->streams.own_share_producer.peek(), std::nullopt);
  EXPECT_FALSE(engine_control::own_share(s).stop.has_value());
  EXPECT_EQ(s->streams.share_stats.peek(), stats) << "the last figures stay";
  // The task object stays in place after the share ends and only reports that it has ended,
  // whereas the stop sender is cleared.
  EXPECT_TRUE(engine_control::own_share(s).task->ended());
}

// A share that fails says why, in the words its thread gave; one that was
// stopped or replaced says nothing.
TEST_F(ShareStart, AFailedShareSaysWhyOnTheNoticeLine) {
  struct Case {
    // Whether figures arrive before the end decides the wording: an error after them reads "Your
    // stream stopped", one without them "Could not start the stream".
    bool sent_frames;
    std::optional<std::string> error;
    std::optional<std::string> notice;
  };
  const models::ShareStats stats{
      .device = "Arc", .path = "dma-buf", .width = 1920, .height = 1080, .fps = 30};
  for (const auto& c :
       {Case{false, "no desktop portal is running",
             "Could not start the stream: no desktop portal is running"},
        Case{true, "timed out waiting for produced", "Your stream stopped: timed out waiting for produced"},
        Case{false, std::nullopt, std::nullopt}}) {
    // All rounds share one state, so the notice is cleared first; otherwise the last case, which
    // expects none, would see the text of the round before.
    s->desktop.notice.set(std::nullopt);
    auto& in = go();
    if (c.sent_frames) in.events.send(send::send_event::Stats{stats});
    in.events.send(send::send_event::Ended{c.error});
    settle();
    EXPECT_EQ(s->desktop.notice.peek(), c.notice);
    EXPECT_EQ(s->streams.own_share_producer.peek(), std::nullopt);
  }
  // The index of the first of the two shares started next. An index stays valid when the second
  // start makes the vector grow.
  const std::size_t replaced = started_->inputs.size();
  go();
  go();
  started_->inputs[replaced].events.send(send::send_event::Ended{"the capture ended"});
  settle();
  EXPECT_EQ(s->desktop.notice.peek(), std::nullopt) << "a replaced share ends quietly";
}

TEST_F(ShareStart, AQueueThatClosesWithoutEndedEndsTheShareToo) {
  LogCapture log;
  auto& in = go();
  const std::string id = in.session_id;
  { auto gone = std::move(in.events); }
  // The sender was moved into a local that died at its closing brace, so the queue closed with no
  // Ended event in it. The task has to treat that as an end and clean up the same way.
  settle();
  EXPECT_FALSE(registered(id));
  EXPECT_EQ(s->streams.own_share_producer.peek(), std::nullopt);
  EXPECT_FALSE(engine_control::own_share(s).stop.has_value());
  EXPECT_EQ(log.count("ended without a word from its thread"), 1u);
}

TEST_F(ShareStart, AnOldSharesEndLeavesTheNewerShareAlone) {
  auto& first = go();
  const std::string old_id = first.session_id;
  auto& second = go();
  const std::string new_id = second.session_id;
  EXPECT_NE(old_id, new_id);
  // Starting the second share overwrites the stored stop sender, and dropping the first one is
  // what tells the older thread to finish.
  EXPECT_TRUE(started_->inputs[0].cancel.is_terminated()) << "the older share's stop sender was dropped";
  EXPECT_FALSE(started_->inputs[1].cancel.is_terminated());

  started_->inputs[0].events.send(send::send_event::Ended{});
  settle();
  // The older share's task removes its own inbox but must not touch the producer id or the stop
  // sender, which by now belong to the newer share.
  EXPECT_FALSE(registered(old_id));
  EXPECT_TRUE(registered(new_id));
  EXPECT_EQ(s->streams.own_share_producer.peek(), new_id);
  EXPECT_TRUE(engine_control::own_share(s).stop.has_value());
}

TEST_F(ShareStart, StoppingFiresTheStopSignalAndForgetsTheShare) {
  auto& in = go();
  const std::string id = in.session_id;
  engine_control::stop_screen_share(s);
  settle();
  // A received value proves the signal was really sent; a sender that was merely dropped, as when
  // a share is replaced, would leave nothing to receive.
  EXPECT_TRUE(in.cancel.try_recv().has_value());
  EXPECT_FALSE(registered(id));
  EXPECT_EQ(s->streams.own_share_producer.peek(), std::nullopt);
  // The task is gone: a late event changes nothing.
  in.events.send(send::send_event::RestoreToken{"late"});
  settle();
  // The preference was never set in this test, so it is still empty unless the late token was
  // applied.
  EXPECT_EQ(s->prefs.screenshare_restore_token.peek(), std::nullopt);
}

}  // namespace
}  // namespace kestrune::testing
