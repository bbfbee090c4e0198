// The request side of desktop notifications: which requests become jobs
// under which settings, focus and status, and the titles, bodies and group
// keys they carry.
#include <gtest/gtest.h>

#include "desktop/notify.hpp"
#include "rt/channel.hpp"

namespace notify = kestrune::desktop::notify;
namespace rt = kestrune::rt;

namespace {

// A worker's slot of one test, filled with a queue that collects what is posted.
struct Posted {
  notify::WorkerSlot slot;
  rt::Receiver<notify::Job> jobs;
  Posted() : jobs(open(slot)) {}
  static rt::Receiver<notify::Job> open(notify::WorkerSlot& slot) {
    auto [tx, rx] = rt::unbounded<notify::Job>();
    slot.install(std::move(tx));
    return std::move(rx);
  }
  std::vector<notify::Notice> shown() {
    std::vector<notify::Notice> out;
    while (auto job = jobs.try_recv())
      if (auto* s = std::get_if<notify::job::Show>(&*job)) out.push_back(s->notice);
    return out;
  }
};

notify::Conditions unfocused() {
  notify::Conditions c;
  c.window_focused = false;
  return c;
}

const notify::NotifyTarget kChannel = notify::ChannelTarget{"chat.example:8443", "c1"};

}  // namespace

TEST(NotifyGroups, KeysAreConcatenatedUnescaped) {
  EXPECT_EQ(notify::group(kChannel), "ch:chat.example:8443:c1");
  EXPECT_EQ(notify::group(notify::DmTarget{"ab12"}), "dm:ab12");
  EXPECT_EQ(notify::group(notify::TransfersTarget{}), "transfers");
  EXPECT_EQ(notify::group(notify::SignInTarget{}), "sign-in");
}

TEST(NotifyGroups, TruncateCountsCodePoints) {
  const std::string a200(200, 'a');
  EXPECT_EQ(notify::truncate(a200), a200);
  EXPECT_EQ(notify::truncate(a200 + "b"), a200 + "…");
  std::string e200;
  for (int i = 0; i < 200; ++i) e200 += "é";
  EXPECT_EQ(notify::truncate(e200), e200);  // 400 bytes, 200 characters: whole
  EXPECT_EQ(notify::truncate(e200 + "€"), e200 + "…");
  EXPECT_EQ(notify::truncate(""), "");
}

TEST(NotifyMessages, SwitchesFocusAndBusyDecide) {
  struct Case {
    const char* name;
    notify::MessageKind kind;
    void (*set)(notify::Conditions&);
    bool shown;
  };
  const Case cases[] = {
      {"all on, unfocused", notify::MessageKind::Channel, [](notify::Conditions&) {}, true},
      {"master switch off", notify::MessageKind::Mention,
       [](notify::Conditions& c) { c.desktop_enabled = false; }, false},
      {"channel messages off", notify::MessageKind::Channel,
       [](notify::Conditions& c) { c.desktop_channel_messages = false; }, false},
      {"channel messages off, a mention", notify::MessageKind::Mention,
       [](notify::Conditions& c) { c.desktop_channel_messages = false; }, true},
      {"mentions off", notify::MessageKind::Mention,
       [](notify::Conditions& c) { c.desktop_mentions = false; }, false},
      {"dms off", notify::MessageKind::Dm, [](notify::Conditions& c) { c.desktop_dms = false; }, false},
      {"focused", notify::MessageKind::Dm, [](notify::Conditions& c) { c.window_focused = true; }, false},
      {"busy", notify::MessageKind::Dm, [](notify::Conditions& c) { c.manual_status = "busy"; }, false},
      {"Busy in another case", notify::MessageKind::Dm,
       [](notify::Conditions& c) { c.manual_status = "Busy"; }, true},
      {"away", notify::MessageKind::Channel, [](notify::Conditions& c) { c.manual_status = "away"; }, true},
  };
  for (const auto& c : cases) {
    Posted posted;
    notify::Conditions conditions = unfocused();
    c.set(conditions);
    notify::message(posted.slot, conditions, c.kind, kChannel, "ann", std::nullopt, std::string("hi"));
    EXPECT_EQ(posted.shown().size(), c.shown ? 1u : 0u) << c.name;
  }
}

