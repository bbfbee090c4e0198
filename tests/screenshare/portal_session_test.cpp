// The ScreenCast negotiation against a portal of our own on a private
// session bus: the requests and their options, the grant, the restore token
// round trip, the failures, and the ends of a wait without an answer.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "desktop/app_id.hpp"
#include "screenshare/capture_linux.hpp"
#include "support/log_capture.hpp"
#include "support/portal_request.hpp"
#include "support/screencast_portal.hpp"
#include "support/session_bus.hpp"

namespace platform = kestrune::screenshare::capture::platform;
using kestrune::screenshare::capture::CaptureRequest;
using kestrune::testing::ScreenCastPortal;
using Value = ScreenCastPortal::Value;
using namespace std::chrono_literals;

namespace {

// Keeps the order in which the options iterate. The expected lists are alphabetical, and comparing
// whole lists also catches an option that should not have been sent.
std::vector<std::string> keys(const ScreenCastPortal::Call& call) {
  std::vector<std::string> out;
  for (const auto& [k, v] : call.options) out.push_back(k);
  return out;
}

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5s) {
  // A steady clock keeps the limit right if the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is asked before the deadline is looked at, so one that already holds returns at
  // once, and one that comes true during the last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

TEST(ScreenCastSession, GrantsTheFirstStreamWithItsToken) {
  // Declared before the portal, so that it is destroyed after it and the portal can leave a bus
  // that still exists.
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  // Two different nodes, so that taking the last stream instead of the first would fail.
  ScreenCastPortal portal({.streams = {57, 58}, .restore_token = "tok-57"});
  ASSERT_TRUE(portal.ok());
  kestrune::testing::LogCapture log;

  auto grant = platform::negotiate_portal(CaptureRequest{.kind = 0});
  ASSERT_TRUE(grant) << grant.error().message();
  EXPECT_EQ(grant->node_id, 57u);
  // The request did not ask to be remembered, yet the token comes through: the grant passes on
  // what the portal answers, whatever was requested.
  EXPECT_EQ(grant->restore_token, "tok-57");
  EXPECT_TRUE(grant->connection);
  EXPECT_EQ(log.count("screenshare: portal granted capture (pipewire node 57, restore token saved)"), 1u);
  EXPECT_EQ(portal.registered(), std::vector<std::string>{std::string(kestrune::desktop::kAppId)});

  const auto calls = portal.calls();
  // One negotiation is three calls in a fixed order: CreateSession, SelectSources, Start. The
  // other tests count on this number.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "CreateSession");
  EXPECT_EQ(keys(calls[0]), (std::vector<std::string>{"handle_token", "session_handle_token"}));
  EXPECT_EQ(calls[0].options.at("session_handle_token").type, "s");
  EXPECT_NE(calls[0].options.at("handle_token"), calls[0].options.at("session_handle_token"));
  // The portal derives the session path from the caller's bus name and the token the caller chose.
  // The recorded text keeps its quotes, so substr skips the opening one and takes 40 characters; a
  // token of another length would give a path that does not match.
  const std::string session = "/org/freedesktop/portal/desktop/session/" +
                              kestrune::testing::portal_request::mangle(portal.client()) + "/" +
                              calls[0].options.at("session_handle_token").text.substr(1, 40);
  EXPECT_EQ(calls[1].method, "SelectSources");
  EXPECT_EQ(calls[1].session, session);
  // Neither persist_mode nor restore_token is present, because nothing is to be remembered or
  // restored.
  EXPECT_EQ(keys(calls[1]), (std::vector<std::string>{"cursor_mode", "handle_token", "multiple", "types"}));
  // The portal's source types are bit flags, 1 for monitors and 2 for windows, so kind 0 becomes 1
  // and kind 1, in the next test, becomes 2.
  EXPECT_EQ(calls[1].options.at("types"), (Value{"u", "1"}));
  // Cursor mode 2 has the compositor draw the pointer into the frames.
  EXPECT_EQ(calls[1].options.at("cursor_mode"), (Value{"u", "2"}));
  EXPECT_EQ(calls[1].options.at("multiple"), (Value{"b", "false"}));
  EXPECT_EQ(calls[2].method, "Start");
  EXPECT_EQ(calls[2].session, session);
  EXPECT_EQ(calls[2].parent_window, "");
  EXPECT_EQ(keys(calls[2]), std::vector<std::string>{"handle_token"});
  // Every request has a token of its own.
  EXPECT_NE(calls[1].options.at("handle_token"), calls[2].options.at("handle_token"));
  EXPECT_NE(calls[0].options.at("handle_token"), calls[1].options.at("handle_token"));
}

TEST(ScreenCastSession, RestoreTokenRoundTrip) {
  kestrune::testing::SessionBus bus;
  ScreenCastPortal portal({});
  ASSERT_TRUE(portal.ok());

  // No token goes in, so this share is the one that has to obtain the first.
  auto first = platform::negotiate_portal(CaptureRequest{.kind = 1, .remember = true});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->restore_token, "restore-1");

  // The next share hands the saved token back, and the portal gives a new one.
  auto second = platform::negotiate_portal(
      CaptureRequest{.restore_token = first->restore_token, .kind = 1, .remember = true});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->restore_token, "restore-2");

  // Without remembering the token still goes along, and none comes back.
  kestrune::testing::LogCapture log;
  auto third = platform::negotiate_portal(CaptureRequest{.restore_token = "restore-2", .kind = 1});
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_FALSE(third->restore_token);
  EXPECT_EQ(log.count("(pipewire node 57, not remembered)"), 1u);

  const auto calls = portal.calls();
  // Three negotiations of three calls each, which puts their SelectSources at 1, 4 and 7.
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[1].options.at("types"), (Value{"u", "2"}));
  // Mode 2 asks the portal to keep the permission until it is revoked.
  EXPECT_EQ(calls[1].options.at("persist_mode"), (Value{"u", "2"}));
  // With no saved token the key is left out altogether rather than sent empty.
  EXPECT_FALSE(calls[1].options.contains("restore_token"));
  EXPECT_EQ(calls[4].options.at("restore_token"), (Value{"s", "'restore-1'"}));
  EXPECT_EQ(calls[4].options.at("persist_mode"), (Value{"u", "2"}));
  EXPECT_EQ(calls[7].options.at("restore_token"), (Value{"s", "'restore-2'"}));
  EXPECT_FALSE(calls[7].options.contains("persist_mode"));
}

