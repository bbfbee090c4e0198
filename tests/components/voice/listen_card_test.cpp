// The listen-party card: when it shows (listening along, or the own party),
// the texts it derives from the stream and its now-playing track, the cover
// (web addresses and our own cover data), the audience, the remount on a new track, stopping,
// and the volume slider's values, fills and writes.

#include "components/voice/listen_card.hpp"
#include "card_fixture.hpp"
#include "screenshare/now_playing.hpp"
#include "support/seeded_sessions.hpp"

namespace kestrune::testing {
namespace {

using components::voice::cover_source;
using ui::by_attr;
using ui::by_class;

// Renders the listen card for a member `host`, shown as Ada, or for the own user `me`, with the
// call joined before the mount. `listen_to()` starts a listen-along and `stream()` then fills in
// what its producer plays; own-party tests set the share signals instead. The card's text is read
// back as one line through `shown()`, so a case covers its spans and its hover text together.
// `stopped` and `volume` watch the running party from outside the card, to show that stopping and
// slider moves reach it.
class ListenCardTest : public CardFixture {
 protected:
  ListenCardTest() {
    join();
    s->members.online_users.set({voice_member("host", "Ada"), voice_member("me", "me-name")});
    mount(ui::component(components::voice::ListenCard, s));
  }
  // Listening along to `host`'s party "party-p"; the stop signal lands in `stopped`.
  void listen_to(const std::string& host) {
    // The mirror is an atomic that follows the `listening` signal, which lets the slider test see
    // a new gain as the party's audio would.
    volume = s->streams.listening.mirror();
    s->streams.listen_hosts.write()->insert_or_assign(host, "party-p");
    // The receiver is kept in the fixture so that it is still there when the stop test asks
    // whether the signal came.
    stopped = std::make_shared<rt::OneshotReceiver<>>(testing::seed_listen(s, host, "party-p", "sess-1"));
    settle();
  }
  void stream(models::StreamInfo info, const std::string& producer = "party-p") {
    // The producer's whole entry is replaced, so nothing of the track or title from an earlier
    // case lingers. The `write()` handle is a temporary and is gone before `settle()` runs.
    s->streams.live_streams.write()->insert_or_assign(producer, std::move(info));
    settle();
  }
  // title | artist | second line | hover, an absent span as "-".
  [[nodiscard]] std::string shown() const {
    // The dash keeps a missing span apart from one that is present but empty.
    const auto part = [&](const char* c) {
      auto n = dom_.find(by_class(c));
      return n ? dom_.text(*n) : std::string("-");
    };
    return part("listen-card-title") + " | " + part("listen-card-artist") + " | " +
           part("listen-card-source") + " | " + attr_of("listen-card-track", "title");
  }
  // The line icons drawn, as "name@size", each checked to draw in the text colour.
  [[nodiscard]] std::vector<std::string> icons() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_tag("svg"))) {
      // The path is searched inside this one `svg`, so an icon that draws nothing cannot borrow a
      // neighbour's path.
      const bool draws = !dom_.attr(dom_.get(ui::by_tag("path"), n), "d").value_or("").empty();
      out.push_back(dom_.attr(n, "data-icon").value_or("?") + "@" + dom_.attr(n, "height").value_or("?") +
                    (draws && dom_.attr(n, "stroke") == "currentColor" ? "" : " broken"));
    }
    return out;
  }
  // Looked up anew on each call, so a test never holds on to an element that a render has
  // replaced.
  [[nodiscard]] ui::NodeId slider() const { return dom_.get(ui::by_attr("type", "range")); }

  // This and `volume` stay null until `listen_to()` runs, so own-party tests must not use them.
  std::shared_ptr<rt::OneshotReceiver<>> stopped;
  std::shared_ptr<rt::AtomicF32> volume;
};

// Parts left out are absent, not empty strings, and the card words its lines by what is absent.
models::NowPlaying track(std::string title, std::optional<std::string> artist = {},
                         std::optional<std::string> player = {}, std::optional<std::string> art = {}) {
  models::NowPlaying np;
  np.title = std::move(title);
  np.artist = std::move(artist);
  np.player = std::move(player);
  np.art = std::move(art);
  return np;
}

