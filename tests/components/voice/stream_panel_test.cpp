// The stream panel (title, source line, badge, track and join hint), its
// preview requests against the fake server on the hand-driven clock (the
// 15 s cadence, the cache that shows a young image at once, the cache's key of
// server and producer), the cache itself, and the hover card over the
// channel list (when it shows, whom, and where).

#include <gtest/gtest.h>

#include "components/voice/stream_hover_card.hpp"
#include "components/voice/stream_panel.hpp"
#include "support/held_reply.hpp"
#include "volume_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using components::voice::preview_cache::data_uri;
using components::voice::preview_cache::PreviewCache;
using ui::by_class;
using ui::by_tag;

// The hover card mounted; most panels here are shown through it, as each
// appearance mounts a fresh panel.
class HoverTest : public VoiceScreenTest {
 protected:
  // The card is mounted once, before a record or stream is set. The helpers below then only write
  // state and settle, so the tests see how the mounted card follows each change.
  HoverTest() { mount(ui::component(components::voice::StreamHoverCard, s)); }
  // With `shown` false the record is set but the card has to stay away. `top` is the row's place,
  // from which the card works out its own.
  void hover(const std::string& user_id, double top = 100, bool shown = true) {
    s->overlays.stream_hover.set(state::StreamHover{user_id, top, shown});
    settle();
  }
  // Clearing the record takes the panel away, so the next hover() mounts a new one that starts its
  // preview requests afresh.
  void leave() {
    s->overlays.stream_hover.set(std::nullopt);
    settle();
  }
  // Both maps, from user id to stream id, are replaced whole. Naming only a video also ends any
  // earlier listen party, and stream({}) ends everything.
  void stream(std::map<std::string, std::string> video, std::map<std::string, std::string> parties = {}) {
    s->streams.video_producers.set(std::move(video));
    s->streams.listen_hosts.set(std::move(parties));
    settle();
  }
  [[nodiscard]] std::string text_of(const std::string& cls) const {
    return dom_.text(dom_.get(by_class(cls)));
  }
  // An absent element gives nullopt, so a table of cases can expect "not there" with the same
  // comparison as a text.
  [[nodiscard]] std::optional<std::string> maybe_text(const std::string& cls) const {
    auto node = dom_.find(by_class(cls));
    return node ? std::optional(dom_.text(*node)) : std::nullopt;
  }
  [[nodiscard]] bool shimmer() const { return shows("screenshare-thumb-loading"); }
  [[nodiscard]] bool no_preview_text() const {
    return dom_.find(by_tag("span") && ui::by_text("No preview yet")).has_value();
  }
};

// ---- the panel ----

using StreamPanelTest = HoverTest;

// The title falls back to the member's name only when it is absent; an empty title is shown as it
// is. The source line is dropped when it would repeat the title. U+2068 and U+2069 isolate the
// name, so that a right-to-left name can't reorder the words around it.
TEST_F(StreamPanelTest, TitleAndSourceLine) {
  struct Case {
    const char* name;
    std::optional<models::StreamInfo> info;
    std::string title;
    std::optional<std::string> source;
  };
  const std::vector<Case> cases = {
      {"title and source", models::StreamInfo{"Deploy", "Terminal", std::nullopt}, "Deploy", "Terminal"},
      {"source same as title", models::StreamInfo{"Firefox", "Firefox", std::nullopt}, "Firefox",
       std::nullopt},
      {"no title", models::StreamInfo{std::nullopt, "Firefox", std::nullopt}, "\u2068Kai\u2069's stream",
       "Firefox"},
      {"empty title", models::StreamInfo{"", "Firefox", std::nullopt}, "", "Firefox"},
      {"unknown stream", std::nullopt, "\u2068Kai\u2069's stream", std::nullopt},
  };
  // Hovered once, ahead of the loop: the cases change only the stream's record, so an open panel
  // has to follow it. The producer stays set even in the "unknown stream" case, which keeps the
  // panel up with its fallback title.
  stream({{"u1", "p-title"}});
  hover("u1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.info)
      s->streams.live_streams.set({{"p-title", *c.info}});
    else
      s->streams.live_streams.set({});
    settle();
    const auto title = dom_.get(by_class("stream-panel-title"));
    EXPECT_EQ(dom_.text(title), c.title);
    EXPECT_EQ(dom_.attr(title, "title"), c.title);
    EXPECT_EQ(text_of("live-badge"), "LIVE");
    EXPECT_EQ(cls_of(dom_.get(by_class("live-badge"))), "live-badge");
    const auto source = dom_.find(by_class("stream-panel-source"));
    EXPECT_EQ(source ? std::optional(dom_.text(*source)) : std::nullopt, c.source);
    if (source) {
      EXPECT_EQ(dom_.attr(*source, "title"), c.source);
      EXPECT_EQ(dom_.attr(dom_.get(icon_named("monitor"), *source), "width"), "12");
    }
  }
}

