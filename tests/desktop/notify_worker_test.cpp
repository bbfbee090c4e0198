// The notification worker against a notification service of our own on a
// private session bus: the Notify arguments, replacement within a group,
// withdrawal, clicks coming back once, and a service that is missing.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "desktop/app_id.hpp"
#include "desktop/notify.hpp"
#include "rt/owned_thread.hpp"
#include "rt/session_thread.hpp"
#include "support/eventually.hpp"
#include "support/notification_service.hpp"
#include "support/session_bus.hpp"

namespace notify = kestrune::desktop::notify;
namespace rt = kestrune::rt;
using kestrune::testing::NotificationService;
using namespace std::chrono_literals;

namespace {

// The clicks of every worker of this file, in one queue.
std::pair<rt::Sender<notify::NotifyTarget>, rt::Receiver<notify::NotifyTarget>>& click_queue() {
  static auto queue = rt::unbounded<notify::NotifyTarget>();
  return queue;
}
rt::Receiver<notify::NotifyTarget>& clicks() { return click_queue().second; }

std::optional<notify::NotifyTarget> next_click(std::chrono::milliseconds limit) {
  auto c = clicks().recv_blocking_for(limit);
  if (!c) return std::nullopt;
  return std::move(*c);
}

// The target of the notices that settle() shows.
const notify::NotifyTarget kSettled = notify::ChannelTarget{"settle", "settle"};

// A worker on its own thread, fed by the test.
struct Worker {
  rt::Sender<notify::Job> jobs;
  std::unique_ptr<rt::SessionThread> thread;
  explicit Worker(
      std::pair<rt::Sender<notify::Job>, rt::Receiver<notify::Job>> q = rt::unbounded<notify::Job>())
      : jobs(std::move(q.first)),
        thread(std::make_unique<rt::SessionThread>(
            "desktop-notify", notify::platform::run(std::move(q.second), click_queue().first))) {}
  void show(std::string group, std::string title, std::string body, notify::NotifyTarget target) {
    jobs.send(notify::job::Show{
        notify::Notice{std::move(group), std::move(title), std::move(body), std::move(target)}});
  }
  void close(std::string group) { jobs.send(notify::job::CloseGroup{std::move(group)}); }

  // Jobs run in order, the worker takes each answer before it makes its next
  // call, and one service's signals arrive in order. So once a notice of a
  // group of its own is shown and its click has come back, the worker holds
  // every earlier answer and has handled every earlier signal: false when a
  // click came first that nothing should have sent. A click before the worker
  // took that notice's own answer opens nothing, so it is clicked until it does.
  bool settle(NotificationService& service) {
    const std::size_t seen = service.notifies().size();
    show("settle", "settle", "", kSettled);
    if (!service.wait_for_notifies(seen + 1)) return false;
    const std::uint32_t id = service.notifies()[seen].id;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
      service.click(id);
      if (auto c = next_click(50ms)) return *c == kSettled;
    }
    return false;
  }
};

struct LogCapture {
  std::ostringstream text;
  LogCapture() {
    kestrune::base::log::install(*kestrune::base::log::Filter::parse("debug"),
                                 std::make_shared<spdlog::sinks::ostream_sink_mt>(text));
  }
  std::size_t count(const std::string& needle) {
    const std::string s = text.str();
    std::size_t n = 0;
    for (auto at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
    return n;
  }
};

const notify::NotifyTarget kShownChannel = notify::ChannelTarget{"srv:8443", "c1"};

}  // namespace

TEST(NotifyWorker, ShowsReplacesAndForwardsOneClick) {
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  NotificationService service;
  ASSERT_TRUE(service.ok());
  (void)clicks();
  Worker worker;

  worker.show("ch:srv:8443:c1", "ann <b>", "first", kShownChannel);
  worker.show("ch:srv:8443:c1", "ann <b>", "a < b && c > d &lt;", kShownChannel);
  ASSERT_TRUE(service.wait_for_notifies(2));
  ASSERT_TRUE(worker.settle(service));  // the worker has taken both answers
  const auto n = service.notifies();
  EXPECT_EQ(n[0].replaces_id, 0u);
  EXPECT_EQ(n[1].replaces_id, n[0].id);
  EXPECT_EQ(n[1].app_name, "Kestrune");
  EXPECT_EQ(n[1].app_icon, "");        // the icon comes with the desktop entry
  EXPECT_EQ(n[1].summary, "ann <b>");  // the title goes unescaped
  EXPECT_EQ(n[1].body, "a &lt; b &amp;&amp; c &gt; d &amp;lt;");
  EXPECT_EQ(n[1].actions, (std::vector<std::string>{"default", "Open"}));
  // The desktop file that desktop_entry::install writes, without ".desktop".
  EXPECT_EQ(n[1].desktop_entry, std::string(kestrune::desktop::kAppId));
  EXPECT_EQ(n[1].suppress_sound, true);
  EXPECT_EQ(n[1].hint_names.size(), 2u);
  EXPECT_EQ(n[1].expire_timeout, -1);

  service.click(n[1].id);
  EXPECT_EQ(next_click(5s), std::optional(kShownChannel));
  service.click(n[1].id);  // one click opens its target once
  EXPECT_TRUE(worker.settle(service));

  // A dismissed notification, or another action, reports nothing.
  const std::size_t before = service.notifies().size();
  worker.show("dm:k", "bob", "hi", notify::DmTarget{"k"});
  worker.show("transfers", "File", "x", notify::TransfersTarget{});
  ASSERT_TRUE(service.wait_for_notifies(before + 2));
  ASSERT_TRUE(worker.settle(service));  // the worker has taken both answers
  const auto dm = service.notifies()[before].id, transfers = service.notifies()[before + 1].id;
  service.dismiss(dm);
  service.click(dm);
  service.click(transfers, "other");
  service.click(transfers);
  EXPECT_TRUE(worker.settle(service));
}