// The conditions are added one at a time, so each failed check names the one still missing; the
// last step takes one away again.
TEST_F(ListenCardTest, ShowsOnlyWhileListeningOrWhileTheOwnPartyIsAnnounced) {
  EXPECT_FALSE(shows("listen-card"));
  // The own party needs an audio-only share, its producer, an own id and the server's announcement.
  s->streams.own_share_producer.set("own-share");
  settle();
  EXPECT_FALSE(shows("listen-card")) << "a video share";
  s->streams.own_share_party.set(true);
  settle();
  EXPECT_FALSE(shows("listen-card")) << "not yet announced";
  // The announced producer `own-p` differs from the local `own-share`, and the card shows all the
  // same: it goes by the announcement's entry for the own id, not by matching the two.
  s->streams.listen_hosts.set({{"me", "own-p"}});
  settle();
  ASSERT_TRUE(shows("listen-card"));
  // The own id comes from this server entry's `auth`. Without it the card cannot find `me` among
  // the hosts.
  s->server.servers.write()->at(0).auth.reset();
  settle();
  EXPECT_FALSE(shows("listen-card")) << "no own id on the voice server";
}

TEST_F(ListenCardTest, TheOwnPartyIsHostedByYouWithAnEmptyAudienceAndNoControls) {
  s->streams.own_share_producer.set("own-share");
  s->streams.own_share_party.set(true);
  s->streams.listen_hosts.set({{"me", "own-p"}});
  settle();
  EXPECT_EQ(shown(), "Your listen party | - | - | Your listen party\nHosted by You");
  EXPECT_EQ(attr_of("audience-count", "class"), "audience-count");
  EXPECT_EQ(attr_of("audience-count", "title"), "No one yet");
  EXPECT_EQ(text_of("audience-count"), "0");
  EXPECT_TRUE(dom_.find(by_attr("data-icon", "ear"), dom_.get(by_class("audience-count"))));
  EXPECT_FALSE(shows("listen-card-stop"));
  EXPECT_FALSE(shows("listen-card-volume"));
  EXPECT_EQ(icons(), (std::vector<std::string>{"headphones@18", "ear@12"}));

  models::StreamInfo info;
  info.now_playing = track("Song", "Band");
  // The track is filed under the announced producer, as the viewers are below. An entry under
  // `own-share` would not be the one the card reads.
  stream(info, "own-p");
  EXPECT_EQ(shown(), "Song | Band | Listen party · You | Song — Band\nYour listen party\nHosted by You");
  s->streams.stream_viewers.set({{"own-p", {"host", "u7"}}});
  settle();
  EXPECT_EQ(attr_of("audience-count", "class"), "audience-count some");
  EXPECT_EQ(text_of("audience-count"), "2");
  EXPECT_EQ(attr_of("audience-count", "title"), "Ada\nu7") << "one not in the member list, by id";
}

