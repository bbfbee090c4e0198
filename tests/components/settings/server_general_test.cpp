// The General tab: the limit parser and its field form, the size text, the
// server-info load, saving name and limit with their failures, the icon, and
// a rename by someone else while the tab is open.
#include <fstream>

#include "server_settings_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::testing {
namespace {

using components::settings::GeneralTab;
using components::settings::GeneralTabProps;
using components::settings::limit_to_field;
using components::settings::LimitField;
using components::settings::parse_limit;
using components::settings::size_text;
using nlohmann::json;
using ui::by_class;
using ui::by_id;

// The units are binary: 1 MB is 1,048,576 bytes and 1 GB is 1,024 of those. The limit's bounds,
// the field and the size text all count in them.
constexpr std::uint64_t kMb = 1ull << 20;
constexpr std::uint64_t kGb = 1ull << 30;

TEST(ServerGeneralLimit, ParsesInItsUnitWithinOneMbAnd1024Gb) {
  struct Case {
    const char* text;
    bool gb;
    std::variant<std::uint64_t, std::string> want;
  };
  // Both bounds are themselves allowed: 1048576 MB is exactly 1024 GB and passes, one MB more is
  // refused. 1e300 GB is far beyond 64 bits, so the upper bound has to be checked before the value
  // becomes an integer. inf and nan get the above-zero answer rather than "too large" or "enter a
  // number", and text after the digits, as in "12 MB", makes the whole input no number.
  const Case cases[] = {
      {"1", false, kMb},
      {" 25 ", false, 25 * kMb},
      {"25", true, 25 * kGb},
      {"1024", true, 1024 * kGb},
      {"1048576", false, 1024 * kGb},
      {"1.5", false, kMb + kMb / 2},
      {"1e1", false, 10 * kMb},
      {"0.5", false, std::string("The limit can't be less than 1 MB.")},
      {"1024.001", true, std::string("The limit can't be more than 1024 GB.")},
      {"1048577", false, std::string("The limit can't be more than 1024 GB.")},
      {"1e300", true, std::string("The limit can't be more than 1024 GB.")},
      {"", false, std::string("Enter a number.")},
      {"12 MB", false, std::string("Enter a number.")},
      {"abc", false, std::string("Enter a number.")},
      {"0", false, std::string("Enter a number above zero.")},
      {"-3", false, std::string("Enter a number above zero.")},
      {"inf", true, std::string("Enter a number above zero.")},
      {"nan", false, std::string("Enter a number above zero.")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_limit(c.text, c.gb), c.want) << c.text << (c.gb ? " GB" : " MB");
}

// The field uses GB only when the limit is a whole number of them: 1.5 GB becomes 1536 in MB, 2 GB
// becomes 2 with the flag set, and zero stays in MB. A long fraction is shown to two decimals, as
// 1,000,000 / 1,048,576 = 0.9537 gives 0.95.
TEST(ServerGeneralLimit, FieldFormAndSizeText) {
  EXPECT_EQ(limit_to_field(kMb), (LimitField{"1", false}));
  EXPECT_EQ(limit_to_field(kMb + kMb / 2), (LimitField{"1.5", false}));
  EXPECT_EQ(limit_to_field(1'000'000), (LimitField{"0.95", false}));
  EXPECT_EQ(limit_to_field(kGb + kGb / 2), (LimitField{"1536", false}));
  EXPECT_EQ(limit_to_field(2 * kGb), (LimitField{"2", true}));
  EXPECT_EQ(limit_to_field(0), (LimitField{"0", false}));
  // Plain bytes get no decimal and the larger units get one, so 1536 / 1024 reads 1.5 KB. GB is
  // the last unit: 4096 GB stays in GB.
  EXPECT_EQ(size_text(500), "500 B");
  EXPECT_EQ(size_text(1536), "1.5 KB");
  EXPECT_EQ(size_text(25 * kMb), "25.0 MB");
  EXPECT_EQ(size_text(1024 * kGb), "1024.0 GB");
  EXPECT_EQ(size_text(4096 * kGb), "4096.0 GB");
}

// Serves one limit and mounts the whole tab. The tab remembers the last limit from one mount to
// the next, which some tests below check and others have to allow for.
class ServerGeneral : public ServerSettingsTest {
 protected:
  // `delay` holds the answer back, so that what shows meanwhile can be seen.
  void serve_limit(std::uint64_t limit, Milliseconds delay = Milliseconds{0}) {
    server_.route("GET", "/api/v1/admin/invites", Reply::json("[]"));
    auto reply =
        Reply::json(json{{"name", "Test Server"}, {"has_avatar", false}, {"max_upload_bytes", limit}}.dump());
    reply.delay = delay;
    server_.route("GET", "/api/v1/settings", std::move(reply));
  }
  void mount_tab(bool admin = true) {
    mount_with_dialogs(ui::component(GeneralTab, GeneralTabProps{s, admin}));
  }
  // The field is disabled until a limit is known. Once one is remembered, a new mount enables the
  // field at once and this returns before the new answer is in, so a test that needs that answer
  // has to wait for its value. A failed ASSERT here leaves only this helper, not the test.
  void wait_loaded() {
    ASSERT_TRUE(until([&] { return !dom_.attr(dom_.get(by_id("ss-upload-limit")), "disabled"); }));
  }
  [[nodiscard]] std::string limit_value() const { return dom_.value(dom_.get(by_id("ss-upload-limit"))); }
  [[nodiscard]] bool gb_active() const {
    return dom_.attr(dom_.get(ui::by_attr("role", "radio") && ui::by_text("GB")), "aria-checked") == "true";
  }
};

// The tab opened again shows the limit the server gave last at once, and
// the server's new answer then replaces it.
TEST_F(ServerGeneral, LoadsTheLimitInTheUnitThatFitsAndStaysClean) {
  serve_limit(kGb + kGb / 2);
  sign_in();
  mount_tab();
  EXPECT_EQ(dom_.attr(dom_.get(by_id("ss-upload-limit")), "placeholder"), "Loading…");
  wait_loaded();
  EXPECT_EQ(limit_value(), "1536");
  EXPECT_FALSE(gb_active());
  EXPECT_FALSE(shows("ss-savebar"));

  // Fetched again, the last limit shows until the new one arrives.
  serve_limit(2 * kGb, Milliseconds{1500});
  mount_tab();
  // The delay of 1.5 seconds keeps the new answer away while these two lines look at the
  // remembered limit. Without it the field could already hold 2.
  EXPECT_EQ(dom_.attr(dom_.get(by_id("ss-upload-limit")), "disabled"), std::nullopt);
  EXPECT_EQ(limit_value(), "1536");
  ASSERT_TRUE(until([&] { return limit_value() == "2"; }));
  EXPECT_TRUE(gb_active());
  EXPECT_FALSE(shows("ss-savebar"));
}

TEST_F(ServerGeneral, UnitSwitchReadsTheSameNumberAndBadInputDisablesSave) {
  serve_limit(25 * kMb);
  sign_in();
  mount_tab();
  wait_loaded();
  // Switching the unit keeps the typed number and changes what it means, from 25 MB to 25 GB;
  // nothing is converted.
  dom_.click(dom_.get(ui::by_attr("role", "radio") && ui::by_text("GB")));
  EXPECT_EQ(limit_value(), "25");
  EXPECT_TRUE(shows("ss-savebar")) << "25 GB is another limit";
  // 0.0001 GB is about 107,374 bytes, roughly a tenth of a MB, so the lower bound refuses it
  // although the number is above zero.
  dom_.input(dom_.get(by_id("ss-upload-limit")), "0.0001");
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-field-error"))), "The limit can't be less than 1 MB.");
  EXPECT_TRUE(dom_.has_class(dom_.get(by_id("ss-upload-limit")), "invalid"));
  EXPECT_TRUE(dom_.attr(button_text("Save changes"), "disabled"));
  // Reset has to bring back the unit along with the number: 25 alone would still mean 25 GB.
  dom_.click(button_text("Reset"));
  EXPECT_EQ(limit_value(), "25");
  EXPECT_FALSE(gb_active());
  EXPECT_FALSE(shows("ss-savebar"));
}

TEST_F(ServerGeneral, SavesTheTrimmedNameThenTheLimitAndSaysWhichFailed) {
  serve_limit(25 * kMb);
  // The handler tells the two saves apart by their body: a limit is refused with 422, a name
  // accepted with 204. That lets one click half succeed.
  server_.route("PATCH", "/api/v1/settings", [](const Request& r) {
    return json::parse(r.body).contains("max_upload_bytes") ? Reply::status_only(422)
                                                            : Reply::status_only(204);
  });
  sign_in();
  mount_tab();
  wait_loaded();
  dom_.input(dom_.get(by_id("ss-server-name")), "   ");
  EXPECT_FALSE(shows("ss-savebar")) << "a blank name never counts as changed";
  dom_.input(dom_.get(by_id("ss-server-name")), "  New Name ");
  dom_.input(dom_.get(by_id("ss-upload-limit")), "30");
  dom_.click(button_text("Save changes"));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  const auto patches = sent("PATCH", "/api/v1/settings");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(json::parse(patches[0].body), (json{{"name", "New Name"}}));
  EXPECT_EQ(patches[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(json::parse(patches[1].body), (json{{"max_upload_bytes", 30 * kMb}}));
  // A 422 for the limit is put into words as the allowed range, while the 413 for a name in the
  // next test is passed on as status text.
  EXPECT_EQ(*message(), "Couldn't save the upload limit: The limit must be between 1 MB and 1024 GB.");
  EXPECT_TRUE(dom_.has_class(dom_.get(by_class("settings-msg")), "error"));
  EXPECT_EQ(s->server.server_name.peek(), "New Name") << "the name saved in the same click stays saved";
  EXPECT_TRUE(shows("ss-savebar")) << "the limit is still changed";
}

TEST_F(ServerGeneral, ARefusedNameSendsNoLimitAndSuccessSaysChangesSaved) {
  serve_limit(25 * kMb);
  server_.route("PATCH", "/api/v1/settings", Reply::status_only(413));
  sign_in();
  mount_tab();
  wait_loaded();
  dom_.input(dom_.get(by_id("ss-server-name")), "Other");
  dom_.input(dom_.get(by_id("ss-upload-limit")), "30");
  dom_.click(button_text("Save changes"));
  ASSERT_TRUE(until([&] { return message().has_value(); }));
  EXPECT_EQ(*message(), "Couldn't save the name: update name failed: 413 Payload Too Large");
  // The one request is the name's: the limit is held back once the name has failed.
  EXPECT_EQ(sent("PATCH", "/api/v1/settings").size(), 1u);
  EXPECT_EQ(s->server.server_name.peek(), "Test Server");

  server_.route("PATCH", "/api/v1/settings", Reply::status_only(200));
  dom_.click(button_text("Save changes"));
  // The old error may still be on show, so the wait is for this text and not for just any message.
  ASSERT_TRUE(until([&] { return message() == "Changes saved."; }));
  EXPECT_FALSE(shows("ss-savebar"));
}

TEST_F(ServerGeneral, ReadOnlyFormShowsFactsAndTheHint) {
  serve_limit(25 * kMb);
  sign_in("member");
  mount_tab(false);
  // The facts come in a fixed order, name first and limit second. The limit reads 25.0 MB only
  // once the load has answered, so that is what to wait for.
  ASSERT_TRUE(until([&] { return dom_.text(dom_.find_all(by_class("ss-readonly")).at(1)) == "25.0 MB"; }));
  EXPECT_EQ(dom_.text(dom_.find_all(by_class("ss-readonly")).at(0)), "Test Server");
  EXPECT_TRUE(dom_.attr(dom_.get(by_class("ss-icon-picker")), "disabled"));
  EXPECT_EQ(dom_.text(dom_.get(by_class("settings-hint"))),
            "Only admins can change the server's name and icon.");
  EXPECT_FALSE(dom_.find(by_id("ss-server-name")));
  // Someone else renames the server: the facts follow, and nothing counts as changed.
  s->server.server_name.set("Renamed");
  settle();
  EXPECT_EQ(dom_.text(dom_.find_all(by_class("ss-readonly")).at(0)), "Renamed");
  EXPECT_FALSE(shows("ss-savebar"));
}

TEST_F(ServerGeneral, IconUploadSendsTheFileAsAvatarAndShowsThePictureAtOnce) {
  TempDir dir;
  const auto png = dir.path() / "logo.PNG";
  // The \x escape ends at P, which isn't a hex digit, so the file starts with the byte 0x89. The
  // rest isn't a real picture; the test only checks that the bytes reach the server unchanged.
  std::ofstream(png, std::ios::binary) << "\x89PNG-bytes";
  server_.route("POST", "/api/v1/settings/avatar", Reply::status_only(200));
  serve_limit(25 * kMb);
  sign_in();
  mount_tab();
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-icon-initial"))), "T");
  // One entry is used per click, in this order: a cancelled dialog, the picture, then a path where
  // no file exists.
  dialogs_->queued = {std::nullopt, ScriptedDialogs::Paths{{png}},
                      ScriptedDialogs::Paths{{dir.path() / "missing.png"}}};
  dom_.click(dom_.get(by_class("ss-icon-picker")));
  settle();
  EXPECT_FALSE(message()) << "a cancelled dialog says nothing";
  EXPECT_EQ(dialogs_->asked.at(0).filters, (std::vector<desktop::file_chooser::FileFilter>{
                                               {"Images", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}}));

  dom_.click(dom_.get(by_class("ss-icon-picker")));
  ASSERT_TRUE(until([&] { return message() == "Server icon updated."; }));
  const auto posts = sent("POST", "/api/v1/settings/avatar");
  ASSERT_EQ(posts.size(), 1u);
  auto parts = posts[0].multipart();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].name, "file");
  // The part goes out as avatar, so the local name logo.PNG isn't sent along, and the upper-case
  // extension doesn't stop the type from being image/png.
  EXPECT_EQ((*parts)[0].filename, "avatar");
  EXPECT_EQ((*parts)[0].content_type, "image/png");
  EXPECT_EQ((*parts)[0].body, "\x89PNG-bytes");
  EXPECT_TRUE(s->server.server_has_avatar.peek().at(server_.address()));
  EXPECT_TRUE(dom_.find(ui::by_tag("img"), dom_.get(by_class("ss-icon-picker"))));

  dom_.click(dom_.get(by_class("ss-icon-picker")));
  ASSERT_TRUE(until([&] { return message()->starts_with("Couldn't read that file: "); }));
  // The failed read must also end the upload state, or the picker would go on saying that it is
  // uploading.
  EXPECT_EQ(dom_.text(dom_.get(by_class("ss-icon-overlay"))).find("Uploading"), std::string::npos);
}

// Someone else renames the server ("server_updated") while the tab is open.
// Each row changes one field (or none) first: an untouched name follows the
// push and nothing counts as changed, a touched one keeps the user's text,
// Save sends only what the user changed, and Reset shows the name as pushed.
TEST_F(ServerGeneral, ARenameWhileOpenShowsInTheUntouchedFieldAndIsNeverSentBack) {
  enum class Touch { none, name, limit };
  enum class Then { nothing, save, reset };
  struct Case {
    const char* what;
    Touch touch;
    Then then;
    const char* name;  // the name field after the push
    bool savebar;
    std::vector<json> bodies;  // what Save sends
  };
  const Case cases[] = {
      {"untouched", Touch::none, Then::nothing, "Pushed", false, {}},
      {"name", Touch::name, Then::save, "Mine", true, {json{{"name", "Mine"}}}},
      {"limit", Touch::limit, Then::save, "Pushed", true, {json{{"max_upload_bytes", 30 * kMb}}}},
      {"name, then reset", Touch::name, Then::reset, "Mine", true, {}},
  };
  serve_limit(25 * kMb);
  server_.route("PATCH", "/api/v1/settings", Reply::status_only(200));
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier row leaves Pushed or Mine in the shared state, so each row puts the old name back
    // before the tab opens on it.
    s->server.server_name.set("Test Server");
    mount_tab();
    wait_loaded();
    if (c.touch == Touch::name) dom_.input(dom_.get(by_id("ss-server-name")), "Mine");
    if (c.touch == Touch::limit) dom_.input(dom_.get(by_id("ss-upload-limit")), "30");
    s->server.server_name.set("Pushed");
    settle();
    EXPECT_EQ(dom_.value(dom_.get(by_id("ss-server-name"))), c.name);
    EXPECT_EQ(shows("ss-savebar"), c.savebar);
    if (c.then == Then::reset) {
      dom_.click(button_text("Reset"));
      EXPECT_EQ(dom_.value(dom_.get(by_id("ss-server-name"))), "Pushed") << "the name as it is now";
      EXPECT_FALSE(shows("ss-savebar"));
    }
    if (c.then != Then::save) continue;
    const auto earlier = sent("PATCH", "/api/v1/settings").size();
    dom_.click(button_text("Save changes"));
    ASSERT_TRUE(until([&] { return message() == "Changes saved."; }));
    const auto patches = sent("PATCH", "/api/v1/settings");
    std::vector<json> bodies;
    // The log keeps the requests of the earlier rows; only those after the count belong to this
    // one. The whole list is compared, so a pushed name sent along with the limit would show up as
    // an extra body.
    for (auto i = earlier; i < patches.size(); ++i) bodies.push_back(json::parse(patches[i].body));
    EXPECT_EQ(bodies, c.bodies);
    EXPECT_FALSE(shows("ss-savebar"));
    EXPECT_EQ(dom_.value(dom_.get(by_id("ss-server-name"))), s->server.server_name.peek());
  }
}

// Another admin changes the upload limit while the tab is open, and no push
// carries the limit. The tab loads it again when the server says its
// settings changed, when the window comes back to the front and after the
// user's own save: an untouched field then shows the server's limit, a
// touched one keeps the user's number, and Save sends only what the user
// changed.
TEST_F(ServerGeneral, ALimitChangedElsewhereShowsInTheUntouchedFieldAndIsNeverSentBack) {
  enum class Reason { push, window_returns, own_save };
  struct Case {
    const char* what;
    Reason reason;
    bool touched;              // the user typed 30 over the limit before the change
    const char* shown;         // the limit field once the tab loaded again
    std::vector<json> bodies;  // what the next Save sends
  };
  // In the untouched rows the next save carries the name alone; a form that took the old 25 MB for
  // the user's own value would send it and undo the other admin's 50. The touched row sends the
  // name and then the limit, as two requests.
  const Case cases[] = {
      {"pushed", Reason::push, false, "50", {json{{"name", "Mine"}}}},
      {"window returns", Reason::window_returns, false, "50", {json{{"name", "Mine"}}}},
      {"own save", Reason::own_save, false, "50", {json{{"name", "Mine"}}}},
      {"touched, pushed",
       Reason::push,
       true,
       "30",
       {json{{"name", "Mine"}}, json{{"max_upload_bytes", 30 * kMb}}}},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    keep_settings({.info = {{"name", "Test Server"}, {"has_avatar", false}, {"max_upload_bytes", 25 * kMb}}});
    s->server.server_name.set("Test Server");
    mount_tab();
    // The limit shown last comes at once, then the server's.
    ASSERT_TRUE(until([&] { return limit_value() == "25"; })) << limit_value();
    if (c.touched) dom_.input(dom_.get(by_id("ss-upload-limit")), "30");
    elsewhere([](Kept& k) { k.info["max_upload_bytes"] = 50 * kMb; });
    const auto loads = sent("GET", "/api/v1/settings").size();
    if (c.reason == Reason::push) push_server_updated();
    if (c.reason == Reason::window_returns) window_returns();
    if (c.reason == Reason::own_save) {
      // Only the name is edited, so this save has no limit to carry; the new one must come from
      // the load that follows it.
      dom_.input(dom_.get(by_id("ss-server-name")), "Renamed here");
      dom_.click(button_text("Save changes"));
      ASSERT_TRUE(until([&] { return message() == "Changes saved."; }));
    }
    ASSERT_TRUE(asked_again("GET", "/api/v1/settings", loads));
    // The touched field already shows 30, so there is no change of text to wait for.
    if (!c.touched) ASSERT_TRUE(until([&] { return limit_value() == c.shown; })) << limit_value();
    EXPECT_EQ(limit_value(), c.shown);

    const auto earlier = sent("PATCH", "/api/v1/settings").size();
    dom_.input(dom_.get(by_id("ss-server-name")), "Mine");
    dom_.click(button_text("Save changes"));
    // In the own-save row "Changes saved." may still be showing from the first save, so the
    // request count is awaited before the message.
    ASSERT_TRUE(until([&] { return sent("PATCH", "/api/v1/settings").size() == earlier + c.bodies.size(); }));
    ASSERT_TRUE(until([&] { return message() == "Changes saved."; }));
    const auto patches = sent("PATCH", "/api/v1/settings");
    std::vector<json> bodies;
    for (auto i = earlier; i < patches.size(); ++i) bodies.push_back(json::parse(patches[i].body));
    EXPECT_EQ(bodies, c.bodies);
    // The server's own copy settles it: 30 MB where the user typed that, otherwise the other
    // admin's 50 MB.
    elsewhere([&](Kept& k) { EXPECT_EQ(k.info["max_upload_bytes"], c.touched ? 30 * kMb : 50 * kMb); });
  }
}

}  // namespace
}  // namespace kestrune::testing
