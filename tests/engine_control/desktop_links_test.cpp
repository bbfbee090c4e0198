// What the desktop integration reads of the state: the notification
// conditions of a message request, the transfer engine's notifications, and
// the Stream Deck's link with its play request to the open server.
#include <string>
#include <vector>

#include "engine_control/desktop_links.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/transfer_signalling.hpp"
#include "state/state_fixture.hpp"
#include "state/transfers.hpp"
#include "support/fake_server.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

// Feeds message, transfer and play requests into a state and checks what comes out at the far end.
// The fixture gives the engines' notices the sending half of an unbounded queue and keeps the
// receiving half, so a test changes the state, makes its requests and then drains the queue with
// shown(). Draining empties it, so a second call covers just what was queued after the first. The
// play test looks at the requests a fake server recorded instead, and pins that server's
// certificate before the first one.
class DesktopLinksTest : public StateTest {
 protected:
  DesktopLinksTest() {
    auto [tx, rx] = rt::unbounded<desktop::notify::Job>();
    engines_.engines().notices.install(std::move(tx));
    jobs_.emplace(std::move(rx));
  }
  // Takes jobs until try_recv() finds none, without waiting, and drops the jobs that are not a
  // Show.
  std::vector<desktop::notify::Notice> shown() {
    std::vector<desktop::notify::Notice> out;
    while (auto job = jobs_->try_recv())
      if (auto* show = std::get_if<desktop::notify::job::Show>(&*job)) out.push_back(show->notice);
    return out;
  }
  // Optional because the receiver exists only once the constructor body has made the queue.
  std::optional<rt::Receiver<desktop::notify::Job>> jobs_;
};

TEST_F(DesktopLinksTest, MessageRequestsReadTheStateOnce) {
  const desktop::notify::NotifyTarget channel = desktop::notify::ChannelTarget{"srv", "c1"};
  engine_control::notify::message(s, 1, channel, "ann", "#general · Home", std::string("hi"));
  EXPECT_TRUE(shown().empty());  // the window counts as focused until told otherwise
  s->desktop.window_focused.set(false);
  // With this switch off, "hi" is held back and "hi @me" still passes as a mention. The direct
  // message passes too, so two of the three requests below give a notice.
  s->prefs.notification_settings.update([](auto& n) { n.desktop_channel_messages = false; });
  engine_control::notify::message(s, 1, channel, "ann", "#general · Home", std::string("hi"));
  engine_control::notify::message(s, 2, channel, "ann", "#general · Home", std::string("hi @me"));
  engine_control::notify::message(s, 0, desktop::notify::DmTarget{"k"}, "bob", "", std::string("psst"));
  auto notices = shown();
  ASSERT_EQ(notices.size(), 2u);
  // U+2068 opens and U+2069 closes a Unicode isolate, so right-to-left text in a name cannot
  // reorder the words and parentheses around it.
  EXPECT_EQ(notices[0].title, "\u2068ann\u2069 (\u2068#general · Home\u2069)");
  EXPECT_EQ(notices[0].body, "\u2068hi @me\u2069");  // someone else's words, isolated
  EXPECT_EQ(notices[1].title, "\u2068bob\u2069");    // no context: no parentheses
  // The same direct message gave a notice above, so it is the busy status that silences it here.
  s->presence.manual_status.set("busy");
  engine_control::notify::message(s, 0, desktop::notify::DmTarget{"k"}, "bob", "", std::string("psst"));
  engine_control::notify::file_transfer(s, "File offered", "a.txt");
  EXPECT_TRUE(shown().empty());
}

TEST_F(DesktopLinksTest, TransferOffersAndEndsAreDesktopNotifications) {
  s->desktop.window_focused.set(false);
  engine_control::transfers::on_offer(
      s, "srv", "t1",
      nlohmann::json{{"from_user", "u2"}, {"from_name", "Bob"}, {"name", "a.txt"}, {"size", 3}});
  auto notices = shown();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].group, "transfers");
  EXPECT_EQ(notices[0].title, "\u2068Bob\u2069 wants to send you a file");
  EXPECT_EQ(notices[0].body, "a.txt");

  // The status update carries just the id and the status; the name and the file in the notice come
  // from the row that the offer for t1 added.
  ui::spawn_root(engine_control::transfers::drain_updates(s, engines()));
  (void)engines().transfers.updates().send(
      transfer::StatusUpdate{"t1", transfer::Status::failed("No space left")});
  ASSERT_TRUE(rt::run_ui_until([&] { return s->transfers.rows.peek().front().status.ended(); },
                               std::chrono::seconds(10)));
  notices = shown();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "File transfer with \u2068Bob\u2069 failed");
  EXPECT_EQ(notices[0].body, "a.txt\nNo space left");
}

TEST_F(DesktopLinksTest, PlayGoesToTheOpenServerWithTheIdAsOneSegment) {
  auto link = engine_control::streamdeck::state_link(s);
  // A text is the reason for a failure; std::nullopt, as further down, is success.
  EXPECT_EQ(rt::block_on_ui(link.play("c1")), "not connected to a server");

  FakeServer server;
  tls::reload_registry();
  ASSERT_TRUE(tls::pin_if_unknown(server.address(), server.certificate().fingerprint()));
  server.route("POST", "/api/v1/soundboard/*/play", Reply::status_only(204));
  s->server.servers.set({entry(server.address(), auth("me", "secret-token"))});
  s->server.active_server.set(server.address());
  EXPECT_EQ(rt::block_on_ui(link.play("c1")), std::nullopt);
  // The id stays one segment: it reaches the play route, never another path.
  EXPECT_EQ(rt::block_on_ui(link.play("../../admin/users")), std::nullopt);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/soundboard/c1/play");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer secret-token");
  // Each slash became %2F while the dots stayed, so the id still fills the single place of the
  // wildcard in the route.
  EXPECT_EQ(requests[1].path, "/api/v1/soundboard/..%2F..%2Fadmin%2Fusers/play");

  // Read first, so the check holds whichever way the fixture starts.
  bool muted = s->voice.self_muted.peek();
  link.toggle_mute();
  EXPECT_EQ(link.muted(), !muted);
}

}  // namespace
}  // namespace kestrune::testing