// U+2068 and U+2069 isolate the host's name, so that a name written right to left does not reorder
// the text around it; a name standing alone on the second line goes without. The headline is the
// track's title, else the stream's, else "Ada's listen party". The hover's last line prefers the
// player to the source: with "Radio" and "Window" it says Radio.
TEST_F(ListenCardTest, TextsComeFromTheStreamAndItsTrack) {
  listen_to("host");
  struct Case {
    const char* what;
    std::optional<std::string> title, source;
    std::optional<models::NowPlaying> playing;
    const char* want;
  } cases[] = {
      {"nothing known",
       {},
       {},
       {},
       "\u2068Ada\u2069's listen party | - | - | \u2068Ada\u2069's listen party\nHosted by \u2068Ada\u2069"},
      {"a source only",
       {},
       "Spotify",
       {},
       "\u2068Ada\u2069's listen party | - | Spotify | \u2068Ada\u2069's listen party\nSpotify · hosted by "
       "\u2068Ada\u2069"},
      {"a title only", "Friday", {}, {}, "Friday | - | Ada | Friday\nHosted by \u2068Ada\u2069"},
      {"a title and a source",
       "Friday",
       "Spotify",
       {},
       "Friday | - | Spotify · \u2068Ada\u2069 | Friday\nSpotify · hosted by \u2068Ada\u2069"},
      {"a full track", "Friday", "Window", track("Song", "Band", "Radio"),
       "Song | Band | Friday · \u2068Ada\u2069 | Song — Band\nFriday\nRadio · hosted by \u2068Ada\u2069"},
      {"a track alone",
       {},
       {},
       track("Song", "Band"),
       "Song | Band | Listen party · \u2068Ada\u2069 | Song — Band\n\u2068Ada\u2069's listen party\nHosted "
       "by \u2068Ada\u2069"},
      {"a track without player",
       {},
       "Window",
       track("Song"),
       "Song | - | Window · \u2068Ada\u2069 | Song\n\u2068Ada\u2069's listen party\nWindow · hosted by "
       "\u2068Ada\u2069"},
  };
  // The card stays mounted through the cases, so a text left over from the case before would show
  // up as a mismatch.
  for (const auto& c : cases) {
    models::StreamInfo info;
    info.title = c.title;
    info.source_name = c.source;
    info.now_playing = c.playing;
    stream(info);
    EXPECT_EQ(shown(), c.want) << c.what;
  }
  // The session goes on while the stream and the member list are empty. The host then reads
  // "Someone" and not the id, unlike the audience list, which falls back to ids.
  s->streams.live_streams.set({});
  s->members.online_users.set({});
  settle();
  EXPECT_EQ(shown(), "Someone's listen party | - | - | Someone's listen party\nHosted by Someone");
}

// The size limit covers the whole address with its prefix: filling up to exactly `most` bytes is
// accepted and one more is refused. The data prefix must match exactly, capitals included, with
// something after it, while the web scheme may be in capitals. JPEG is the only image data
// accepted, and a line break spoils even a web address.
TEST(ListenCardCover, OnlyWebAddressesAndOurOwnCoverDataAreUsedAsTheCover) {
  const std::string jpeg = "data:image/jpeg;base64,";
  const std::size_t most = models::kMaxArtDataUrlBytes;
  struct Case {
    std::optional<std::string> art;
    bool used;
  } cases[] = {
      // What a local player's cover becomes on the host's side.
      {jpeg + "/9j/4AAQSkZJRg==", true},
      {jpeg + std::string(most - jpeg.size(), 'A'), true},
      {jpeg + std::string(most - jpeg.size() + 1, 'A'), false},
      {jpeg, false},
      {jpeg + "AAAA\"><script>", false},
      {"data:image/svg+xml;base64,PHN2Zz4=", false},
      {"data:text/html;base64,PGI+", false},
      {"DATA:image/jpeg;base64,AAAA", false},
      {"https://covers.example/a.jpg", true},
      {"HTTP://covers.example/a.jpg", true},
      {std::nullopt, false},
      {"", false},
      {"file:///home/me/.config/kestrune/servers.json", false},
      {"kestrune-media://m/6c6f63616c/api/v1/users/me", false},
      {"javascript:alert(1)", false},
      {"data:image/png;base64,AAAA", false},
      {"//covers.example/a.jpg", false},
      {"https://covers.example/a\n.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cover_source(c.art).has_value(), c.used) << c.art.value_or("<none>");
  // An accepted address comes back unchanged.
  EXPECT_EQ(cover_source("https://covers.example/a.jpg"), "https://covers.example/a.jpg");
}

TEST_F(ListenCardTest, TheCoverIsAnImageOnlyForAWebAddressAndANewTrackRemounts) {
  listen_to("host");
  models::StreamInfo info;
  info.now_playing = track("Song", "Band", {}, "https://covers.example/a.jpg");
  stream(info);
  const auto art = dom_.get(by_class("listen-card-art"));
  ASSERT_TRUE(dom_.find(ui::by_tag("img"), art)) << dom_.html(art);
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_tag("img"), art), "src"), "https://covers.example/a.jpg");
  // Node ids are compared below: the same id means the element was updated in place, a new one
  // that it was mounted again.
  const auto first = dom_.get(by_class("listen-card-track"));

  // The same track at another volume keeps its element; the local file of a new one is refused.
  s->streams.listening.set(0.5f);
  settle();
  EXPECT_EQ(dom_.get(by_class("listen-card-track")), first);
  info.now_playing = track("Other", "Band", {}, "file:///etc/passwd");
  stream(info);
  EXPECT_NE(dom_.get(by_class("listen-card-track")), first) << "a new track mounts anew";
  // The whole document is searched, so a refused cover leaves no image anywhere; the headphones
  // icon takes its place.
  EXPECT_FALSE(dom_.find(ui::by_tag("img")));
  EXPECT_TRUE(dom_.find(by_attr("data-icon", "headphones"), dom_.get(by_class("listen-card-art"))));
  const auto second = dom_.get(by_class("listen-card-track"));
  info.now_playing = track("Other", "Choir", {}, "kestrune-media://m/6c6f63616c/x");
  stream(info);
  // Only the artist differs among the track's texts here, so the title by itself is not enough to
  // recognise the same track.
  EXPECT_NE(dom_.get(by_class("listen-card-track")), second) << "a new artist too";
  EXPECT_FALSE(dom_.find(ui::by_tag("img")));
}

