// A person types fast into every kind of field while the machine is busy:
// the program, its desktop and `stress-ng --cpu` share the same two cores.
// Two hundred characters (letters, digits, spaces, punctuation) go into the
// composer, the message search, the profile's tagline, a new
// role's name and a custom theme's hex field, and every character arrives in
// order: in the field, and where the field is saved (the message sent, the
// profile and the role on the server). Fields that take fewer characters
// take them in turns, each turn typed over the last.
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "support/child_process.hpp"
#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

constexpr std::size_t kTyped = 200;

// Mixed text with no pattern the fields turn into something else (emoji
// shortcodes, mentions, emoticons) and no space at its ends.
std::string typed_text() {
  constexpr std::string_view kBase =
      "Pack 5 boxes, (quick!) jugs? \"Yes\" & 100% - $42 [ok] 7+8=15/3 'fine'. ";
  std::string text;
  while (text.size() < kTyped) text += kBase;
  text.resize(kTyped);
  if (text.back() == ' ') text.back() = 'z';
  return text;
}

// The text in turns of at most `most` characters.
std::vector<std::string> turns_of(const std::string& text, std::size_t most) {
  std::vector<std::string> turns;
  for (std::size_t at = 0; at < text.size(); at += most) turns.push_back(text.substr(at, most));
  return turns;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// The last two cores this test may run on: the program, its desktop and the
// load share them (under `taskset -c 0-8`, cores 7 and 8).
cpu_set_t two_cores() {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&allowed);
  CPU_ZERO(&chosen);
  sched_getaffinity(0, sizeof allowed, &allowed);
  int taken = 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 2; --cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  return chosen;
}

class TypingStress : public JourneyTest {
 protected:
  static void SetUpTestSuite() {
    // Before the desktop and the programs start: they inherit the cores.
    const cpu_set_t cores = two_cores();
    sched_setaffinity(0, sizeof cores, &cores);
    // env finds it on the PATH and becomes it, so the pid is stress-ng's.
    load_.emplace(std::vector<std::string>{"/usr/bin/env", "stress-ng", "--cpu",
                                           std::to_string(CPU_COUNT(&cores)), "--timeout", "600s",
                                           "--quiet"});
    JourneyTest::SetUpTestSuite();
    server_.emplace(test_server::Options{.plain = true});
    signed_in_before("first", {&*server_});
  }
  static void TearDownTestSuite() {
    JourneyTest::TearDownTestSuite();
    server_.reset();
    if (load_) {
      ::kill(load_->pid(), SIGTERM);  // stress-ng ends its workers on the way out
      (void)load_->wait_exit(10s);
      load_.reset();
    }
  }
  void SetUp() override {
    ASSERT_TRUE(load_ && load_->running()) << "stress-ng does not run (scripts/install-deps installs it)";
  }

  // Types `text` over what the field `selector` holds, in turns of at most
  // `most` characters; each turn must show whole in the field.
  static void type_in_turns(const std::string& selector, const std::string& text, std::size_t most) {
    Program& a = app();
    for (const std::string& turn : turns_of(text, most)) {
      ASSERT_TRUE(a.type_over(selector, turn))
          << "typed " << js(turn) << ", the field holds "
          << a.page("const f = document.querySelector(" + js(selector) + "); return f ? f.value : null;")
                 .value_or(Json())
                 .dump();
    }
  }

  // Turns the wheel over `area` until `selector` stands wholly inside it.
  static std::optional<Rect> wheel_into_view(const std::string& selector, const std::string& area) {
    Program& a = app();
    const auto box = a.rect(area);
    if (!box) return std::nullopt;
    for (int turn = 0; turn < 30; ++turn) {
      const auto at = a.settled_rect(selector);
      if (at && at->inside(*box)) return at;
      desktop().wheel(box->centre(), at && at->y < box->y ? -2 : 2);
      std::this_thread::sleep_for(150ms);
    }
    return std::nullopt;
  }

  static std::optional<test_server::TestServer> server_;
  static std::optional<ChildProcess> load_;
};

std::optional<test_server::TestServer> TypingStress::server_;
std::optional<ChildProcess> TypingStress::load_;

