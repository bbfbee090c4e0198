// The Profile tab: what it shows for the open server's sign-in and the ID,
// and its five changes against the fake server, with their exact bodies and
// the sentences of each answer.
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "components/settings/profile_actions.hpp"
#include "components/settings/profile_tab.hpp"
#include "settings_fixture.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {
namespace {

using components::settings::avatar_content_type;
using components::settings::ProfileTab;
using ui::by_class;
using ui::by_tag;
using ui::by_text;

// The eight-byte PNG signature and some filler, enough for code that judges an image by its first
// bytes. There is no NUL byte inside, so the view made from the literal covers all 16 bytes.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n....IHDR";

identity::Local an_identity(std::string name) {
  identity::VaultData data;
  data.account_key = std::string(64, 'a');
  data.profile.username = std::move(name);
  return identity::Local(std::string(64, 'b'), std::move(data));
}

// The helpers look their nodes up anew on each call, because show() may run several times in one
// test and a node of the former tab must not be reused. The base fixture has already signed in to
// one server as "Me" with the id "me" and the token "tok"; tests change that state before show()
// when the tab has to start from something else.
class ProfileTest : public SignedInSettingsTest {
 protected:
  void show() { mount_tab(ProfileTab); }
  // The tab has more than one input and two buttons labelled "Save", so both name helpers search
  // inside the name's row, and save_text_btn() inside the row of the profile text.
  ui::NodeId name_field() { return dom_.get(by_tag("input"), dom_.get(by_class("settings-field-row"))); }
  ui::NodeId save_name_btn() { return button_named("Save", dom_.get(by_class("settings-field-row"))); }
  ui::NodeId save_text_btn() { return button_named("Save", dom_.get(by_class("profile-save-row"))); }
  ui::NodeId tagline() { return field("Pronouns, profession, anything short"); }
  ui::NodeId bio() { return field("A few words about yourself"); }
  void open_password_group() { click(dom_.get(by_class("settings-disclosure"))); }
  // Tests call open_password_group() first. All three fields are typed over, so a test can refill
  // them whether the last answer kept or cleared them.
  void fill_passwords(const std::string& current, const std::string& next, const std::string& confirm) {
    type(field("Current password"), current);
    type(field("New password"), next);
    type(field("Confirm new password"), confirm);
  }
  // The outcome line under the password group (user name and password).
  std::optional<ui::NodeId> account_line() {
    // Looks only at the direct children of the section, so the outcome lines nested deeper, of the
    // avatar or the profile text, are not mistaken for this one. An empty result means that no
    // outcome is shown; check for that before dereferencing.
    const auto section = dom_.get(by_class("settings-section"));
    for (auto n : dom_.child_elements(section))
      if (dom_.has_class(n, "settings-msg")) return n;
    return std::nullopt;
  }
  bool wait_account_line() {
    return until([&] { return account_line().has_value(); });
  }
  std::string line_class(ui::NodeId n) { return cls_of(n); }
  // Reads the first saved server, which is the open one in these tests, and needs it to be there
  // with a sign-in.
  std::string token() { return s->server.servers.peek().front().auth->token; }
};

TEST_F(ProfileTest, StartsFromTheSignInAndTheOwnMemberRow) {
  auto me = models::OnlineUser{};
  me.id = "me";
  me.username = "Me";
  // Ten characters but twenty bytes in UTF-8, so the count "10/48" below holds only if the tab
  // counts characters and not bytes.
  me.tagline = "éééééééééé";
  me.bio = "Hi";
  s->members.online_users.set({me});
  // The sign-in now has another name than the member row, which still says "Me". That proves which
  // of the two fills the name field.
  s->server.servers.update([](auto& list) { list.front().auth->username = "ßigrid"; });
  show();
  EXPECT_EQ(dom_.value(name_field()), "ßigrid");
  // The placeholder is the first letter in upper case, and "ß" becomes two letters there.
  EXPECT_EQ(dom_.text(dom_.get(by_class("avatar-placeholder"))), "SS");
  EXPECT_EQ(dom_.value(tagline()), "éééééééééé");
  EXPECT_EQ(texts("profile-field-count"), (std::vector<std::string>{"10/48", "2/300"}));
  EXPECT_EQ(dom_.attr(tagline(), "maxlength"), "48");
  EXPECT_EQ(dom_.attr(bio(), "maxlength"), "300");

  // Typing survives re-renders from the state; a later own row fills nothing.
  type(bio(), "Typed");
  // The row is changed after the bio was typed in, so the server's copy must not replace the
  // user's text. settle() lets the state change reach the tab before the check.
  me.bio = "Server copy";
  me.status = "away";
  s->members.online_users.set({me});
  settle();
  EXPECT_EQ(dom_.value(bio()), "Typed");
  EXPECT_TRUE(shows("sign-out-section") || dom_.find(by_text("Log out of this server")).has_value());
}

TEST_F(ProfileTest, WithoutASignInEverythingStartsEmpty) {
  // The list is emptied before the tab is mounted, so neither a name, a placeholder letter nor a
  // session for the two Saves can come from it.
  s->server.servers.set({});
  show();
  EXPECT_EQ(dom_.value(name_field()), "");
  EXPECT_EQ(dom_.text(dom_.get(by_class("avatar-placeholder"))), "?");
  EXPECT_EQ(dom_.value(tagline()), "");
  click(save_text_btn());
  click(save_name_btn());
  EXPECT_TRUE(server_.requests().empty()) << "no session: nothing is sent";
}

TEST_F(ProfileTest, TheIdDecidesHintsAndThePasswordGroup) {
  struct Case {
    bool identity_loaded, entry_flagged, uses_id;
  };
  // The four combinations of a loaded ID and a flagged server entry. Only both together make the
  // tab use the ID; a loaded ID on an unflagged server, or a flag without an ID, behaves like a
  // plain account.
  for (const auto& c : std::vector<Case>{
           {false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}}) {
    s->account.identity.set(c.identity_loaded ? std::optional(an_identity("Sigrid ID")) : std::nullopt);
    s->server.servers.update([&](auto& list) { list.front().identity = c.entry_flagged; });
    // Mounted again for each case, after both parts of the state are set, so every case starts
    // from its own combination.
    show();
    const auto hints = texts("settings-hint");
    // Searches for a part of the text, since the hint says more than these words.
    const bool saved_to_id = std::ranges::any_of(
        hints, [](const std::string& h) { return h.find("Saved to your Kestrune ID") != std::string::npos; });
    EXPECT_EQ(saved_to_id, c.uses_id);
    EXPECT_EQ(shows("settings-row-hint"), c.uses_id);
    if (c.uses_id)
      EXPECT_EQ(dom_.text(dom_.get(by_class("settings-row-hint"))),
                "Only changes your name on this server. Your profile card still shows your Kestrune ID, "
                "Sigrid ID.");
    else
      EXPECT_TRUE(std::ranges::find(hints,
                                    "Shown on your profile card when someone clicks you. Per server, like "
                                    "your username.") != hints.end());
    EXPECT_EQ(dom_.find(by_class("settings-disclosure") && by_text("Change Password")).has_value(),
              !c.uses_id);
  }
}

TEST_F(ProfileTest, UserNameChangeSendsTheTrimmedNameAndSaysHowItWent) {
  struct Case {
    unsigned status;
    std::string message, classes;
  };
  // The 400 and 409 answers have a sentence of their own, while 500 falls through to the general
  // form with the action, the status and its reason phrase.
  const std::vector<Case> cases{
      {200, "Username updated.", "settings-msg ok"},
      {400, "Usernames must be 1 to 32 characters, on one line.", "settings-msg error"},
      {409, "Username already taken", "settings-msg error"},
      {500, "update username failed: 500 Internal Server Error", "settings-msg error"},
  };
  show();
  // Both names are trimmed before they are judged: the first becomes empty, and " Me " becomes
  // "Me", the name of the sign-in.
  type(name_field(), "   ");
  click(save_name_btn());
  type(name_field(), " Me ");
  click(save_name_btn());
  EXPECT_TRUE(server_.requests().empty()) << "blank or unchanged names send nothing";

  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Replaces the answer of the round before. The same name can be sent each time because even
    // the 200 leaves "Me" in the sign-in, so "New Name" still counts as a change; that is why
    // round i expects i + 1 requests.
    server_.route("PATCH", "/api/v1/me", Reply::status_only(cases[i].status));
    type(name_field(), "  New Name ");
    click(save_name_btn());
    // Waits for the text and not just for a line, as the line of the round before may still be on
    // the page.
    ASSERT_TRUE(until([&] {
      auto line = account_line();
      return line && dom_.text(*line) == cases[i].message;
    })) << cases[i].status;
    EXPECT_EQ(line_class(*account_line()), cases[i].classes);
    const auto patches = sent("PATCH", "/api/v1/me");
    ASSERT_EQ(patches.size(), i + 1);
    EXPECT_EQ(patches.back().body, R"({"username":"New Name"})");
    EXPECT_EQ(patches.back().header("authorization"), "Bearer tok");
  }
  EXPECT_EQ(s->server.servers.peek().front().auth->username, "Me") << "the saved session keeps its name";
}

