// The registration and invites section and the backup section.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "components/settings/server_backup.hpp"
#include "components/settings/server_invites.hpp"
#include "models/invite_link.hpp"
#include "server_settings_fixture.hpp"
#include "support/temp_dir.hpp"
#include "ui/painted.hpp"

namespace kestrune::testing {
namespace {

using components::settings::backup_file_name;
using components::settings::backup_saved_text;
using components::settings::BackupSection;
using components::settings::invite_meta;
using components::settings::RegistrationSection;
using nlohmann::json;
using namespace std::chrono_literals;
using ui::by_class;
using ui::by_text;

constexpr const char* kInvites =
    R"([{"code":"AAA","created_at":"t","expires_at":null,"max_uses":5,"uses":3},
        {"code":"BBB","created_at":"t","expires_at":"2030-01-01 10:00","max_uses":null,"uses":3},
        {"code":"CCC","created_at":"t","expires_at":null,"max_uses":5,"uses":5}])";

class Invites : public ServerSettingsTest {
 protected:
  // This page paints what it is given at once, unless a test holds its paints.
  Invites() {
    dom_.on_script(std::string(ui::kPaintedScript), [this](ui::PageScript& script) {
      if (!hold_paints_) script.finish(json(nullptr));
    });
  }
  void serve(std::string mode, std::optional<std::string> public_address = {}) {
    json info{{"name", "Test Server"}, {"has_avatar", false}, {"registration_mode", mode}};
    if (public_address) info["public_address"] = *public_address;
    server_.route("GET", "/api/v1/settings", Reply::json(info.dump()));
    server_.route("GET", "/api/v1/admin/invites", Reply::json(kInvites));
  }
  void mount_section() {
    sign_in();
    mount_with_dialogs(ui::component(RegistrationSection, s));
  }
  void wait_loaded() {
    ASSERT_TRUE(until([&] { return dom_.find_all(by_class("invite-code")).size() >= 3; }));
  }
  [[nodiscard]] ui::NodeId mode_button(const std::string& label) const {
    return dom_.get(by_class("kind-btn") && by_text(label));
  }
  [[nodiscard]] ui::NodeId invite_row(const std::string& code) const {
    return dom_.parent(dom_.get(by_class("invite-code") && by_text(code)));
  }
  // Whether the list counts `count` rows: the rows built and its spacers,
  // which stand for the rest at a row's pitch each.
  [[nodiscard]] bool lists_rows(std::size_t count) const {
    const auto list = dom_.find(by_class("invite-list"));
    if (!list) return false;
    double height = static_cast<double>(dom_.find_all(by_class("invite-row"), *list).size()) * kRowPitch;
    for (auto spacer : dom_.find_all(by_class("kvlist-spacer"), *list)) {
      double px = 0;
      std::sscanf(dom_.attr(spacer, "style").value_or("").c_str(), "height: %lfpx;", &px);
      height += px;
    }
    return std::abs(height - static_cast<double>(count) * kRowPitch) < 1;
  }
  static constexpr double kRowPitch = 36;  // a row's pitch in the stylesheet
  bool hold_paints_ = false;
};

TEST(InvitesText, MetaTextAndUsedUp) {
  models::Invite i;
  i.code = "X";
  i.uses = 3;
  i.max_uses = 5;
  EXPECT_EQ(invite_meta(i), "3/5 used · never expires");
  i.max_uses.reset();
  i.expires_at = "2030-01-01 10:00";
  EXPECT_EQ(invite_meta(i), "3 used · expires 2030-01-01 10:00 UTC");
  EXPECT_EQ(components::settings::join_link("h:1", "AB"),
            std::string(models::invite_link::kWebPrefix) + "h:1/AB");
  EXPECT_EQ(models::invite_link::parse(components::settings::join_link("h:1", "AB"))->code, "AB")
      << "the parser reads the links back";
}

TEST_F(Invites, BeforeTheSettingsArriveTheModesAreDisabled) {
  server_.route("GET", "/api/v1/settings", Reply::hang());
  mount_section();
  for (auto n : dom_.find_all(by_class("kind-btn"))) {
    EXPECT_TRUE(dom_.attr(n, "disabled"));
    EXPECT_FALSE(dom_.has_class(n, "active"));
  }
  EXPECT_EQ(dom_.text(dom_.find_all(by_class("ss-field-help")).at(0)),
            "Anyone who can reach this server can create an account.");
  EXPECT_TRUE(dom_.find(by_text("No invites yet.")));
}