// The hint is left out only when the user already sits in the streamer's channel. Otherwise the
// channel's name and the kind of stream make the text: "u2" with a party gives "Join Gaming to
// listen", with a video "to watch".
TEST_F(StreamPanelTest, TheJoinHintNamesTheChannelAndTheVerb) {
  // "v9" has no name to show, so the hint for this member has to fall back to "the channel".
  s->members.online_users.write()->push_back(voice_member("u4", "Ola", "v9"));  // not in the channel list
  struct Case {
    const char* name;
    std::string member;
    bool party;
    bool in_voice;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases = {
      {"same channel", "u1", false, true, std::nullopt},
      {"other channel", "u2", false, true, "Join \u2068Gaming\u2069 to watch"},
      {"other channel, party", "u2", true, true, "Join \u2068Gaming\u2069 to listen"},
      {"not in voice", "u1", false, false, "Join \u2068Lounge\u2069 to watch"},
      {"channel unknown", "u4", false, true, "Join the channel to watch"},
      {"channel unknown, party", "u4", true, true, "Join the channel to listen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The user is either in "v1", the channel of "u1", or in none. Being in none brings the hint
    // back for "u1" too.
    s->voice.voice_channel.set(c.in_voice ? std::optional<std::string>("v1") : std::nullopt);
    if (c.party)
      stream({}, {{c.member, "l-hint"}});
    else
      stream({{c.member, "p-hint"}});
    hover(c.member);
    EXPECT_EQ(maybe_text("stream-panel-hint"), c.hint);
    leave();
  }
}

TEST_F(StreamPanelTest, AListenPartyShowsItsTrackAndAsksForNoPreview) {
  stream({}, {{"u1", "l-track"}});
  hover("u1");
  // Without a stream record: the fallback title and the wide box with the large icon.
  EXPECT_EQ(text_of("stream-panel-title"), "\u2068Kai\u2069's listen party");
  EXPECT_EQ(cls_of(dom_.get(by_class("live-badge"))), "live-badge party");
  EXPECT_EQ(text_of("live-badge"), "LISTEN");
  const auto wide = dom_.get(by_class("stream-panel-preview"));
  EXPECT_EQ(cls_of(wide), "stream-panel-preview party");
  EXPECT_EQ(dom_.attr(dom_.get(icon_named("headphones"), wide), "width"), "36");

  // Once the record carries a track, the card with its art and text lines takes the place of the
  // wide box.
  models::NowPlaying track;
  track.player = "Rhythmbox";
  track.title = "Song";
  track.artist = "Band";
  track.art = "https://covers.example/a.jpg";
  s->streams.live_streams.set({{"l-track", models::StreamInfo{"Friday mix", std::nullopt, track}}});
  settle();
  EXPECT_EQ(text_of("stream-panel-title"), "Friday mix");
  EXPECT_FALSE(shows("stream-panel-preview"));
  EXPECT_EQ(cls_of(dom_.get(by_class("listen-card-art"))), "listen-card-art large");
  EXPECT_EQ(dom_.attr(dom_.get(by_tag("img"), dom_.get(by_class("listen-card-art"))), "src"), *track.art);
  EXPECT_EQ(text_of("listen-card-source"), "Rhythmbox");
  EXPECT_EQ(text_of("listen-card-title"), "Song");
  EXPECT_EQ(dom_.attr(dom_.get(by_class("listen-card-title")), "title"), "Song");
  EXPECT_EQ(text_of("listen-card-artist"), "Band");

  // A line whose value is missing disappears instead of staying empty, and the headphones icon, at
  // the smaller size of 22, stands where the art was.
  track.player.reset();
  track.artist.reset();
  track.art.reset();
  s->streams.live_streams.set({{"l-track", models::StreamInfo{"Friday mix", std::nullopt, track}}});
  settle();
  EXPECT_FALSE(shows("listen-card-source"));
  EXPECT_FALSE(shows("listen-card-artist"));
  const auto art = dom_.get(by_class("listen-card-art"));
  EXPECT_FALSE(dom_.find(by_tag("img"), art));
  EXPECT_EQ(dom_.attr(dom_.get(icon_named("headphones"), art), "width"), "22");

  // This counts every request the fake server got during the whole test, with and without a track,
  // and not just those for previews.
  EXPECT_EQ(server_.requests().size(), 0u) << "a listen party has no preview";
}

// Only http and https addresses with something after the slashes become an image. The scheme may
// be in capitals, but it has to be written out and be the very first thing: a leading space or an
// address starting with "//" is refused. This keeps local files, the app's own media scheme and
// inline data out of the `src`.
TEST_F(StreamPanelTest, TrackArtIsAnImageOnlyFromAWebAddress) {
  struct Case {
    const char* art;
    bool image;
  };
  const std::vector<Case> cases = {
      {"https://covers.example/a.jpg", true},
      {"http://127.0.0.1:8080/cover.png", true},
      {"HTTPS://covers.example/b.jpg", true},
      {"file:///home/me/.config/kestrune/servers.json", false},
      {"kestrune-media://127.0.0.1:8443/api/v1/users/u1/avatar", false},
      {"FILE:///etc/passwd", false},
      {"data:image/png;base64,iVBORw0KGgo=", false},
      {"javascript:alert(1)", false},
      {" https://covers.example/a.jpg", false},
      {"//covers.example/a.jpg", false},
      {"https://", false},
      {"", false},
  };
  stream({}, {{"u1", "l-art"}});
  hover("u1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.art);
    models::NowPlaying track;
    track.title = "Song";
    track.art = c.art;
    s->streams.live_streams.set({{"l-art", models::StreamInfo{std::nullopt, std::nullopt, track}}});
    settle();
    const auto art = dom_.get(by_class("listen-card-art"));
    const auto img = dom_.find(by_tag("img"), art);
    EXPECT_EQ(img.has_value(), c.image);
    // The address reaches the page unchanged, so a scheme in capitals stays in capitals.
    if (img) EXPECT_EQ(dom_.attr(*img, "src"), c.art);
    // Exactly one of the two is shown: a refused address leaves the icon, never an empty box.
    EXPECT_EQ(dom_.find(icon_named("headphones"), art).has_value(), !c.image);
  }
}

// ---- the preview cadence ----

using PreviewTest = HoverTest;

TEST_F(PreviewTest, A404ShowsNoPreviewYetAndKeepsAskingUntilAnImageCameThenTheImageStays) {
  HeldReply first(Reply::status_only(404));  // out while the shimmer is looked at
  server_.route("GET", "/api/v1/streams/*/preview", first.handler());
  stream({{"u1", "p-404"}});
  hover("u1");
  EXPECT_TRUE(shimmer()) << "until the first answer";
  first.release();
  ASSERT_TRUE(until([&] { return no_preview_text(); }));
  EXPECT_EQ(preview_requests("p-404"), 1u);
  EXPECT_FALSE(shimmer());

  // The clock may move only once the panel's sleep is registered. A sleep begun after the advance
  // would count its 15 s from the later time, and the request would not come when expected.
  ASSERT_TRUE(sleeps_for(15s));
  // 14 s and then 1 s pin the cadence from both sides: still one request at 14 s, the second at 15
  // s.
  advance(14s);
  EXPECT_EQ(preview_requests("p-404"), 1u);
  advance(1s);
  ASSERT_TRUE(until([&] { return preview_requests("p-404") == 2; }));
  ASSERT_TRUE(sleeps_for(15s));
  EXPECT_TRUE(no_preview_text());

  serve_previews({{"p-404", fake_jpeg('a')}});
  advance(15s);
  ASSERT_TRUE(until([&] { return preview_src() == data_uri(fake_jpeg('a')); }));
  EXPECT_FALSE(no_preview_text());

  // Later 404s and failures leave the image on screen.
  for (unsigned status : {404u, 500u}) {
    SCOPED_TRACE(status);
    server_.route("GET", "/api/v1/streams/p-404/preview", Reply::status_only(status));
    // Counted afresh for each status, as the requests of the earlier steps add up under the same
    // producer.
    const auto before = preview_requests("p-404");
    ASSERT_TRUE(sleeps_for(15s));
    advance(15s);
    ASSERT_TRUE(until([&] { return preview_requests("p-404") == before + 1; }));
    // Waiting for the next sleep lets the failed answer be handled before the image is looked at;
    // otherwise the check could pass while the answer was still on its way.
    ASSERT_TRUE(sleeps_for(15s));
    EXPECT_EQ(preview_src(), data_uri(fake_jpeg('a')));
  }

  // A newer image replaces the old one.
  serve_previews({{"p-404", fake_jpeg('b')}});
  // The sleep awaited at the end of the loop is still out, so the clock can move at once.
  advance(15s);
  ASSERT_TRUE(until([&] { return preview_src() == data_uri(fake_jpeg('b')); }));
  const auto request = server_.wait_for_request("GET", "/api/v1/streams/p-404/preview");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("authorization"), "Bearer tok");
}

// The first request waits for what is left of the image's 15 s. Reopened after 10 s, the image
// shows at once and the request follows 5 s later; at 15 s or more it counts as too old, so the
// shimmer shows and the request goes out immediately.
TEST_F(PreviewTest, AnImageYoungerThan15sShowsAtOnceAndPutsOffTheFirstRequest) {
  struct Case {
    const char* producer;
    rt::Duration reopened_after;
    bool at_once;
    rt::Duration first_request_after;
  };
  // Each case has a producer of its own, so neither a cached image nor a request count carries
  // over from the case before.
  const std::vector<Case> cases = {
      {"p-cache-10", 10s, true, 5s},
      {"p-cache-20", 20s, false, 0s},
      {"p-cache-15", 15s, false, 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.producer);
    serve_previews({{c.producer, fake_jpeg('c')}});
    stream({{"u1", c.producer}});
    hover("u1");
    ASSERT_TRUE(until([&] { return preview_src() == data_uri(fake_jpeg('c')); }));
    leave();  // the panel and its task go; the image stays in the cache
    advance(c.reopened_after);
    // Still the one request of the first opening. In the 15 s and 20 s cases a next one would have
    // been due by now, so this also shows that the closed panel has stopped asking.
    EXPECT_EQ(preview_requests(c.producer), 1u);

    // Without a fresh image the answer is held back, so that what shows while it is out can be seen.
    Reply image = Reply::text(fake_jpeg('c'));
    image.content_type = "image/jpeg";
    HeldReply held(image);
    if (!c.at_once) server_.route("GET", "/api/v1/streams/*/preview", held.handler());
    hover("u1");
    if (c.at_once) {
      EXPECT_EQ(preview_src(), data_uri(fake_jpeg('c')));
      ASSERT_TRUE(sleeps_for(c.first_request_after));
      // One millisecond short of the 5 s there is still a single request; the last millisecond
      // brings the second.
      advance(c.first_request_after - 1ms);
      EXPECT_EQ(preview_requests(c.producer), 1u);
      advance(1ms);
    } else {
      EXPECT_TRUE(shimmer());
      held.release();
    }
    ASSERT_TRUE(until([&] { return preview_requests(c.producer) == 2; }));
    ASSERT_TRUE(until([&] { return preview_src().has_value(); }));
    leave();
  }
}

// The clock doesn't move in this test, so the first server's image is 0 s old throughout and would
// be shown if the cache went by producer alone.
TEST_F(PreviewTest, TheSameProducerIdOnAnotherServerNeverShowsThisServersImage) {
  serve_previews({{"p-shared", fake_jpeg('a')}});
  stream({{"u1", "p-shared"}});
  hover("u1");
  ASSERT_TRUE(until([&] { return preview_src() == data_uri(fake_jpeg('a')); }));
  leave();

  FakeServer other;
  HeldReply missing(Reply::status_only(404));  // out while the shimmer is looked at
  other.route("GET", "/api/v1/streams/*/preview", missing.handler());
  // The second server has its own certificate, which has to be pinned before the app will connect
  // to it.
  EXPECT_TRUE(tls::pin_if_unknown(other.address(), other.certificate().fingerprint()));
  auto servers = s->server.servers.peek();
  // Copying the first entry brings its sign-in along, without which no preview would be requested;
  // only the address then differs.
  servers.push_back(servers[0]);
  servers.back().address = other.address();
  s->server.servers.set(servers);
  s->server.active_server.set(other.address());
  hover("u1");
  EXPECT_TRUE(shimmer()) << "nothing cached for this server";
  EXPECT_FALSE(preview_src());
  missing.release();
  ASSERT_TRUE(until([&] { return no_preview_text(); }));
  EXPECT_TRUE(other.wait_for_request("GET", "/api/v1/streams/p-shared/preview"));
  EXPECT_FALSE(preview_src());
}

TEST_F(PreviewTest, WithoutASignInTheShimmerStaysAndNothingIsAsked) {
  // The sign-in goes before the panel first opens, so no request can have started with it.
  s->server.servers.write()->at(0).auth.reset();
  stream({{"u1", "p-nosign"}});
  hover("u1");
  settle();
  EXPECT_TRUE(shimmer());
  // No sleep is out for the next 15 s, so the panel isn't merely waiting to ask later.
  EXPECT_EQ(watched_->waits_until(clock_->now() + 15s), false);
  EXPECT_EQ(preview_requests("p-nosign"), 0u);
}

// The body isn't checked for being an image. An empty one still counts as an answer with an image
// and gives a data URI with nothing after the comma, rather than "No preview yet".
TEST_F(PreviewTest, AnyBodyBecomesTheImageSourceEvenOneThatIsNoJpeg) {
  serve_previews({{"p-empty", ""}});
  stream({{"u1", "p-empty"}});
  hover("u1");
  ASSERT_TRUE(until([&] { return preview_src().has_value(); }));
  EXPECT_EQ(preview_src(), "data:image/jpeg;base64,");
}

// Two age limits are at work: an image is given out only while younger than 15 s, but a store
// drops entries at a looser limit, keeping one of 30 s and dropping one of 60 s. Reading with a
// later instant therefore finds nothing although the entry is still held.
TEST(PreviewCache, KeepsTheNewestImageOfAStreamPerServerAndPurgesByAgeOnStore) {
  PreviewCache cache;
  const rt::Instant t0 = rt::Instant{} + 1000s;
  cache.store("a:1", "p", "old", t0);
  // The same server and producer again: the entry is replaced, so three stores leave two entries.
  cache.store("a:1", "p", "uri-a", t0);
  cache.store("b:2", "q", "uri-b", t0 + 30s);
  EXPECT_EQ(cache.size(), 2u);

  const auto young = cache.fresh("a:1", "p", t0 + 14999ms);
  ASSERT_TRUE(young);
  EXPECT_EQ(young->uri, "uri-a");
  EXPECT_EQ(young->age, 14999ms);
  EXPECT_FALSE(cache.fresh("a:1", "p", t0 + 15s)) << "15 s old is not shown";
  EXPECT_FALSE(cache.fresh("b:2", "p", t0)) << "another server's producer of that id";
  EXPECT_FALSE(cache.fresh("a:1", "q", t0 + 30s));
  const auto ahead = cache.fresh("b:2", "q", t0);
  ASSERT_TRUE(ahead) << "an image from the clock's future counts as new";
  // The age would be -30 s here and is raised to 0, so a panel that subtracts it from 15 s never
  // waits longer than the full 15 s.
  EXPECT_EQ(ahead->age, 0s);

  cache.store("c:3", "r", "uri-c", t0 + 60s);  // "p" is 60 s old: gone; "q" is 30 s old: kept
  EXPECT_EQ(cache.size(), 2u);
  // Stored at 30 s and read at 44 s, "q" is 14 s old and survived the purge intact.
  EXPECT_TRUE(cache.fresh("b:2", "q", t0 + 44s));
  cache.store("c:3", "s", "uri-d", t0 + 10s);  // stored with an earlier instant: nothing is ahead-purged
  // "q", "r" and the new "s" remain: the first two are dated after the store's instant, so neither
  // counts as old.
  EXPECT_EQ(cache.size(), 3u);
}

// One, two and three bytes cover both paddings and none.
TEST(PreviewCache, TheImageSourceIsAJpegDataUriInPaddedBase64) {
  EXPECT_EQ(data_uri(""), "data:image/jpeg;base64,");
  EXPECT_EQ(data_uri("a"), "data:image/jpeg;base64,YQ==");
  EXPECT_EQ(data_uri("ab"), "data:image/jpeg;base64,YWI=");
  EXPECT_EQ(data_uri("abc"), "data:image/jpeg;base64,YWJj");
  // Bytes above 0x7f have to be taken as unsigned. ff d8 ff splits into the six-bit values 63, 61,
  // 35 and 63, which are "/9j/"; sign extension would spoil them.
  EXPECT_EQ(data_uri("\xff\xd8\xff"), "data:image/jpeg;base64,/9j/");
}

// ---- the hover card ----

using HoverCardTest = HoverTest;

// Up to a row top of 240 the card hangs below, at top + 32: 240 gives 272px. Beyond that it is
// anchored by its bottom edge, 4 px above the row's top: 300 gives 100vh - 296px, so its height
// needn't be known.
TEST_F(HoverCardTest, ItShowsOnceTheRecordSaysShownAndSitsBelowOrAboveTheRow) {
  stream({{"u1", "p-place"}});
  hover("u1", 100, false);
  EXPECT_FALSE(shows("stream-hover-card"));
  struct Case {
    double top;
    const char* style;
  };
  // 240 and 240.5 sit on either side of the switch. The exact strings also fix how numbers are
  // written: fractions are kept, and whole numbers have no decimal point.
  const std::vector<Case> cases = {
      {240, "top: 272px;"},
      {240.5, "bottom: calc(100vh - 236.5px);"},
      {300, "bottom: calc(100vh - 296px);"},
      {0, "top: 32px;"},
      {12.25, "top: 44.25px;"},
  };
  // No leave() between the cases: the card that is already open has to move with the record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    hover("u1", c.top);
    EXPECT_EQ(dom_.attr(dom_.get(by_class("stream-hover-card")), "style"), c.style);
    EXPECT_TRUE(shows("stream-panel"));
  }
  leave();
  EXPECT_FALSE(shows("stream-hover-card"));
}