TEST_F(ListenCardTest, TheSliderShowsTheStoredVolumeAndWritesItToTheRunningParty) {
  listen_to("host");
  EXPECT_FALSE(shows("audience-count")) << "a listener sees the audience only once someone listens";
  EXPECT_EQ(icons(), (std::vector<std::string>{"headphones@18", "x@14", "speaker@13"}));
  EXPECT_EQ(dom_.attr(slider(), "min"), "0");
  EXPECT_EQ(dom_.attr(slider(), "max"), "200");
  EXPECT_EQ(dom_.attr(slider(), "step"), "5");
  EXPECT_EQ(dom_.value(slider()), "100");
  // The slider runs from 0 to 200, so the fill is half the percentage: a gain of 1.0 shows as 100
  // and fills 50 %.
  EXPECT_EQ(dom_.attr(slider(), "style"), "--fill: 50%");
  EXPECT_EQ(attr_of("listen-card-volume", "title"), "Volume: 100%");

  struct Case {
    const char* typed;
    float gain;
    const char* fill;
  } cases[] = {
      {"105", 1.05f, "--fill: 52.499996%"}, {"0", 0.0f, "--fill: 0%"}, {"200", 2.0f, "--fill: 100%"}};
  // The fill is compared as exact text, float remainder included: 1.05 gives 52.499996 and not
  // 52.5. Reordering that arithmetic can change the string without changing what the user sees.
  for (const auto& c : cases) {
    dom_.input(slider(), c.typed);
    EXPECT_FLOAT_EQ(s->streams.listening.peek(), c.gain) << c.typed;
    EXPECT_FLOAT_EQ(volume->load(), c.gain) << "the party's audio follows at once";
    EXPECT_EQ(dom_.attr(slider(), "value"), c.typed) << "shown rounded, never 104 for 1.05";
    EXPECT_EQ(dom_.attr(slider(), "style"), c.fill);
    EXPECT_EQ(attr_of("listen-card-volume", "title"), std::string("Volume: ") + c.typed + "%");
  }
  // The gain stays at the 2.0 left by the last case, so bad input neither resets nor mutes the
  // party.
  dom_.input(slider(), "loud");
  EXPECT_FLOAT_EQ(s->streams.listening.peek(), 2.0f) << "not a number: ignored";
}

TEST_F(ListenCardTest, StopEndsTheListenAlongAndItsResume) {
  listen_to("host");
  // A resume record is planted because `listen_to()` sets none. Stopping has to drop it along with
  // the session, or a later reconnect could take up the party the user has just left.
  s->streams.listen_resume.set(state::ListenResume{"host", "v", rt::clock()->now()});
  dom_.click(dom_.get(by_attr("title", "Stop listening")));
  EXPECT_FALSE(s->streams.listen_session.peek());
  EXPECT_FALSE(s->streams.listen_resume.peek()) << "a reconnect does not bring the party back";
  EXPECT_TRUE(stopped->try_recv()) << "the party's thread was told to stop";
  EXPECT_FALSE(shows("listen-card"));
  EXPECT_FLOAT_EQ(s->streams.listening.peek(), 1.0f);
}

}  // namespace
}  // namespace kestrune::testing