TEST_F(ProfileTest, PasswordChangeChecksFirstThenReportsEachAnswer) {
  show();
  open_password_group();
  const auto change = [&] {
    click(dom_.get(by_tag("button") && by_text("Change Password") && by_class("primary-btn")));
  };
  // Wrong in two ways at once, an empty current password and two new ones that differ, so the
  // missing line shows which check comes first.
  fill_passwords("", "newpass12", "other");
  change();
  ASSERT_FALSE(account_line()) << "an empty current password stops before the match check";

  fill_passwords("old", "newpass12", "other");
  change();
  ASSERT_TRUE(account_line());
  EXPECT_EQ(dom_.text(*account_line()), "Passwords do not match.");
  EXPECT_TRUE(sent("POST", "/api/v1/me/password").empty());

  struct Case {
    unsigned status;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{401, "Current password is incorrect"},
                                         {422, "Passwords must be at least 8 characters."},
                                         {429, "Too many attempts. Try again in a few minutes."},
                                         {503, "change password failed: 503 Service Unavailable"}}) {
    // Each status has a different sentence, so the wait below cannot be met by the line left from
    // the case before.
    server_.route("POST", "/api/v1/me/password", Reply::status_only(c.status));
    fill_passwords("old", "newpass12", "newpass12");
    change();
    ASSERT_TRUE(until([&] { return dom_.text(*account_line()) == c.message; })) << c.status;
    EXPECT_EQ(line_class(*account_line()), "settings-msg error");
    EXPECT_EQ(dom_.value(field("Current password")), "old") << "a failure keeps the fields";
  }
  // The confirmation is compared in the tab and is not part of the body.
  EXPECT_EQ(sent("POST", "/api/v1/me/password").back().body,
            R"({"current":"old","new_password":"newpass12"})");

  // Success without a token keeps the session; with one, stores it.
  server_.route("POST", "/api/v1/me/password", Reply::status_only(200));
  // No refill is needed, because the last failure left "old" and "newpass12" in the fields. After
  // this success they are empty, so the next change has to fill them again.
  change();
  ASSERT_TRUE(until([&] { return dom_.text(*account_line()) == "Password changed."; }));
  EXPECT_EQ(line_class(*account_line()), "settings-msg ok");
  EXPECT_EQ(token(), "tok");
  EXPECT_EQ(dom_.value(field("Current password")), "");
  EXPECT_EQ(dom_.value(field("New password")), "");
  EXPECT_EQ(dom_.value(field("Confirm new password")), "");

  server_.route("POST", "/api/v1/me/password", Reply::json(R"({"token":"fresh"})"));
  fill_passwords("newpass12", "newpass34", "newpass34");
  change();
  // Waits for the token because "Password changed." is already on the page from the success
  // before. The user id is checked afterwards to show that the rest of the sign-in outlives the
  // new token.
  ASSERT_TRUE(until([&] { return token() == "fresh"; }));
  EXPECT_EQ(s->server.servers.peek().front().auth->user_id, "me");
}