// A card needs a member who is in a voice channel and has a stream. A screen share wins over a
// listen party of the same member, and the user's own row is treated like the others.
TEST_F(HoverCardTest, WhomItShows) {
  struct Case {
    const char* name;
    std::string member;
    std::map<std::string, std::string> video;
    std::map<std::string, std::string> parties;
    std::optional<std::string> badge;  // none: the card is empty
  };
  const std::vector<Case> cases = {
      {"screen share", "u1", {{"u1", "p-who"}}, {}, "LIVE"},
      {"listen party", "u1", {}, {{"u1", "l-who"}}, "LISTEN"},
      {"both: the screen", "u1", {{"u1", "p-who"}}, {{"u1", "l-who"}}, "LIVE"},
      {"no stream", "u1", {}, {}, std::nullopt},
      {"in no voice channel", "u3", {{"u3", "p-who"}}, {}, std::nullopt},
      {"not a member", "zz", {{"zz", "p-who"}}, {}, std::nullopt},
      {"the user's own row", "me", {{"me", "p-own"}}, {}, "LIVE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stream(c.video, c.parties);
    hover(c.member);
    EXPECT_EQ(shows("stream-hover-card"), c.badge.has_value());
    EXPECT_EQ(maybe_text("live-badge"), c.badge);
    if (c.badge == std::optional<std::string>("LIVE")) EXPECT_TRUE(shows("stream-panel-preview"));
    leave();
  }

  // A member who stops streaming while it shows leaves it empty, the record still set.
  stream({{"u1", "p-who"}});
  hover("u1");
  EXPECT_TRUE(shows("stream-hover-card"));
  // Both maps are now empty while the hover record stays, so the card has to check the stream
  // itself and not rely on the record being cleared.
  stream({});
  EXPECT_FALSE(shows("stream-hover-card"));
  EXPECT_TRUE(s->overlays.stream_hover.peek());
}

}  // namespace
}  // namespace kestrune::testing
