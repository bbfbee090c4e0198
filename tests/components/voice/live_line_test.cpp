// The own share's line: a listen party's one label, "Starting stream…" before
// the first statistics, the live figures (ties to even, Mbps in one decimal,
// the frame path's label), the encoder falling behind, and the watchers of
// the own video.

#include "card_fixture.hpp"
#include "components/voice/share_live_line.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

class LiveLineTest : public CardFixture {
 protected:
  LiveLineTest() {
    join();
    s->streams.own_share_producer.set("own-p");
    mount(ui::component(components::voice::ShareLiveLine, s));
  }
  static models::ShareStats hd(float fps, float kbps, std::string path) {
    models::ShareStats st;
    st.device = "x264";
    st.path = std::move(path);
    st.width = 1920;
    st.height = 1080;
    st.fps = fps;
    st.target_fps = 60;
    st.kbps = kbps;
    return st;
  }
  void report(models::ShareStats st) {
    s->streams.share_stats.set(std::move(st));
    settle();
  }
};

TEST_F(LiveLineTest, StartsThenShowsTheEncodersFigures) {
  EXPECT_EQ(text_of("share-live-starting"), "Starting stream…");
  EXPECT_EQ(attr_of("share-live-line", "title"), "<none>");

  report(hd(59.6f, 6000, "cpu-upload"));
  EXPECT_FALSE(shows("share-live-starting"));
  EXPECT_EQ(text_of("share-live-stats"), "Live · 60 fps · 6.0 Mbps · CPU copy");
  EXPECT_EQ(text_of("share-live-label"), "Live");
  EXPECT_EQ(attr_of("share-live-line", "title"),
            "Encoding 1920x1080 on x264 — 60 of 60 fps, 6.0 Mbps, frames are copied through system memory");

  // Ties go to the even figure: 30.5 fps is 30, 2250 kbit/s is 2.2 Mbps, 2750 is 2.8.
  struct Case {
    float fps, kbps;
    const char* path;
    const char* want;
  } cases[] = {
      {30.5f, 2250, "dma-buf", "Live · 30 fps · 2.2 Mbps · Zero-copy"},
      {31.5f, 2750, "", "Live · 32 fps · 2.8 Mbps · Zero-copy"},
      {0, 49, "CPU-UPLOAD", "Live · 0 fps · 0.0 Mbps · Zero-copy"},
  };
  for (const auto& c : cases) {
    report(hd(c.fps, c.kbps, c.path));
    EXPECT_EQ(text_of("share-live-stats"), c.want) << c.path;
  }
  EXPECT_EQ(
      attr_of("share-live-line", "title"),
      "Encoding 1920x1080 on x264 — 0 of 60 fps, 0.0 Mbps, frames stay on the GPU from capture to encoder");
}

TEST_F(LiveLineTest, EncoderBehindIsAWarningWithoutTheLiveLabel) {
  auto st = hd(41.7f, 6000, "dma-buf");
  st.behind = true;
  report(st);
  const auto stats = dom_.get(by_class("share-live-stats"));
  EXPECT_EQ(cls_of(stats), "share-live-stats share-live-warn");
  EXPECT_EQ(dom_.text(stats), "Encoder behind · 42/60 fps");
  EXPECT_FALSE(shows("share-live-label"));
}

TEST_F(LiveLineTest, AudienceCountsTheWatchersOfTheOwnVideo) {
  report(hd(30, 3000, "dma-buf"));
  EXPECT_EQ(attr_of("audience-count", "class"), "audience-count");
  EXPECT_EQ(attr_of("audience-count", "title"), "No one watching yet");
  EXPECT_EQ(text_of("audience-count"), "0");
  EXPECT_TRUE(dom_.find(ui::by_attr("data-icon", "eye"), dom_.get(by_class("audience-count"))));

  // Viewers of a producer that is not the own video do not count.
  s->streams.stream_viewers.set({{"own-p", {"u1", "u2"}}});
  settle();
  EXPECT_EQ(text_of("audience-count"), "0");

  s->members.online_users.set({voice_member("u1", "Ada")});
  s->streams.video_producers.set({{"me", "own-p"}, {"u9", "other-p"}});
  settle();
  EXPECT_EQ(attr_of("audience-count", "class"), "audience-count some");
  EXPECT_EQ(text_of("audience-count"), "2");
  EXPECT_EQ(attr_of("audience-count", "title"), "Ada\nu2") << "a viewer not in the member list shows by id";

  // Without an own id on the voice server there is nobody to count.
  s->server.servers.write()->at(0).auth.reset();
  settle();
  EXPECT_EQ(text_of("audience-count"), "0");
}

TEST_F(LiveLineTest, AListenPartyShowsOnlyItsLabel) {
  report(hd(30, 3000, "dma-buf"));
  s->streams.video_producers.set({{"me", "own-p"}});
  s->streams.stream_viewers.set({{"own-p", {"u1"}}});
  s->streams.own_share_party.set(true);
  settle();
  const auto line = dom_.get(by_class("share-live-line"));
  EXPECT_EQ(dom_.text(line), "Listen party live");
  EXPECT_EQ(cls_of(dom_.get(by_class("share-live-label"))), "share-live-label");
  EXPECT_FALSE(shows("audience-count"));
  EXPECT_FALSE(shows("share-live-stats"));
}

}  // namespace
}  // namespace kestrune::testing