TEST_F(ProfileTest, AClickWhileTheRequestRunsIsIgnored) {
  // The server would answer a second change with 401: the old password is gone.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The handler holds its own share of the counter, so the count stays valid for as long as the
  // server keeps the route. The first call answers with a token, later ones with 401.
  server_.route("POST", "/api/v1/me/password", [calls](const Request&) {
    Reply r = ++*calls == 1 ? Reply::json(R"({"token":"t2"})") : Reply::status_only(401);
    // The delay keeps the first request running while the test clicks again; without it the answer
    // could arrive between the two clicks.
    r.delay = Milliseconds(300);
    return r;
  });
  server_.route("PATCH", "/api/v1/me", [](const Request&) {
    Reply r = Reply::status_only(200);
    r.delay = Milliseconds(300);
    return r;
  });
  show();
  open_password_group();
  fill_passwords("old", "newpass12", "newpass12");
  const auto change = dom_.get(by_tag("button") && by_text("Change Password") && by_class("primary-btn"));
  click(change);
  click(change);
  type(name_field(), "Renamed");
  click(save_name_btn());
  click(save_name_btn());
  // Sent while the rename is still running, to the same path. It must not be swallowed by the
  // rename's own guard, so three clicks give two PATCH requests: one rename for two clicks, and
  // this save.
  click(save_text_btn());
  ASSERT_TRUE(until([&] { return token() == "t2" && sent("PATCH", "/api/v1/me").size() == 2; }));
  ASSERT_TRUE(until([&] { return dom_.find(by_text("Profile saved.")).has_value(); }));
  EXPECT_EQ(calls->load(), 1);
  EXPECT_EQ(sent("PATCH", "/api/v1/me").size(), 2u) << "one rename and one profile save";
  // Once the answer is in, the button works again.
  fill_passwords("newpass12", "newpass34", "newpass34");
  click(change);
  // This sentence can only come from the second call of the handler, so it proves that the click
  // was sent.
  ASSERT_TRUE(until([&] { return dom_.text(*account_line()) == "Current password is incorrect"; }));
}