TEST_F(TypingStress, EveryCharacterArrivesInOrderInEveryKindOfField) {
  Program& a = app();
  const std::string text = typed_text();
  ASSERT_TRUE(a.wait_ready(120s)) << a.output();

  step("the composer");
  ASSERT_TRUE(a.click_text(".channel-btn", "general")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.chat-messages .message').length >= 10;", 60s));
  ASSERT_TRUE(a.type_into("#chat-input", text)) << "the composer shows: " << a.text("#chat-input");
  EXPECT_EQ(a.page("return document.querySelector('#chat-input').innerText;"), Json(text));
  desktop().key("Return");
  const std::string general = server_->world().long_channel_id;
  const auto sent = [&] {
    const auto world = server_->world();
    const auto& history = world.messages.at(general);
    return history.empty() ? std::string() : history.back().content;
  };
  for (int i = 0; i < 200 && sent() != text; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sent(), text);

  step("the search");
  ASSERT_TRUE(a.click(".chat-search-toggle")) << a.last_error();
  ASSERT_TRUE(a.type_into(".chat-search-input", text))
      << a.last_error() << "; the field shows: "
      << a.page("return document.querySelector('.chat-search-input')?.value ?? 'no field';")
             .value_or(Json())
             .dump()
      << ", the focus is on: "
      << a.page("return document.activeElement?.className ?? 'nothing';").value_or(Json()).dump();
  EXPECT_EQ(a.page("return document.querySelector('.chat-search-input').value;"), Json(text));
  desktop().key("Escape");

  step("the profile's tagline");
  ASSERT_TRUE(a.click(".user-card-actions button[title='User Settings']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector('.us-title')?.textContent === 'Profile';"));
  const std::string tagline = ".us-content input[placeholder='Pronouns, profession, anything short']";
  ASSERT_NO_FATAL_FAILURE(type_in_turns(tagline, text, 48));
  ASSERT_TRUE(wheel_into_view(".profile-save-row .primary-btn", ".us-body"))
      << "the Save button never showed";
  const auto save = a.settled_rect(".profile-save-row .primary-btn");
  ASSERT_TRUE(save);
  desktop().click(save->centre());
  ASSERT_TRUE(a.wait_until(
      "return document.querySelector('.profile-save-row .settings-msg')?.textContent === 'Profile saved.';",
      30s))
      << a.text(".profile-save-row");
  const std::string me = server_->user_id("tester");
  const auto world = server_->world();
  const auto own = std::ranges::find(world.users, me, &models::UserEntry::id);
  ASSERT_NE(own, world.users.end());
  EXPECT_EQ(own->tagline.value_or(""), turns_of(text, 48).back());

  step("a custom theme's hex field");
  ASSERT_TRUE(a.click(".us-nav-item[title='Themes']")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector('.us-title')?.textContent === 'Themes';"));
  const std::string fancy_custom = ".theme-row:nth-child(5) > .theme-option:last-child";
  ASSERT_TRUE(a.click(fancy_custom)) << a.last_error();
  const std::string hex = ".custom-color-row .custom-color-hex";
  ASSERT_TRUE(wheel_into_view(hex, ".us-body")) << "the accent row never came into view";
  // Colours in turns: 28 of seven characters, 196 in all.
  std::string colours;
  for (std::size_t i = 0; colours.size() + 7 <= kTyped; ++i)
    colours += fmt::format("#{:02x}{:02x}{:02x}", (i * 37) % 256, (i * 91 + 16) % 256, (i * 53 + 128) % 256);
  ASSERT_NO_FATAL_FAILURE(type_in_turns(hex, colours, 7));
  desktop().key("Return");
  const std::string last_colour = colours.substr(colours.size() - 7);
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('.custom-color-row .custom-color-swatch')?.value === " +
                   js(last_colour) + ";"))
      << "the accent swatch did not take the last colour typed";
  desktop().key("Escape");
  ASSERT_TRUE(a.wait_until("return !document.querySelector('.us-modal');")) << "the settings stay open";

  step("a role's name");
  ASSERT_TRUE(a.open_panel(".server-name-btn", ".ss-modal")) << a.last_error();
  ASSERT_TRUE(a.click_text(".us-nav-item", "Roles")) << a.last_error();
  ASSERT_TRUE(a.click(".ss-role-sidebar-head .ss-icon-btn")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelector('#ss-role-name')?.value === 'new role';"))
      << "the new role is not selected";
  const std::size_t last_turn = kTyped - 32;
  ASSERT_NO_FATAL_FAILURE(type_in_turns("#ss-role-name", text.substr(0, last_turn), 32));
  // The last turn as a person ends it: Save pressed straight after the last
  // key, before the field shows it on a loaded machine. The click waits for
  // every key typed before it.
  const std::string last = text.substr(last_turn);
  ASSERT_TRUE(a.click("#ss-role-name")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.activeElement?.id === 'ss-role-name';", 3s));
  desktop().key("ctrl+a");
  desktop().type(last);
  ASSERT_TRUE(a.click_text(".ss-role-editor .ss-savebar .primary-btn", "Save changes")) << a.last_error();
  EXPECT_TRUE(a.wait_until(
      "return document.querySelector('.ss-role-editor .settings-msg.ok')?.textContent === 'Role saved.';",
      60s))
      << a.text(".ss-role-editor .settings-msg");
  // Saved, the field shows the name as the server keeps it: without the spaces at its ends.
  const std::string role_name = trimmed(last);
  EXPECT_TRUE(
      a.wait_until("return document.querySelector('#ss-role-name')?.value === " + js(role_name) + ";"))
      << "the field holds "
      << a.page("return document.querySelector('#ss-role-name')?.value;").value_or(Json());
  const auto has_role = [&] {
    const auto roles = server_->world().roles;
    return std::ranges::any_of(roles, [&](const models::Role& r) { return r.name == role_name; });
  };
  for (int i = 0; i < 100 && !has_role(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(has_role()) << "no role named " << role_name << " on the server";
}

}  // namespace
}  // namespace kestrune::testing::journey