TEST_F(Invites, ListsCodesAndTheCodeFreeLinkWithThePublicAddress) {
  serve("open", "chat.example.org");
  mount_section();
  wait_loaded();
  EXPECT_TRUE(dom_.has_class(mode_button("Open"), "active"));
  EXPECT_TRUE(dom_.find(by_text("Creating an invite copies a link to it. Links point to chat.example.org.")));
  EXPECT_TRUE(dom_.has_class(invite_row("CCC"), "used-up"));
  EXPECT_FALSE(dom_.has_class(invite_row("AAA"), "used-up"));
  dom_.click(dom_.get(ui::by_tag("button") && by_text("Copy link"), invite_row("No code needed")));
  dom_.click(dom_.get(ui::by_tag("button") && by_text("Copy link"), invite_row("AAA")));
  const std::string web(models::invite_link::kWebPrefix);
  EXPECT_EQ(copied_, (std::vector<std::string>{web + "chat.example.org", web + "chat.example.org/AAA"}));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_tag("button") && by_text("Copied"))), "Copied");
  EXPECT_TRUE(dom_.find(by_text("Copied"), invite_row("AAA")));
}

TEST_F(Invites, AFailedModeChangePutsThePreviousModeBack) {
  serve("invite");
  // The refusal comes late enough for the second click to find the change running.
  Reply refused = Reply::status_only(403);
  refused.delay = 1500ms;
  server_.route("PATCH", "/api/v1/settings", refused);
  mount_section();
  wait_loaded();
  EXPECT_FALSE(dom_.find(by_text("No code needed"))) << "no code-free link unless open";
  EXPECT_TRUE(dom_.find(
      by_text(std::string("Creating an invite copies a link to it. Links point to ") + server_.address() +
              ", the address you're connected to; if people reach the server at another address, "
              "set server.public_address in kestrune.toml.")));
  dom_.click(mode_button("Closed"));
  EXPECT_TRUE(dom_.has_class(mode_button("Closed"), "active")) << "at once";
  dom_.click(mode_button("Open"));  // ignored while the change runs
  ASSERT_TRUE(until([&] { return shows("settings-msg"); }));
  EXPECT_TRUE(dom_.has_class(mode_button("Invite only"), "active"));
  const auto patches = sent("PATCH", "/api/v1/settings");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(json::parse(patches[0].body), (json{{"registration_mode", "closed"}}));
  EXPECT_EQ(*message(), "Couldn't change registration: HTTP status client error (403 Forbidden) for url (" +
                            server_.base_url() + "/api/v1/settings)");
}