TEST_F(ProfileTest, AvatarUploadReadsTheFileAndShowsFailuresAsErrors) {
  auto me = models::OnlineUser{};
  me.id = "me";
  s->members.online_users.set({me});
  show();
  const auto path_field = field("/path/to/avatar.png");
  const auto upload = button_named("Upload");
  // Returns the text and the classes of the avatar's outcome line, or two empty strings while
  // there is none, so that the waits can poll it without a separate check.
  const auto message = [&] {
    auto n = dom_.find(by_class("settings-msg"), dom_.get(by_class("settings-group")));
    return n ? std::pair{dom_.text(*n), cls_of(*n)} : std::pair{std::string(), std::string()};
  };

  type(path_field, (dir_.path() / "missing.png").string());
  click(upload);
  ASSERT_TRUE(until([&] { return !message().first.empty(); }));
  EXPECT_TRUE(message().first.starts_with("Could not read file: ")) << message().first;
  EXPECT_EQ(message().second, "settings-msg error");

  // Two dots and an upper-case extension: the content type has to come from "PNG" alone, whatever
  // its case.
  const auto file = dir_.path() / "me.avatar.PNG";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the upload reads the file.
  std::ofstream(file, std::ios::binary) << kPng;
  server_.route("POST", "/api/v1/me/avatar", Reply::status_only(413));
  // The spaces around the path are trimmed before the file is opened; otherwise this would end as
  // a read error and not with the server's 413.
  type(path_field, "  " + file.string() + " ");
  click(upload);
  ASSERT_TRUE(until([&] { return message().first == "Upload failed."; }));
  EXPECT_EQ(message().second, "settings-msg error");

  server_.route("POST", "/api/v1/me/avatar", Reply::status_only(200));
  // The path is not typed again, so the failed upload must have left it in the field.
  click(upload);
  ASSERT_TRUE(until([&] { return message().first == "Avatar uploaded."; }));
  EXPECT_EQ(message().second, "settings-msg ok");
  // The own member row is marked by the tab itself; no new row was set by the test.
  EXPECT_TRUE(s->members.online_users.peek().front().has_avatar);
  const auto parts = sent("POST", "/api/v1/me/avatar").back().multipart();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ(parts->front().content_type, "image/png");
  EXPECT_EQ(parts->front().body, kPng);
  EXPECT_TRUE(sent("GET", "/api/v1/users/me/avatar").empty()) << "no ID: nothing fetched back";
}