TEST(ScreenCastSession, Failures) {
  const struct {
    const char* name;
    ScreenCastPortal::Options options;
    // Compared as a prefix, so a message may go on with details after it.
    const char* error;
    // How many calls the portal has seen when the negotiation gives up: a failure at one step must
    // keep the later ones from being sent.
    std::size_t calls;
  } cases[] = {
      {"cancelled at CreateSession", {.create_code = 1}, "cancelled in the system dialog", 1},
      {"cancelled at SelectSources", {.select_code = 1}, "cancelled in the system dialog", 2},
      {"cancelled at Start", {.start_code = 1}, "cancelled in the system dialog", 3},
      {"code 2 at Start", {.start_code = 2}, "portal error (response code 2)", 3},
      {"no session handle", {.create_results = "@a{sv} {}"}, "missing field `session_handle`", 1},
      {"a session handle twice",
       {.create_results = "{'session_handle': <'/a'>, 'session_handle': <'/b'>}"},
       "duplicate field `session_handle`",
       1},
      {"no streams", {.start_results = "{'restore_token': <'t'>}"}, "portal granted no capture stream", 3},
      {"an empty stream list", {.streams = {}}, "portal granted no capture stream", 3},
      {"streams of another type", {.start_results = "{'streams': <'57'>}"}, "invalid type for `streams`", 3},
  };
  for (const auto& c : cases) {
    // A new bus and portal for each case, so that the call count and the client's name belong to
    // this case alone.
    kestrune::testing::SessionBus bus;
    ScreenCastPortal portal(c.options);
    ASSERT_TRUE(portal.ok()) << c.name;
    auto grant = platform::negotiate_portal(CaptureRequest{});
    ASSERT_FALSE(grant) << c.name;
    EXPECT_TRUE(grant.error().message().starts_with(c.error)) << c.name << ": " << grant.error().message();
    EXPECT_EQ(portal.calls().size(), c.calls) << c.name;
    // The connection is released, which ends the half-made session.
    EXPECT_TRUE(eventually([&] { return !kestrune::testing::bus_name_has_owner(portal.client()); }))
        << c.name;
  }
}