TEST(NotifyWorker, QuitEndsTheWorkerAndItsSignalThread) {
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  NotificationService service;
  ASSERT_TRUE(service.ok());
  (void)clicks();
  Worker worker;
  worker.show("dm:k", "bob", "hi", notify::DmTarget{"k"});
  ASSERT_TRUE(service.wait_for_notifies(1));
  const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + 2s);
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  const auto names = rt::running_thread_names();
  EXPECT_EQ(std::ranges::find(names, "desktop-notify-wait"), names.end());
  EXPECT_TRUE(worker.thread->finished());
}

TEST(NotifyWorker, ClosesAGroupOnce) {
  kestrune::testing::SessionBus bus;
  NotificationService service;
  ASSERT_TRUE(service.ok());
  (void)clicks();
  Worker worker;

  worker.close("dm:nobody");  // nothing shown in that group: nothing sent
  worker.show("dm:k", "bob", "hi", notify::DmTarget{"k"});
  ASSERT_TRUE(service.wait_for_notifies(1));
  const std::uint32_t id = service.notifies()[0].id;
  worker.close("dm:k");
  worker.close("dm:k");
  worker.show("dm:k", "bob", "again", notify::DmTarget{"k"});
  ASSERT_TRUE(service.wait_for_notifies(2));
  EXPECT_EQ(service.closes(), std::vector<std::uint32_t>{id});
  EXPECT_EQ(service.notifies()[1].replaces_id, 0u);
  // The closed one's signal has ended its wait: a late click reaches nobody.
  service.click(id == service.notifies()[1].id ? 0 : id);
  EXPECT_TRUE(worker.settle(service));
}

TEST(NotifyWorker, MissingServiceLogsAndRecovers) {
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  LogCapture log;
  (void)clicks();
  Worker worker;
  worker.show("dm:k", "bob", "lost", notify::DmTarget{"k"});
  worker.show("dm:k", "bob", "lost too", notify::DmTarget{"k"});
  ASSERT_TRUE(kestrune::testing::eventually([&] { return log.count("desktop notification failed: ") >= 2; }))
      << log.text.str();
  NotificationService service;  // starts afterwards: the first notice after it is shown
  ASSERT_TRUE(service.ok());
  worker.show("dm:k", "bob", "shown", notify::DmTarget{"k"});
  ASSERT_TRUE(service.wait_for_notifies(1));
  EXPECT_EQ(service.notifies().size(), 1u);
  EXPECT_EQ(service.notifies()[0].body, "shown");
  EXPECT_EQ(service.notifies()[0].replaces_id, 0u);
  EXPECT_EQ(log.count("desktop notification failed: "), 2u);
}

TEST(NotifyWorkerNoBus, ClosesAfterTheBusWentAwayLogEachTime) {
  LogCapture log;
  (void)clicks();
  Worker worker;
  {
    kestrune::testing::SessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    NotificationService service;
    ASSERT_TRUE(service.ok());
    worker.show("dm:a", "a", "hi", notify::DmTarget{"a"});
    worker.show("dm:b", "b", "hi", notify::DmTarget{"b"});
    ASSERT_TRUE(service.wait_for_notifies(2));
    ASSERT_TRUE(worker.settle(service));  // the worker has taken both answers
  }
  // Whether the worker's connection has noticed the end of the bus yet or
  // finds out under the next call, each close reports its failure.
  kestrune::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-bus");
  worker.close("dm:a");
  worker.close("dm:b");
  worker.close("dm:b");                              // already forgotten: nothing to do
  worker.jobs = rt::unbounded<notify::Job>().first;  // the last sender goes: the worker ends
  worker.thread->join();
  // Each close of a shown group reports its failure; the one of a forgotten group none.
  EXPECT_EQ(log.count("notifications: no session bus: "), 2u) << log.text.str();
}