TEST_F(ProfileTest, AvatarContentTypeFollowsTheLastExtension) {
  struct Case {
    std::string path, type;
  };
  // A name that is only a dot and letters, such as ".png", has no extension, and neither has "..".
  // A ".bmp" does have one, but it is outside the known image types and gets the same fallback.
  for (const auto& c : std::vector<Case>{{"/a/b.png", "image/png"},
                                         {"/a/b.tar.JPG", "image/jpeg"},
                                         {"b.jpeg", "image/jpeg"},
                                         {"b.gif", "image/gif"},
                                         {"b.webp", "image/webp"},
                                         {"/a/.png", "application/octet-stream"},
                                         {"/a/noext", "application/octet-stream"},
                                         {"/a/b.bmp", "application/octet-stream"},
                                         {"/a/..", "application/octet-stream"}})
    EXPECT_EQ(avatar_content_type(c.path), c.type) << c.path;
}

TEST_F(ProfileTest, BrowseFillsThePathOnlyAndCancelKeepsIt) {
  show();
  const auto path_field = field("/path/to/avatar.png");
  type(path_field, "/kept.png");
  const auto browse = dom_.get(by_tag("button") && ui::by_attr("title", "Browse for a file"));
  // No pick is set yet, so the dialog answers as if cancelled and the typed path has to stay.
  click(browse);
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0].filters, (std::vector<desktop::file_chooser::FileFilter>{
                                            {"Images", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}}));
  EXPECT_EQ(dom_.value(path_field), "/kept.png");
  dialogs_->pick = "/home/me/face.webp";
  click(browse);
  EXPECT_EQ(dom_.value(path_field), "/home/me/face.webp");
  EXPECT_TRUE(server_.requests().empty()) << "picking uploads nothing";
}

TEST_F(ProfileTest, TaglineAndBioAreSentAsTypedAndTheAnswerShown) {
  show();
  // Unlike the user name, the tagline keeps its outer spaces in the body.
  type(tagline(), " she/her ");
  type(bio(), "Line one\nline two");
  server_.route("PATCH", "/api/v1/me", Reply::status_only(500));
  click(save_text_btn());
  ASSERT_TRUE(until([&] { return shows("settings-msg"); }));
  const auto line = dom_.get(by_class("settings-msg"), dom_.get(by_class("profile-save-row")));
  EXPECT_EQ(dom_.text(line), "Saving your profile failed: 500 Internal Server Error");
  EXPECT_EQ(cls_of(line), "settings-msg error");
  // Compared as text, so the order of the keys counts. The \n in this raw string is a backslash
  // and a letter, which is how JSON writes the line break of the bio.
  EXPECT_EQ(sent("PATCH", "/api/v1/me").back().body, R"({"bio":"Line one\nline two","tagline":" she/her "})");

  server_.route("PATCH", "/api/v1/me", Reply::status_only(204));
  click(save_text_btn());
  ASSERT_TRUE(until([&] { return dom_.find(by_text("Profile saved.")).has_value(); }));
  EXPECT_EQ(cls_of(dom_.get(by_text("Profile saved."))), "settings-msg ok");
}