// The section opened again shows the mode it showed last while it asks the
// server; the answer then arrives late. An untouched mode follows it; a
// clicked one stays the user's while its change runs and is not undone by an
// answer older than it, and a refused change shows the server's mode as it
// is now, not the one shown before the click.
TEST_F(Invites, TheLoadAnswerNeverOverwritesAClickAndARefusalShowsTheServersMode) {
  struct Case {
    const char* what;
    const char* server_mode;  // the mode the server holds as the section opens again
    const char* click;        // the mode button clicked before the late answer arrives, if any
    unsigned status;          // the answer to the change
    Milliseconds change_delay;
    const char* once_loaded;  // the active mode once the load answered
    const char* at_end;       // and once the change ended
  };
  const Case cases[] = {
      {"untouched", "closed", nullptr, 204, 0ms, "Closed", "Closed"},
      {"clicked, accepted before the answer", "open", "Invite only", 204, 0ms, "Invite only", "Invite only"},
      {"clicked, refused after the answer", "closed", "Invite only", 403, 1200ms, "Invite only", "Closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A first opening leaves "Open" as the mode shown last. It has loaded
    // once its own invites request is in: counted before that, a request of
    // this opening could arrive late and pass for the next one's.
    keep_settings({.info = {{"name", "Test Server"}, {"has_avatar", false}, {"registration_mode", "open"}}});
    const auto first_lists = sent("GET", "/api/v1/admin/invites").size();
    mount_section();
    ASSERT_TRUE(asked_again("GET", "/api/v1/admin/invites", first_lists));
    EXPECT_TRUE(dom_.has_class(mode_button("Open"), "active"));
    // Each answer now carries the mode as it was when its request came in,
    // and arrives late.
    elsewhere([&](Kept& k) {
      k.info["registration_mode"] = c.server_mode;
      k.settings_delay = 600ms;
      k.patch_status = c.status;
      k.patch_delay = c.change_delay;
    });
    const auto lists = sent("GET", "/api/v1/admin/invites").size();
    const auto patches = sent("PATCH", "/api/v1/settings").size();
    mount_section();
    EXPECT_TRUE(dom_.has_class(mode_button("Open"), "active")) << "the mode shown last, at once";
    if (c.click) dom_.click(mode_button(c.click));
    // The invites are asked for once the settings have answered.
    ASSERT_TRUE(asked_again("GET", "/api/v1/admin/invites", lists));
    EXPECT_TRUE(dom_.has_class(mode_button(c.once_loaded), "active"));
    // The change may reach the server after the invites request does.
    if (c.click) ASSERT_TRUE(asked_again("PATCH", "/api/v1/settings", patches));
    if (c.status == 403) ASSERT_TRUE(until([&] { return shows("settings-msg"); }));
    EXPECT_TRUE(dom_.has_class(mode_button(c.at_end), "active"));
    EXPECT_EQ(sent("PATCH", "/api/v1/settings").size(), patches + (c.click ? 1 : 0));
  }
}

// Another admin changes the registration mode and the invites while the
// section is open, and nothing pushes either. The section loads both again
// when the server says its settings changed, when the window comes back to
// the front and after the user's own change; an invite created here stays
// first, where its creation put it.
TEST_F(Invites, ChangesMadeElsewhereShowAfterAPushTheWindowsReturnOrAnOwnChange) {
  enum class Reason { push, window_returns, own_revoke, own_create };
  const std::pair<const char*, Reason> cases[] = {
      {"pushed", Reason::push},
      {"window returns", Reason::window_returns},
      {"own revoke", Reason::own_revoke},
      {"own create", Reason::own_create},
  };
  for (const auto& [what, reason] : cases) {
    SCOPED_TRACE(what);
    keep_settings({.info = {{"name", "Test Server"}, {"has_avatar", false}, {"registration_mode", "invite"}},
                   .invites = json::parse(kInvites)});
    mount_section();
    // What the section showed last comes at once, then the server's.
    ASSERT_TRUE(until([&] {
      return dom_.has_class(mode_button("Invite only"), "active") &&
             dom_.find_all(by_class("invite-code")).size() == 3;
    }));
    elsewhere([](Kept& k) {
      k.info["registration_mode"] = "closed";
      k.invites.push_back(
          {{"code", "DDD"}, {"created_at", "t"}, {"expires_at", nullptr}, {"max_uses", 1}, {"uses", 0}});
    });
    if (reason == Reason::push) push_server_updated();
    if (reason == Reason::window_returns) window_returns();
    if (reason == Reason::own_revoke) dom_.click(dom_.get(by_text("Revoke"), invite_row("BBB")));
    if (reason == Reason::own_create) dom_.click(dom_.get(ui::by_tag("button") && by_text("Create invite")));
    const std::vector<std::string> want =
        reason == Reason::own_revoke   ? std::vector<std::string>{"AAA", "CCC", "DDD"}
        : reason == Reason::own_create ? std::vector<std::string>{"NEW1", "AAA", "BBB", "CCC", "DDD"}
                                       : std::vector<std::string>{"AAA", "BBB", "CCC", "DDD"};
    const auto codes = [&] {
      std::vector<std::string> out;
      for (auto n : dom_.find_all(by_class("invite-code"))) out.push_back(dom_.text(n));
      return out;
    };
    // The list shown at once is the last one seen (an earlier case's), and the
    // mode and the list come in two answers: what counts is where it settles.
    EXPECT_TRUE(until([&] { return codes() == want; })) << "the invite created elsewhere never shows";
    EXPECT_EQ(codes(), want);
    ASSERT_TRUE(until([&] { return dom_.has_class(mode_button("Closed"), "active"); }));
    EXPECT_FALSE(shows("settings-msg"));
  }
}

// A failed invites load is said until a later load brings the invites; a
// failure said since stays.
TEST_F(Invites, TheFailureOfTheInvitesLoadEndsWhenALaterLoadBringsThem) {
  const Kept kept{.info = {{"name", "Test Server"}, {"has_avatar", false}, {"registration_mode", "invite"}},
                  .invites = json::parse(kInvites)};
  keep_settings(kept);
  server_.route("GET", "/api/v1/admin/invites", Reply::status_only(500));
  mount_section();
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  EXPECT_TRUE(message()->starts_with("Couldn't load invites: ")) << *message();

  keep_settings(kept);
  server_.route("DELETE", "/api/v1/admin/invites/*", Reply::status_only(403));
  window_returns();
  wait_loaded();
  EXPECT_FALSE(message()) << "the load it spoke of has succeeded";

  const auto lists = sent("GET", "/api/v1/admin/invites").size();
  dom_.click(dom_.get(by_text("Revoke"), invite_row("AAA")));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  ASSERT_TRUE(asked_again("GET", "/api/v1/admin/invites", lists));
  settle();
  EXPECT_TRUE(message()->starts_with("Couldn't revoke: ")) << *message();
}

TEST_F(Invites, CreatingCopiesTheLinkAndPutsTheInviteFirstRevokeRemovesIt) {
  keep_settings({.info = {{"name", "Test Server"}, {"has_avatar", false}, {"registration_mode", "open"}},
                 .invites = json::parse(kInvites)});
  mount_section();
  wait_loaded();
  const auto selects = dom_.find_all(ui::by_tag("select"));
  dom_.input(selects.at(0), "");
  dom_.input(selects.at(1), "");
  dom_.click(dom_.get(ui::by_tag("button") && by_text("Create invite")));
  ASSERT_TRUE(until([&] { return dom_.find(by_text("NEW1")).has_value(); }));
  EXPECT_EQ(json::parse(sent("POST", "/api/v1/admin/invites").at(0).body),
            (json{{"expires_in_hours", nullptr}, {"max_uses", nullptr}}));
  EXPECT_EQ(dom_.text(dom_.find_all(by_class("invite-code")).at(1)), "NEW1")
      << "first after the code-free row";
  EXPECT_EQ(copied_.back(), std::string(models::invite_link::kWebPrefix) + server_.address() + "/NEW1");
  EXPECT_TRUE(dom_.find(by_text("Copied"), invite_row("NEW1")));
  dom_.click(dom_.get(by_text("Revoke"), invite_row("AAA")));
  ASSERT_TRUE(until([&] { return !dom_.find(by_class("invite-code") && by_text("AAA")); }));
  EXPECT_EQ(sent("DELETE", "/api/v1/admin/invites/AAA").size(), 1u);
}

TEST_F(Invites, ThousandsOfInvitesBuildTheRowsInViewAndAFarOneRevokes) {
  constexpr int kCount = 5000;
  constexpr double kRow = 36;  // a row's pitch in the stylesheet
  json all = json::array();
  for (int i = 0; i < kCount; ++i)
    all.push_back({{"code", fmt::format("C{:04}", i)},
                   {"created_at", "t"},
                   {"expires_at", nullptr},
                   {"max_uses", 1},
                   {"uses", 0}});
  keep_settings({.info = {{"name", "Test Server"}, {"has_avatar", false}, {"registration_mode", "invite"}},
                 .invites = std::move(all)});
  mount_section();
  ASSERT_TRUE(until([&] { return dom_.find(by_class("invite-code") && by_text("C0000")).has_value(); }));
  ASSERT_TRUE(until([&] { return lists_rows(kCount); })) << "the first rows came, the rest never";
  // The rows of the list's tallest view (360 px) and a margin of ten below,
  // not those of a window's height; the page's report of the view, once
  // drawn, builds no more.
  constexpr std::size_t kBuilt = 10 + 10;
  const auto rows = [&] { return dom_.find_all(by_class("invite-row")).size(); };
  EXPECT_EQ(rows(), kBuilt);
  EXPECT_TRUE(dom_.find(by_class("invite-code") && by_text("C0019")));
  dom_.fire(dom_.get(by_class("invite-list")), ui::EventKind::scroll,
            {.scroll_top = 0,
             .scroll_height = kCount * kRow,
             .client_height = 360,
             .first_row = "C0000",
             .last_row = "C0009"});
  EXPECT_EQ(rows(), kBuilt);
  EXPECT_FALSE(dom_.find(by_class("invite-code") && by_text("C4000")));
  dom_.fire(dom_.get(by_class("invite-list")), ui::EventKind::scroll,
            {.scroll_top = 4000 * kRow, .scroll_height = kCount * kRow, .client_height = 360});
  ASSERT_TRUE(dom_.find(by_class("invite-code") && by_text("C4000")));
  dom_.click(dom_.get(by_text("Revoke"), invite_row("C4000")));
  ASSERT_TRUE(until([&] { return !dom_.find(by_class("invite-code") && by_text("C4000")); }));
  EXPECT_EQ(sent("DELETE", "/api/v1/admin/invites/C4000").size(), 1u);
}

// A long list's first rows show while the whole is still being read (the
// blocking pool's one thread held, so the whole cannot be); the whole then
// brings every row, scrolled to far down. An answer whose whole fails takes
// the rows it showed away again and says so.
// A list long enough to be read aside, without its closing bracket.
std::string long_invite_list(int count) {
  std::string answer = "[";
  for (int i = 0; i < count; ++i)
    answer += fmt::format(R"({}{{"code":"C{:04}","created_at":"t","expires_at":null,"max_uses":1,"uses":0}})",
                          i ? "," : "", i);
  return answer;
}

TEST_F(Invites, ALongListShowsItsFirstRowsBeforeTheWholeIsRead) {
  constexpr int kCount = 5000;
  const std::string answer = long_invite_list(kCount);
  struct Case {
    const char* what;
    std::string answer;
    bool whole_reads;
  };
  // The failure first: it leaves the section remembering no invites, so
  // that the second opening again starts from none.
  const Case cases[] = {
      {"a whole that fails", answer + R"(,{"code":"X"}])", false},
      {"a whole that reads", answer + "]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json info{{"name", "Test Server"}, {"has_avatar", false}, {"registration_mode", "invite"}};
    server_.route("GET", "/api/v1/settings", Reply::json(info.dump()));
    server_.route("GET", "/api/v1/admin/invites", Reply::json(c.answer));
    sign_in();
    std::promise<void> release;
    std::atomic<bool> holding = false;
    auto hold = rt::spawn(runtime_.ui(),
                          [](std::shared_future<void> released, std::atomic<bool>* held) -> rt::Task<void> {
                            co_await rt::spawn_blocking([released, held] {
                              *held = true;
                              released.wait();
                            });
                          }(release.get_future().share(), &holding));
    ASSERT_TRUE(until([&] { return holding.load(); }));
    mount_with_dialogs(ui::component(RegistrationSection, s));
    ASSERT_TRUE(until([&] { return dom_.find(by_class("invite-code") && by_text("C0000")).has_value(); }))
        << "no row before the whole list is read";
    EXPECT_FALSE(dom_.find(by_text("No invites yet.")));
    EXPECT_FALSE(lists_rows(kCount));
    release.set_value();
    ASSERT_TRUE(until([&] { return hold.ended(); }));
    if (c.whole_reads) {
      ASSERT_TRUE(until([&] { return lists_rows(kCount); }));
      dom_.fire(dom_.get(by_class("invite-list")), ui::EventKind::scroll,
                {.scroll_top = 4000 * kRowPitch, .scroll_height = kCount * kRowPitch, .client_height = 360});
      EXPECT_TRUE(until([&] { return dom_.find(by_class("invite-code") && by_text("C4000")).has_value(); }));
      EXPECT_FALSE(message());
    } else {
      ASSERT_TRUE(until([&] { return message().has_value(); }));
      EXPECT_EQ(*message(), "Couldn't load invites: error decoding response body");
      EXPECT_FALSE(dom_.find(by_class("invite-code") && by_text("C0000")))
          << "a list the server did not give";
      EXPECT_TRUE(dom_.find(by_text("No invites yet.")));
    }
  }
}

// The whole of a long list is read only once the page has painted its
// first rows: read meanwhile, it would take a core from that paint. The
// blocking pool has one thread, so a job queued after the head shows ends
// after any decode queued before it.
TEST_F(Invites, ALongListIsReadWhollyOnlyOnceItsFirstRowsArePainted) {
  constexpr int kCount = 5000;
  hold_paints_ = true;
  json info{{"name", "Test Server"}, {"has_avatar", false}, {"registration_mode", "invite"}};
  server_.route("GET", "/api/v1/settings", Reply::json(info.dump()));
  server_.route("GET", "/api/v1/admin/invites", Reply::json(long_invite_list(kCount) + "]"));
  mount_section();
  ASSERT_TRUE(until([&] { return dom_.find(by_class("invite-code") && by_text("C0000")).has_value(); }));
  auto behind = rt::spawn(runtime_.ui(), []() -> rt::Task<void> { co_await rt::spawn_blocking([] {}); }());
  ASSERT_TRUE(until([&] { return behind.ended(); }));
  rt::run_until_idle();
  dom_.settle();
  EXPECT_FALSE(lists_rows(kCount)) << "the whole was read before the page painted the head";

  ui::PageScript* painted = nullptr;
  for (auto* script : dom_.scripts())
    if (script->script() == ui::kPaintedScript && !script->finished()) painted = script;
  ASSERT_NE(painted, nullptr) << "nothing waits for the page's paint";
  painted->finish(json(nullptr));
  EXPECT_TRUE(until([&] { return lists_rows(kCount); }));
}

class Backup : public ServerSettingsTest {
 protected:
  void mount_section() {
    sign_in();
    mount_with_dialogs(ui::component(BackupSection, s));
  }
  void download() { dom_.click(dom_.get(ui::by_tag("button"))); }
  TempDir dir_;
  std::filesystem::path target_ = dir_.path() / "backup.db";
};

TEST(BackupText, FileNameAndSizeText) {
  std::tm day{};
  day.tm_year = 125;
  day.tm_mon = 0;
  day.tm_mday = 31;
  day.tm_hour = 12;
  EXPECT_EQ(backup_file_name(std::mktime(&day)), "kestrune-backup-2025-01-31.db");
  EXPECT_EQ(backup_saved_text(1'572'864), "Backup saved (1.5 MB).");
  EXPECT_EQ(backup_saved_text(0), "Backup saved (0.0 MB).");
  EXPECT_EQ(backup_saved_text(262'144), "Backup saved (0.2 MB).");
  EXPECT_EQ(backup_saved_text(786'432), "Backup saved (0.8 MB).");
}

TEST_F(Backup, StreamsTheBodyIntoTheChosenFile) {
  Reply reply = Reply::text(std::string(262'144, 'd'));
  reply.chunk_size = 65'536;
  server_.route("GET", "/api/v1/admin/backup", reply);
  dialogs_->queued = {ScriptedDialogs::Paths{{target_}}};
  mount_section();
  download();
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  EXPECT_EQ(*message(), "Backup saved (0.2 MB).");
  EXPECT_EQ(std::filesystem::file_size(target_), 262'144u);
  EXPECT_TRUE(dialogs_->asked.at(0).text.starts_with("kestrune-backup-"));
}

TEST_F(Backup, RefusalsAndACutBodyLeaveTheOldFileAlone) {
  std::ofstream(target_) << "old";
  struct Case {
    Reply reply;
    std::string want_start;
  };
  Reply cut = Reply::text(std::string(100'000, 'd'));
  cut.cut_after = 50'000;
  const Case cases[] = {
      {Reply::status_only(403), "Backup failed: only admins can download backups"},
      {Reply::status_only(404), "Backup failed: this server is too old to offer backups"},
      {Reply::status_only(500), "Backup failed: server error 500 Internal Server Error"},
      {cut, "Backup failed: "},
  };
  mount_section();
  for (const auto& c : cases) {
    server_.route("GET", "/api/v1/admin/backup", c.reply);
    dialogs_->queued = {ScriptedDialogs::Paths{{target_}}};
    download();
    ASSERT_TRUE(until(
        [&] { return message().has_value() && !dom_.attr(dom_.get(ui::by_tag("button")), "disabled"); }));
    EXPECT_TRUE(message()->starts_with(c.want_start)) << *message();
    std::ifstream in(target_);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << "no temporary left";
  }
  // A cancelled dialog keeps the last outcome.
  const auto before = message();
  download();
  settle();
  EXPECT_EQ(message(), before);
}

}  // namespace
}  // namespace kestrune::testing
