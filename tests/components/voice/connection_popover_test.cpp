// The connection details: the place and ping header with its summary, the
// wait for the first report, the grid's figures ("—" when absent, ties to
// even) with their grades and the quiet own stream, the media round trip,
// and the backdrop that closes it.

#include "components/voice/connection_popover.hpp"
#include "card_fixture.hpp"

namespace kestrune::testing {
namespace {

using ui::by_class;

// Mounts the connection details by themselves, without the card, and feeds them pings and network
// reports through the shared state. The header needs only a call and its server's ping samples,
// while the grid appears with the first report. A later report replaces the earlier one whole, so
// a test changes a copy of `busy_call()` and sends it again. The popover does not close itself: it
// calls back, and `closed` counts the calls.
class ConnectionPopoverTest : public CardFixture {
 protected:
  void open(const std::string& channel_name = "Lounge") {
    mount(ui::component(components::voice::VoiceConnectionPopover,
                        components::voice::VoiceConnectionPopoverProps{
                            s, channel_name, ui::Callback<>([n = closed] { ++*n; })}));
  }
  void report(::kestrune::models::VoiceNetStats stats) {
    s->voice.voice_net_stats.set(stats);
    settle();
  }
  // The grid's cells in reading order, as "text|class".
  [[nodiscard]] std::vector<std::string> cells() const {
    std::vector<std::string> out;
    // Cells run in rows of three: label, Out, In. The index is row times three plus column, so
    // outgoing jitter, in row 2 and column 1, is cell 7; cell 0 is the empty corner.
    for (auto n : dom_.child_elements(dom_.get(by_class("voice-conn-grid"))))
      out.push_back(dom_.text(n) + "|" + cls_of(n));
    return out;
  }
  // Takes the same index as `cells()`. A cell without a title reads as an empty string.
  [[nodiscard]] std::string cell_title(std::size_t i) const {
    return dom_.attr(dom_.child_elements(dom_.get(by_class("voice-conn-grid"))).at(i), "title").value_or("");
  }