// Another device changes the user name, tagline and bio while the tab is
// open (the pushes land in the saved sign-in and the own member row). Each
// row changes one field (or none) first: untouched fields show the pushed
// values, a touched one keeps the user's text, and the two Saves send only
// what the user changed (the profile text always goes whole, so an untouched
// one is sent as pushed).
TEST_F(ProfileTest, ChangesFromElsewhereShowInUntouchedFieldsAndAreNeverSentBack) {
  enum class Touch { none, name, tagline };
  struct Case {
    const char* what;
    Touch touch;
    const char* name;
    const char* tagline;
    std::vector<std::string> bodies;  // name Save, then text Save
  };
  const Case cases[] = {
      {"untouched",
       Touch::none,
       "Pushed",
       "pushed tagline",
       {R"({"bio":"pushed bio","tagline":"pushed tagline"})"}},
      {"name",
       Touch::name,
       "Mine",
       "pushed tagline",
       {R"({"username":"Mine"})", R"({"bio":"pushed bio","tagline":"pushed tagline"})"}},
      {"tagline", Touch::tagline, "Pushed", "mine", {R"({"bio":"pushed bio","tagline":"mine"})"}},
  };
  server_.route("PATCH", "/api/v1/me", Reply::status_only(204));
  auto me = models::OnlineUser{};
  me.id = "me";
  me.username = "Me";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    me.tagline = "old tagline";
    me.bio = "old bio";
    // Member row and sign-in are put back before the tab is mounted, so each round starts
    // untouched from the old values and not from those pushed in the round before.
    s->members.online_users.set({me});
    s->server.servers.update([](auto& list) { list.front().auth->username = "Me"; });
    show();
    if (c.touch == Touch::name) type(name_field(), "Mine");
    if (c.touch == Touch::tagline) type(tagline(), "mine");
    me.tagline = "pushed tagline";
    me.bio = "pushed bio";
    s->members.online_users.set({me});
    s->server.servers.update([](auto& list) { list.front().auth->username = "Pushed"; });
    settle();
    EXPECT_EQ(dom_.value(name_field()), c.name);
    EXPECT_EQ(dom_.value(tagline()), c.tagline);
    EXPECT_EQ(dom_.value(bio()), "pushed bio");
    // The server keeps the requests of all rounds. The rounds send one, two and one, so this is 0,
    // 1 and 3, and only the bodies after that point are compared.
    const auto earlier = sent("PATCH", "/api/v1/me").size();
    // Clicked in every round, though only the "name" case expects a request from it: a pushed name
    // equals the saved one and is no change.
    click(save_name_btn());
    click(save_text_btn());
    // At least the expected number, so that a surplus request already received ends the wait and
    // then fails the comparison of the bodies.
    ASSERT_TRUE(until([&] { return sent("PATCH", "/api/v1/me").size() >= earlier + c.bodies.size(); }));
    ASSERT_TRUE(until([&] { return dom_.find(by_text("Profile saved.")).has_value(); }));
    std::vector<std::string> bodies;
    for (const auto& r : sent("PATCH", "/api/v1/me")) bodies.push_back(r.body);
    bodies.erase(bodies.begin(), bodies.begin() + static_cast<std::ptrdiff_t>(earlier));
    auto want = c.bodies;  // the two Saves run side by side
    std::ranges::sort(bodies);
    std::ranges::sort(want);
    EXPECT_EQ(bodies, want);
  }
}

TEST_F(ProfileTest, OnTheIdTheAvatarFetchedBackIsKeptOnlyWhenItIsAnImage) {
  s->account.identity.set(an_identity("Sigrid ID"));
  s->server.servers.update([](auto& list) { list.front().identity = true; });
  const auto file = dir_.path() / "a.png";
  std::ofstream(file, std::ios::binary) << kPng;
  server_.route("POST", "/api/v1/me/avatar", Reply::status_only(200));

  struct Case {
    std::string served;
    bool kept;
  };
  // The length is given because the text has NUL bytes inside; without it the string would end
  // after "RIFF\x10", five bytes instead of 16.
  const std::string riff = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
  for (const auto& c : std::vector<Case>{{"<html>not an image</html>", false},
                                         {std::string(kPng), true},
                                         {"GIF89a......", true},
                                         {riff, true},
                                         {"\xff\xd8\xff\xe0JFIF", true}}) {
    // Drops the picture of the round before, so one found afterwards was stored in this round. The
    // identity has to be set already, as it is dereferenced.
    s->account.identity.update([](auto& id) { id->data.profile.avatar.reset(); });
    // Every answer claims image/png, even the HTML one, so the tab can only tell them apart by
    // their bytes.
    server_.route("GET", "/api/v1/users/me/avatar",
                  Reply{.status = 200, .body = c.served, .content_type = "image/png", .headers = {}});
    show();  // a fresh tab: no message yet
    type(field("/path/to/avatar.png"), file.string());
    click(button_named("Upload"));
    ASSERT_TRUE(until([&] { return dom_.find(by_text("Avatar uploaded.")).has_value(); }));
    const auto& avatar = s->account.identity.peek()->data.profile.avatar;
    EXPECT_EQ(avatar.has_value(), c.kept) << c.served;
    // What is kept is the server's answer in base64, not the uploaded file: the GIF round uploads
    // kPng and expects the GIF.
    if (c.kept) EXPECT_EQ(*avatar, base::base64::encode(c.served));
  }
}