TEST(ScreenCastSession, OddButUsableAnswers) {
  kestrune::testing::SessionBus bus;
  // An extra key is skipped; an empty token counts as none; no registry only logs.
  ScreenCastPortal portal({.create_results = std::nullopt, .restore_token = "", .registry = false});
  ASSERT_TRUE(portal.ok());
  kestrune::testing::LogCapture log;
  // Remembering is requested here, so the missing token below can only come from the portal's
  // empty answer.
  auto grant = platform::negotiate_portal(CaptureRequest{.remember = true});
  ASSERT_TRUE(grant) << grant.error().message();
  EXPECT_FALSE(grant->restore_token);
  EXPECT_EQ(log.count("info kestrune_client::portal: portal: couldn't register app id"), 1u);
  EXPECT_EQ(log.count("not remembered"), 1u);
}

TEST(ScreenCastSession, NoPortalOnTheBus) {
  kestrune::testing::SessionBus bus;
  // The bus works but nobody offers the portal on it. The call has to come back with an error that
  // has some text; the wording is left open.
  auto grant = platform::negotiate_portal(CaptureRequest{});
  ASSERT_FALSE(grant);
  EXPECT_FALSE(grant.error().message().empty());
}

TEST(ScreenCastSession, AnUnansweredDialogEndsWhenThePortalLeavesOrTheShareStops) {
  kestrune::testing::SessionBus bus;
  {
    // Held by pointer so that the portal can be taken off the bus in the middle of the wait.
    auto portal = std::make_unique<ScreenCastPortal>(ScreenCastPortal::Options{.answer_start = false});
    ASSERT_TRUE(portal->ok());
    // The negotiation blocks its caller until the portal answers, so it runs on a thread of its
    // own while the test plays the portal's side.
    auto waiting =
        std::async(std::launch::async, [] { return platform::negotiate_portal(CaptureRequest{}); });
    // Waits until the request has really reached Start. Removing the portal earlier would end the
    // negotiation at another step and with another error.
    ASSERT_TRUE(portal->wait_for_call("Start"));
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);  // the user takes their time
    // Destroying the portal stands for it leaving the bus with the dialog still open; the waiting
    // side must notice this without any answer.
    portal.reset();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    auto grant = waiting.get();
    ASSERT_FALSE(grant);
    EXPECT_EQ(grant.error().message(), "portal request closed without a response");
  }
  {
    ScreenCastPortal portal({.answer_start = false});
    ASSERT_TRUE(portal.ok());
    // Declared before the future because the thread uses it by address, so it must live until that
    // thread has finished.
    kestrune::desktop::portal::Stop stop;
    auto waiting = std::async(std::launch::async,
                              [&stop] { return platform::negotiate_portal(CaptureRequest{}, &stop); });
    ASSERT_TRUE(portal.wait_for_call("Start"));
    // The portal stays on the bus and still has not answered, so only the stop can end this wait.
    stop.pull();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    auto grant = waiting.get();
    ASSERT_FALSE(grant);
    EXPECT_TRUE(grant.error().is(kestrune::ErrorKind::cancelled));
    // A stopped share also has to release its connection, as the failed ones do. The portal is
    // still alive here and can tell which client name to look for.
    EXPECT_TRUE(eventually([&] { return !kestrune::testing::bus_name_has_owner(portal.client()); }));
  }
}