  std::shared_ptr<int> closed = std::make_shared<int>(0);
};

::kestrune::models::VoiceNetStats busy_call() {
  ::kestrune::models::VoiceNetStats n;
  // The figures sit on edges: 5 % and 40 ms are exactly on the poor limit, 20 ms is on the fair
  // one, and 31.5, 30.5 and 12.5 are ties for the rounding.
  n.send_loss = 0.0123f;
  n.send_jitter_ms = 20.0f;
  n.send_packets = 450;
  n.recv_loss = 0.05f;
  n.recv_jitter_ms = 40.0f;
  n.recv_packets = 900;
  n.recv_streams = 3;
  n.send_kbps = 31.5f;
  n.recv_kbps = 30.5f;
  n.rtt_ms = 12.5f;
  return n;
}

TEST_F(ConnectionPopoverTest, BeforeAnySampleOrReportItWaits) {
  join();
  open();
  EXPECT_EQ(text_of("voice-conn-sub"), "Lounge / Home");
  EXPECT_EQ(attr_of("voice-conn-sub", "title"), "Lounge / Home");
  EXPECT_EQ(text_of("voice-conn-ping"), "…");
  // No sample yet grades as good, so a fresh call does not start with a warning colour.
  EXPECT_EQ(attr_of("voice-conn-ping", "class"), "voice-conn-ping good");
  EXPECT_EQ(attr_of("voice-conn-ping", "title"), "Round trip to the server");
  EXPECT_EQ(text_of("voice-conn-note"), "Waiting for the first report…");
  EXPECT_FALSE(shows("voice-conn-grid"));
}

TEST_F(ConnectionPopoverTest, PingShowsTheNewestSampleAndSummarisesTheHistory) {
  join();
  open();
  ping("srv", {40, 45, 60});
  EXPECT_EQ(text_of("voice-conn-ping"), "60 ms");
  EXPECT_EQ(attr_of("voice-conn-ping", "class"), "voice-conn-ping good");
  // The average is 145 / 3 = 48.3, shown as 48.
  EXPECT_EQ(attr_of("voice-conn-ping", "title"),
            "Round trip to the server — avg 48 ms, min 40, max 60 over the last 3 samples");
  struct Case {
    std::deque<std::uint32_t> samples;
    const char* word;
  } cases[] = {{{99}, "good"}, {{300, 100}, "fair"}, {{199}, "fair"}, {{20, 200}, "poor"}};
  // The last sample alone sets the grade: {300, 100} is fair for its 100, though 300 would be
  // poor.
  for (const auto& c : cases) {
    ping("srv", c.samples);
    EXPECT_EQ(attr_of("voice-conn-ping", "class"), std::string("voice-conn-ping ") + c.word)
        << c.samples.back();
  }
  // The sum is 186 and 186 / 12 = 15.5, shown as 15: the average drops its fraction, whereas the
  // grid's figures round ties to even.
  ping("srv", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21});
  EXPECT_EQ(attr_of("voice-conn-ping", "title"),
            "Round trip to the server — avg 15 ms, min 10, max 21 over the last 12 samples");
}

TEST_F(ConnectionPopoverTest, GridWritesTheFiguresAndGradesEachOne) {
  join();
  open();
  report(busy_call());
  // Ties go to the even neighbour, so 31.5 becomes 32 and 30.5 becomes 30. Bitrate cells carry no
  // grade.
  EXPECT_EQ(cells(),
            (std::vector<std::string>{"|", "Out|voice-conn-col", "In|voice-conn-col", "Loss|voice-conn-label",
                                      "1.2%|voice-conn-value fair", "5.0%|voice-conn-value poor",
                                      "Jitter|voice-conn-label", "20 ms|voice-conn-value fair",
                                      "40 ms|voice-conn-value poor", "Bitrate|voice-conn-label",
                                      "32 kbps|voice-conn-value", "30 kbps|voice-conn-value"}));
  EXPECT_EQ(cell_title(1), "Your mic, as the server receives it (450 packets)");
  EXPECT_EQ(cell_title(2), "Everyone else, as you receive them (3 streams, 900 packets)");
  EXPECT_EQ(cell_title(6), "Variation in packet arrival times (incoming: worst stream)");
  const auto notes = dom_.find_all(by_class("voice-conn-note"));
  // The waiting text and the media round trip share this class, so a single note also shows that
  // the waiting text is gone.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(dom_.text(notes[0]), "Media round trip 12 ms") << "12.5 goes to the even 12";
  EXPECT_EQ(dom_.attr(notes[0], "title"), "Round trip measured on the audio stream itself (RTCP)");

  // Absent measures are "—" and good; 1.25 % goes to the even 1.2 %; 39.9 ms is still fair.
  auto n = busy_call();
  n.send_loss = 0.0125f;
  n.recv_loss.reset();
  n.send_jitter_ms = 39.9f;
  n.recv_jitter_ms.reset();
  n.rtt_ms.reset();
  report(n);
  const auto c = cells();
  EXPECT_EQ(c[4], "1.2%|voice-conn-value fair");
  EXPECT_EQ(c[5], "—|voice-conn-value good");
  EXPECT_EQ(c[7], "40 ms|voice-conn-value fair") << "39.9 shows rounded but grades as it is";
  EXPECT_EQ(c[8], "—|voice-conn-value good");
  EXPECT_FALSE(shows("voice-conn-note")) << "no media round trip, no note";

  n.send_loss = 0.0099f;
  n.send_jitter_ms = 19.9f;
  report(n);
  // The cells are read afresh because `c` still holds the previous report's.
  EXPECT_EQ(cells()[4], "1.0%|voice-conn-value good") << "0.99 % shows as 1.0 % yet is below the line";
  EXPECT_EQ(cells()[7], "20 ms|voice-conn-value good");
}

// Idle is decided on the unrounded bitrate: 0.9 is idle although it shows as "1 kbps", and exactly
// 1.0 is not. The class is added after the grade, which stays, and the In column is untouched.
TEST_F(ConnectionPopoverTest, AQuietMicDimsTheOutColumn) {
  join();
  open();
  auto n = busy_call();
  n.send_kbps = 0.9f;
  report(n);
  const auto c = cells();
  EXPECT_EQ(c[1], "Out|voice-conn-col idle");
  EXPECT_EQ(c[4], "1.2%|voice-conn-value fair idle");
  EXPECT_EQ(c[7], "20 ms|voice-conn-value fair idle");
  EXPECT_EQ(c[10], "1 kbps|voice-conn-value idle");
  EXPECT_EQ(c[2], "In|voice-conn-col");
  EXPECT_EQ(c[11], "30 kbps|voice-conn-value");
  EXPECT_EQ(cell_title(1), "Not sending right now (muted or silent) — last reported values");
  n.send_kbps = 1.0f;
  report(n);
  EXPECT_EQ(cells()[1], "Out|voice-conn-col");
}

// The channel text is handed in, but the server's name and pings are looked up by the call's
// server. Taking the open server's 10 ms would give "good" and fail both checks.
TEST_F(ConnectionPopoverTest, OnAnotherServerItNamesThatServerAndUsesItsPings) {
  join("x", "far");
  ping("srv", {10});
  ping("far", {150});
  open("Stored room");
  EXPECT_EQ(text_of("voice-conn-sub"), "Stored room / Stored server");
  EXPECT_EQ(text_of("voice-conn-ping"), "150 ms");
  EXPECT_EQ(attr_of("voice-conn-ping", "class"), "voice-conn-ping fair");
}

TEST_F(ConnectionPopoverTest, TheBackdropClosesIt) {
  join();
  open();
  const auto backdrop = dom_.get(by_class("context-backdrop"));
  dom_.click(backdrop);
  // The popover is still mounted after the first click because the callback here only counts. The
  // click and Escape make the two calls expected below.
  dom_.key_down(backdrop, "Escape");
  dom_.click(dom_.get(by_class("voice-conn-popover")));
  EXPECT_EQ(*closed, 2) << "a click inside the popover is not a dismissal";
}

}  // namespace
}  // namespace kestrune::testing