TEST(NotifyMessages, TitleAndBody) {
  struct Case {
    std::optional<std::string> context;
    std::optional<std::string> preview;
    bool preview_on;
    std::string title;
    std::string body;
  };
  // Each line of someone else's text is isolated, like the names of the title.
  const auto line = [](const std::string& text) { return "\u2068" + text + "\u2069"; };
  const std::string long_title(300, 't');
  const Case cases[] = {
      {"#general · Home", std::string("  hello <b>&amp;\n"), true,
       "\u2068ann\u2069 (\u2068#general · Home\u2069)", line("hello <b>&amp;")},
      {std::nullopt, std::string(" \n\t "), true, "\u2068ann\u2069", "New message"},
      {std::nullopt, std::nullopt, true, "\u2068ann\u2069", "New message"},
      {std::nullopt, std::string("secret"), false, "\u2068ann\u2069", "New message"},
      {std::nullopt, std::string(201, 'x'), true, "\u2068ann\u2069", line(std::string(200, 'x') + "…")},
      // Control characters go, from the names and the body; the body's line breaks stay, as one "\n".
      {std::string("gen\x1b[2Jeral"), std::string(" line one\r\nline\x1b[31m two\x07\u009b\n"), true,
       "\u2068ann\u2069 (\u2068gen[2Jeral\u2069)", line("line one") + "\n" + line("line[31m two")},
      {std::nullopt, std::string("\x1b\x07\x7f\r\n"), true, "\u2068ann\u2069", "New message"},
      {std::nullopt, std::string(250, '\x1b') + "hi", true, "\u2068ann\u2069", line("hi")},
      // A body of megabytes is cut to its first kBodyScan code points before anything else reads it:
      // what comes after them is never looked at, and a body cut there ends in "…" however short.
      {std::nullopt, std::string(7 << 20, 'x'), true, "\u2068ann\u2069", line(std::string(200, 'x') + "…")},
      {std::nullopt, std::string(700, '\x1b') + "hi" + std::string(7 << 20, '\x1b'), true, "\u2068ann\u2069",
       line("hi…")},
      {std::nullopt, std::string(notify::kBodyScan, ' ') + "late" + std::string(7 << 20, ' '), true,
       "\u2068ann\u2069", "New message"},
      {std::nullopt, std::string(notify::kBodyScan - 2, '\x07') + "hi", true, "\u2068ann\u2069", line("hi")},
      // A channel name cannot reorder the title around it.
      {std::string("exe.\u202Egnp"), std::nullopt, true, "\u2068ann\u2069 (\u2068exe.[U+202E]gnp\u2069)",
       "New message"},
      // Nor can a body's unclosed override or isolate reorder the rest of its line.
      {std::nullopt, std::string("pay \u202E0001 ot\nsee \u2066me"), true, "\u2068ann\u2069",
       line("pay [U+202E]0001 ot") + "\n" + line("see [U+2066]me")},
  };
  for (const auto& c : cases) {
    Posted posted;
    notify::Conditions conditions = unfocused();
    conditions.desktop_preview = c.preview_on;
    notify::message(posted.slot, conditions, notify::MessageKind::Channel, kChannel, "ann", c.context,
                    c.preview);
    auto shown = posted.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, c.title);
    EXPECT_EQ(shown[0].body, c.body);
    EXPECT_EQ(shown[0].group, "ch:chat.example:8443:c1");
    EXPECT_EQ(shown[0].target, kChannel);
  }
  Posted posted;
  notify::message(posted.slot, unfocused(), notify::MessageKind::Dm, notify::DmTarget{"k"}, long_title,
                  std::nullopt, std::nullopt);
  EXPECT_EQ(posted.shown().at(0).title, "\u2068" + long_title + "\u2069");  // never shortened
}

TEST(NotifyTransfersAndSignIn, FollowTheirRules) {
  {
    Posted posted;
    notify::Conditions c = unfocused();
    notify::file_transfer(posted.slot, c, "File offered", std::string(250, 'f'));
    notify::file_transfer(posted.slot, c, "File\x1b offered\n",
                          "\u2068a\x1b.txt\u2069\x07 from \u2068ann\u2069");
    c.desktop_dms = false;
    notify::file_transfer(posted.slot, c, "silenced", "by the DM switch");
    auto shown = posted.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].group, "transfers");
    EXPECT_EQ(shown[0].body, std::string(200, 'f') + "…");
    EXPECT_EQ(shown[1].title, "File offered ");
    EXPECT_EQ(shown[1].body, "\u2068a.txt\u2069 from \u2068ann\u2069");
    EXPECT_EQ(shown[0].target, notify::NotifyTarget(notify::TransfersTarget{}));
  }
  {
    Posted posted;
    notify::Conditions busy = unfocused();
    busy.manual_status = "busy";
    notify::file_transfer(posted.slot, busy, "File offered", "");
    notify::sign_in_request(posted.slot, false, "Laptop");  // neither switches nor "busy" apply
    notify::sign_in_request(posted.slot, true, "Phone");    // focused: nothing
    auto shown = posted.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Sign-in request");
    EXPECT_EQ(shown[0].body, "\u2068Laptop\u2069 wants to sign in with your Kestrune ID");
    EXPECT_EQ(shown[0].group, "sign-in");
  }
}

TEST(NotifyDismiss, PostsCloseAlwaysAndVanishesWithoutWorker) {
  {
    Posted posted;
    notify::dismiss(posted.slot, kChannel);
    auto job = posted.jobs.try_recv();
    ASSERT_TRUE(job);
    EXPECT_EQ(std::get<notify::job::CloseGroup>(*job).group, "ch:chat.example:8443:c1");
  }
  // No worker: requests and withdrawals are dropped without a trace, and
  // a worker that comes later finds none of them.
  notify::WorkerSlot none;
  notify::dismiss(none, kChannel);
  notify::message(none, unfocused(), notify::MessageKind::Dm, notify::DmTarget{"k"}, "x", std::nullopt,
                  std::nullopt);
  auto later = Posted::open(none);
  EXPECT_FALSE(later.try_recv());
}