TEST_F(ProfileTest, OnTheIdATaglineGoesToTheAwakeIdentityServersOnly) {
  FakeServer b, c;
  for (auto* other : {&b, &c})
    EXPECT_TRUE(tls::pin_if_unknown(other->address(), other->certificate().fingerprint()));
  const auto entry = [](const FakeServer& srv, std::string token, bool asleep) {
    models::ServerEntry e;
    e.address = srv.address();
    e.auth = models::AuthResponse{std::move(token), "me", "Me", "member"};
    e.identity = true;
    e.asleep = asleep;
    return e;
  };
  // A copy of the open server's entry, so its address and sign-in stay as the fixture made them.
  // It remains first in the list, with the awake B and the sleeping C behind it.
  auto a = s->server.servers.peek().front();
  a.identity = true;
  s->server.servers.set({a, entry(b, "tok-b", false), entry(c, "tok-c", true)});
  s->account.identity.set(an_identity("Sigrid ID"));
  server_.route("PATCH", "/api/v1/me", Reply::status_only(200));
  show();
  type(tagline(), "drums");
  click(save_text_btn());
  ASSERT_TRUE(until([&] { return dom_.find(by_text("Profile saved.")).has_value(); }));
  EXPECT_EQ(s->account.identity.peek()->data.profile.tagline, "drums");
  const auto patched = [&] {
    return std::ranges::any_of(b.requests(), [](const Request& r) { return r.method == "PATCH"; });
  };
  ASSERT_TRUE(until(patched));
  // A copy of the list, which keeps the iterator found in it valid while B may still receive
  // requests.
  const auto to_b = b.requests();
  const auto patch = std::ranges::find_if(to_b, [](const Request& r) { return r.method == "PATCH"; });
  // Parsed before comparing, so the order of the keys does not matter. The empty bio goes along,
  // as both texts are sent together, and B is addressed with its own token.
  EXPECT_EQ(nlohmann::json::parse(patch->body), (nlohmann::json{{"tagline", "drums"}, {"bio", ""}}));
  EXPECT_EQ(patch->header("authorization"), "Bearer tok-b");
  // The vault is synced with A and B; the sleeping C hears nothing.
  const auto synced = [](const FakeServer& srv) {
    return std::ranges::any_of(srv.requests(),
                               [](const Request& r) { return r.path.starts_with("/api/v1/identity/vault"); });
  };
  ASSERT_TRUE(until([&] { return synced(server_) && synced(b); }));
  (void)settle_until(
      dom_, [] { return false; }, std::chrono::seconds(1));  // the syncs end
  EXPECT_EQ(sent("PATCH", "/api/v1/me").size(), 1u) << "the open server gets the edit once, not a push";
  EXPECT_TRUE(c.requests().empty());

  // The same texts again: saved, but nothing changed, so nothing is pushed.
  const auto b_before = b.requests().size();
  click(save_text_btn());
  ASSERT_TRUE(until([&] { return sent("PATCH", "/api/v1/me").size() == 2; }));
  (void)settle_until(
      dom_, [] { return false; }, std::chrono::seconds(1));  // time for a push to go out
  EXPECT_EQ(b.requests().size(), b_before);
}

}  // namespace
}  // namespace kestrune::testing
