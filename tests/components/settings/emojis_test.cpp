// The Emojis tab: names made from files and checked, who sees the controls,
// the upload with its exact form and outcomes, the two-click delete, and the
// list following the server's pushes only.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "emoji_sticker_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using components::settings::emoji_name_from_file;
using components::settings::emoji_name_to_send;
using components::settings::valid_emoji_name;

// Without a creator the `created_by` key is left out altogether, not sent as null.
nlohmann::json emoji_json(const std::string& id, const std::string& name,
                          std::optional<std::string> by = std::nullopt) {
  nlohmann::json e{{"id", id}, {"name", name}, {"animated", false}, {"created_at", "2026-01-01T00:00:00Z"}};
  if (by) e["created_by"] = *by;
  return e;
}

// The model twin of `emoji_json`, with the same fixed date and no animation. The braces fill the
// fields by position, so a change in the order of CustomEmoji's fields must be followed here.
models::CustomEmoji emoji(const std::string& id, const std::string& name,
                          std::optional<std::string> by = std::nullopt) {
  return models::CustomEmoji{id, name, false, std::move(by), "2026-01-01T00:00:00Z"};
}

TEST(EmojisNames, FileNamesGiveCheckedDefaults) {
  // Only the last extension goes, and characters outside letters, digits and underscores turn into
  // underscores, which are then trimmed at the ends: "Party Parrot (1)" reads "Party_Parrot__1_"
  // and ends as "Party_Parrot__1". What is left with fewer than two characters, such as "x", falls
  // back to "emoji". The last case has 36 characters and is cut to 32, the 26 letters and
  // "012345".
  const std::pair<const char*, const char*> cases[] = {
      {"Party Parrot (1).gif", "Party_Parrot__1"},
      {"caf\u00e9.png", "caf"},
      {"x.png", "emoji"},
      {".png", "emoji"},
      {"my.cat.webp", "my_cat"},
      {"no_extension", "no_extension"},
      {"__ab__.png", "ab"},
      {"\u00e9\u00e9\u00e9.png", "emoji"},
      {"abcdefghijklmnopqrstuvwxyz0123456789.png", "abcdefghijklmnopqrstuvwxyz012345"},
  };
  for (auto [file, name] : cases) EXPECT_EQ(emoji_name_from_file(file), name) << file;
}

TEST(EmojisNames, TypedNamesAreTrimmedThenChecked) {
  // Typed names lose only surrounding spaces and colons. Unlike a file's name, a typed one is not
  // repaired: "my-emoji" keeps its hyphen and is refused, and 33 characters are refused instead of
  // being cut.
  const struct {
    const char* typed;
    const char* sent;
    bool valid;
  } cases[] = {
      {" :Party_Parrot: ", "Party_Parrot", true},
      {"a", "a", false},
      {"my-emoji", "my-emoji", false},
      {"::ok::", "ok", true},
      {"abcdefghijklmnopqrstuvwxyz0123456", "abcdefghijklmnopqrstuvwxyz0123456", false},  // 33
      {"abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345", true},     // 32
      {"caf\u00e9", "caf\u00e9", false},
      {" : ", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emoji_name_to_send(c.typed), c.sent) << c.typed;
    // Validity is judged on the trimmed name, which is why ":Party_Parrot:" passes although a
    // colon is not allowed inside a name.
    EXPECT_EQ(valid_emoji_name(emoji_name_to_send(c.typed)), c.valid) << c.typed;
  }
}

class EmojisTabTest : public EmojiStickerTest {
 protected:
  // The path has to be in place before the click, which is when the dialog is asked. The label's
  // leading space belongs to it and keeps this button apart from the row's plain "Upload".
  void pick(const std::string& file, const std::string& content = "GIF89a") {
    dialogs_->pick = write_file(file, content);
    dom_.click(button_text(" Upload emoji"));
  }
  [[nodiscard]] ui::NodeId name_field() const { return dom_.get(ui::by_tag("input")); }
  // Names come with their colons, in the order of the page, and only for rows that are built; a
  // long list gives just those near the view.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("emoji-admin-name"))) out.push_back(dom_.text(n));
    return out;
  }
  // Takes the name without colons and relies on the name element being a direct child of its row.
  // The result serves as the scope for lookups that would otherwise match several rows.
  [[nodiscard]] ui::NodeId row(const std::string& name) const {
    return dom_.parent(dom_.get(ui::by_class("emoji-admin-name") && ui::by_text(":" + name + ":")));
  }
};

TEST_F(EmojisTabTest, AManagerSeesTheCounterUploadersAndImages) {
  sign_in("member", {"manage_emojis"});
  // Only "u1" is known, so an emoji by "gone" and one without a creator both have to read "by
  // unknown".
  s->members.online_users.set({models::OnlineUser::announced("u1", "alice", "member", false)});
  mount_emojis();
  EXPECT_EQ(hint(), "No custom emojis yet.");
  EXPECT_TRUE(has_text("0 / 200"));
  EXPECT_FALSE(is_disabled(button_text(" Upload emoji")));

  // The slash in the first id shows whether ids are escaped in the image address: it has to appear
  // as %2F, or it would split the path.
  s->chat.custom_emojis.set(
      {emoji("e/1", "kestrel", "u1"), emoji("e2", "nobody", "gone"), emoji("e3", "anon")});
  settle();
  EXPECT_FALSE(hint());
  EXPECT_TRUE(has_text("3 / 200"));
  EXPECT_EQ(names(), (std::vector<std::string>{":kestrel:", ":nobody:", ":anon:"}));
  // The name stands between U+2068 and U+2069, the Unicode isolate marks, so a right-to-left name
  // cannot reorder the words around it. The fixed word "unknown" gets none.
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("emoji-admin-by"), row("kestrel"))), "by \u2068alice\u2069");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("emoji-admin-by"), row("nobody"))), "by unknown");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("emoji-admin-by"), row("anon"))), "by unknown");
  const auto image = dom_.get(ui::by_class("emoji-admin-img"), row("kestrel"));
  EXPECT_EQ(dom_.attr(image, "src"),
            api::media_proxy::media_url(server_.address(), "/api/v1/emojis/e%2F1/image"));
  EXPECT_EQ(dom_.attr(image, "alt"), ":kestrel:");
  EXPECT_EQ(dom_.attr(image, "draggable"), "false");

  // Exactly 200 is the first count at which uploading is shut off; with the 3 above the button was
  // still enabled.
  std::vector<models::CustomEmoji> full;
  for (int i = 0; i < 200; ++i) full.push_back(emoji("x" + std::to_string(i), "e" + std::to_string(i)));
  s->chat.custom_emojis.set(full);
  settle();
  EXPECT_TRUE(has_text("200 / 200"));
  EXPECT_TRUE(is_disabled(button_text(" Upload emoji")));
}

TEST_F(EmojisTabTest, WhoMayManageDecidesTheControls) {
  // Either the permission or the admin role is enough. The role is compared with its case, so
  // "Admin" gives nothing, and the permission for stickers does not carry over to emojis.
  const struct {
    const char* role;
    std::vector<std::string> permissions;
    bool signed_in;
    bool manage;
  } cases[] = {
      {"member", {"manage_emojis"}, true, true},
      {"admin", {}, true, true},
      {"member", {"manage_stickers"}, true, false},
      {"Admin", {}, true, false},
      {"admin", {}, false, false},
  };
  s->chat.custom_emojis.set({emoji("e1", "kestrel")});
  mount_emojis();
  // The tab is mounted once and the cases alter the state beneath it, so the controls must also
  // come and go on a live page.
  for (const auto& c : cases) {
    sign_in(c.role, c.permissions);
    // Done after `sign_in`, so the admin role is set and it is the missing server entry alone that
    // takes the controls away.
    if (!c.signed_in) s->server.servers.set({});
    settle();
    EXPECT_EQ(shows("emoji-upload-row"), c.manage) << c.role;
    EXPECT_EQ(dom_.find(ui::by_attr("title", "Delete emoji (also removes its reactions)")).has_value(),
              c.manage);
    // The counter and the rows are there for everyone; only the controls depend on the rights.
    EXPECT_TRUE(shows("ss-field-help"));
    EXPECT_EQ(names(), (std::vector<std::string>{":kestrel:"}));
  }
}

TEST_F(EmojisTabTest, AnUploadSendsTheFormAndTheListWaitsForThePush) {
  sign_in("admin");
  // The server answers with the name in lower case while "Party_Parrot" is sent, so the message
  // shows which of the two it was made from.
  Reply created = Reply::json(emoji_json("new-1", "party_parrot", "me").dump());
  // Holds the answer back long enough for the busy label to be seen after the click.
  created.delay = 300ms;
  server_.route("POST", "/api/v1/emojis", created);
  mount_emojis();
  pick("Party Parrot.GIF", "GIF89a-bytes");
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0].filters,
            (std::vector<FileFilter>{{"Images", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}}));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("emoji-upload-file"))), "Party Parrot.GIF");
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("emoji-upload-file")), "title"),
            (dir_.path() / "Party Parrot.GIF").string());
  EXPECT_EQ(dom_.value(name_field()), "Party_Parrot");
  EXPECT_EQ(dom_.attr(name_field(), "maxlength"), "32");

  dom_.input(name_field(), " :Party_Parrot: ");
  dom_.click(button_text("Upload"));
  // Checked straight after the click with no waiting: the button is shut off before the answer, so
  // a second click cannot send the form twice.
  EXPECT_TRUE(is_disabled(button_text("Uploading\u2026")));
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  // Fatal on purpose, since the next line takes element 0.
  ASSERT_EQ(sent_count("POST", "/api/v1/emojis"), 1u);
  const auto request = sent("POST", "/api/v1/emojis")[0];
  EXPECT_EQ(request.header("authorization"), "Bearer tok-me");
  auto parts = request.multipart();
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  // The form's order is fixed, with the name before the file. The name is a plain field without a
  // filename, and the spaces and colons typed around it are gone.
  EXPECT_EQ((*parts)[0].name, "name");
  EXPECT_EQ((*parts)[0].body, "Party_Parrot");
  EXPECT_FALSE((*parts)[0].filename);
  EXPECT_EQ((*parts)[1].name, "file");
  // A fixed filename is sent, not the picked "Party Parrot.GIF", so the user's own file name does
  // not leave the machine in this part.
  EXPECT_EQ((*parts)[1].filename, "emoji");
  EXPECT_EQ((*parts)[1].content_type, "image/gif");
  EXPECT_EQ((*parts)[1].body, "GIF89a-bytes");

  // The message names the emoji as the server returned it; the row comes with the push.
  EXPECT_EQ(status(), (std::pair<std::string, std::string>{kOk, "Added :party_parrot:"}));
  EXPECT_TRUE(dom_.find(ui::by_tag("button") && ui::by_text(" Upload emoji")));
  // The upload has succeeded by now, yet the list is still empty: adding the row here as well
  // would compete with the push that brings it.
  EXPECT_TRUE(names().empty());
  push("emoji_created", emoji_json("new-1", "party_parrot", "me"));
  EXPECT_EQ(names(), (std::vector<std::string>{":party_parrot:"}));
}

TEST_F(EmojisTabTest, ABadNameSendsNothingAndAPickClearsTheMessage) {
  sign_in("admin");
  mount_emojis();
  pick("one.png");
  // One character, a hyphen and 33 characters: too short, a wrong character and too long. The
  // field's `maxlength` does not hold back the scripted input, so it is the check on Upload that
  // refuses the last one.
  for (const char* typed : {"a", "my-emoji", "abcdefghijklmnopqrstuvwxyz0123456"}) {
    dom_.input(name_field(), typed);
    dom_.click(button_text("Upload"));
    EXPECT_EQ(status(), (std::pair<std::string, std::string>{
                            kError, "Names are 2\u201332 letters, digits or underscores."}));
    // The refusal is immediate and leaves the button usable, so the name can be corrected without
    // picking the file again.
    EXPECT_FALSE(is_disabled(button_text("Upload")));
  }
  EXPECT_EQ(sent_count("POST", "/api/v1/emojis"), 0u);
  // A new pick replaces the typed name and clears the message; Cancel keeps the message.
  dom_.click(button_text("Cancel"));
  EXPECT_TRUE(status());
  pick("two-cats.webp");
  EXPECT_FALSE(status());
  EXPECT_EQ(dom_.value(name_field()), "two_cats");
}

TEST_F(EmojisTabTest, FailedUploadsSayWhyAndKeepThePick) {
  sign_in("admin");
  // An error without a body is described by its status line, one with a text body is quoted as it
  // is, and a successful answer lacking the emoji's name counts as a failure to decode.
  const struct {
    Reply reply;
    const char* text;
  } cases[] = {
      {Reply::status_only(413), "upload failed: 413 Payload Too Large"},
      {Reply::text("An emoji of that name exists.", 409), "An emoji of that name exists."},
      {Reply::json(R"({"id":"x"})"), "error decoding response body"},
  };
  mount_emojis();
  pick("ok.png");
  for (const auto& c : cases) {
    server_.route("POST", "/api/v1/emojis", c.reply);
    dom_.input(name_field(), "fine_name");
    dom_.click(button_text("Upload"));
    // The status alone could still be the message of the case before, so the busy label must be
    // gone too.
    ASSERT_TRUE(until([&] { return status() && !dom_.find(ui::by_text("Uploading\u2026")); }));
    EXPECT_EQ(status(), (std::pair<std::string, std::string>{kError, c.text}));
    EXPECT_EQ(dom_.value(name_field()), "fine_name");
  }
  // A file that went away is said in words, and nothing is sent.
  const auto before = sent_count("POST", "/api/v1/emojis");
  // Removed after the pick and before the click: the error that follows shows that Upload reads
  // the file at that moment instead of keeping the bytes from the pick.
  fs::remove(dir_.path() / "ok.png");
  dom_.click(button_text("Upload"));
  // Only the beginning is compared, as the rest is the reason for the failed read.
  ASSERT_TRUE(until([&] { return status() && status()->second.starts_with("Couldn't read that file: "); }));
  EXPECT_EQ(status()->first, kError);
  EXPECT_EQ(sent_count("POST", "/api/v1/emojis"), before);
  EXPECT_TRUE(shows("emoji-upload-file"));
}

TEST_F(EmojisTabTest, AnUploadEndingAfterCancelAndANewPickKeepsTheNewPick) {
  sign_in("admin");
  Reply slow = Reply::json(emoji_json("n1", "first").dump());
  // Half a second leaves room to cancel and pick again while the first request is still on its
  // way.
  slow.delay = 500ms;
  server_.route("POST", "/api/v1/emojis", slow);
  mount_emojis();
  pick("first.png");
  dom_.click(button_text("Upload"));
  dom_.click(button_text("Cancel"));
  pick("second.png");
  // Cancel closes the row but does not stop the request, so its outcome is still reported under
  // the first name. The end of that upload must not clear a row that by now belongs to another
  // file.
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (std::pair<std::string, std::string>{kOk, "Added :first:"}));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("emoji-upload-file"))), "second.png");
  EXPECT_EQ(dom_.value(name_field()), "second");
}

TEST_F(EmojisTabTest, DeletingTakesTwoClicksAndTheRowGoesWithThePush) {
  sign_in("member", {"manage_emojis"});
  // The space in the first id has to reach the server as %20, which the route and the wait for the
  // request both spell out.
  s->chat.custom_emojis.set({emoji("e 1", "kestrel"), emoji("e2", "shipit")});
  server_.route("DELETE", "/api/v1/emojis/e2", Reply::status_only(404));
  server_.route("DELETE", "/api/v1/emojis/e%201", Reply::status_only(204));
  mount_emojis();
  const std::string trash = "Delete emoji (also removes its reactions)";
  dom_.click(button_titled(trash, row("kestrel")));
  EXPECT_TRUE(dom_.find(ui::by_text("Delete"), row("kestrel")));
  // The confirmation moves to the second row; the first shows its trash button again.
  dom_.click(button_titled(trash, row("shipit")));
  EXPECT_TRUE(dom_.find(ui::by_attr("title", trash), row("kestrel")));
  // One "Keep" on the whole page means one confirmation at a time: asking on the second row
  // withdrew the question on the first.
  EXPECT_EQ(dom_.find_all(ui::by_text("Keep")).size(), 1u);
  dom_.click(button_text("Keep"));
  EXPECT_FALSE(dom_.find(ui::by_text("Keep")));

  dom_.click(button_titled(trash, row("shipit")));
  EXPECT_EQ(cls_of(button_text("Delete")), "ghost-btn small danger");
  dom_.click(button_text("Delete"));
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status(), (std::pair<std::string, std::string>{
                          kError, "Couldn't delete it: delete failed: 404 Not Found"}));
  // A refused delete leaves both rows in place, next to the message.
  EXPECT_EQ(names(), (std::vector<std::string>{":kestrel:", ":shipit:"}));

  dom_.click(button_titled(trash, row("kestrel")));
  dom_.click(button_text("Delete"));
  // Even after the request has arrived the row must remain. Only the pushed event below, matched
  // by its id, takes it out.
  ASSERT_TRUE(server_.wait_for_request("DELETE", "/api/v1/emojis/e%201"));
  settle();
  EXPECT_EQ(names(), (std::vector<std::string>{":kestrel:", ":shipit:"}));
  push("emoji_deleted", {{"id", "e 1"}});
  EXPECT_EQ(names(), (std::vector<std::string>{":shipit:"}));
}

TEST_F(EmojisTabTest, AServerOfThousandsOfEmojiBuildsTheRowsInViewWithTheirUploaders) {
  constexpr int kCount = 20000;
  constexpr double kRow = 45;  // a row's pitch in the stylesheet
  sign_in("member", {"manage_emojis"});
  std::vector<models::OnlineUser> members;
  for (int i = 0; i < 1000; ++i)
    members.push_back(
        models::OnlineUser::announced(fmt::format("u{}", i), fmt::format("user{}", i), "member", false));
  s->members.online_users.set(std::move(members));
  std::vector<models::CustomEmoji> all;
  // Uploaders repeat every 1000, so emoji 15000 belongs to u0, while emoji 1 belongs to u1. Names
  // are padded to five digits, which keeps "e00001" from being confused with longer numbers.
  for (int i = 0; i < kCount; ++i)
    all.push_back(emoji(fmt::format("x{}", i), fmt::format("e{:05}", i), fmt::format("u{}", i % 1000)));
  s->chat.custom_emojis.set(std::move(all));
  server_.route("DELETE", "/api/v1/emojis/x15000", Reply::status_only(204));
  mount_emojis();
  EXPECT_TRUE(has_text("20000 / 200"));
  // The counter above covers all 20000, but only a window of rows may be built. The lower bound
  // matters as well, or an empty list would pass.
  const auto built = names().size();
  EXPECT_GT(built, 0u);
  EXPECT_LT(built, 100u) << "every emoji is built";
  EXPECT_LT(dom_.find_all(ui::by_class("emoji-admin-img")).size(), 100u) << "every image is requested";
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("emoji-admin-by"), row("e00001"))), "by \u2068user1\u2069");

  // Scrolls to 15000 * 45 = 675000 of 900000 px. A view of 400 px holds about 9 rows, so e15000 is
  // at its top and e00001 far outside. If the stylesheet's pitch changes, `kRow` must follow.
  dom_.fire(dom_.get(ui::by_class("emoji-admin-list")), ui::EventKind::scroll,
            {.scroll_top = 15000 * kRow, .scroll_height = kCount * kRow, .client_height = 400});
  ASSERT_TRUE(dom_.find(ui::by_class("emoji-admin-name") && ui::by_text(":e15000:")));
  EXPECT_FALSE(dom_.find(ui::by_class("emoji-admin-name") && ui::by_text(":e00001:")));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("emoji-admin-by"), row("e15000"))), "by \u2068user0\u2069");
  // The row is found by what it shows and the request by the emoji's id, so a slip between the
  // position in the window and that in the full list would delete the wrong one and fail here.
  dom_.click(button_titled("Delete emoji (also removes its reactions)", row("e15000")));
  dom_.click(button_text("Delete"));
  EXPECT_TRUE(server_.wait_for_request("DELETE", "/api/v1/emojis/x15000"));
}

TEST_F(EmojisTabTest, WithoutASignInUploadAndDeleteDoNothing) {
  sign_in("admin");
  s->chat.custom_emojis.set({emoji("e1", "kestrel")});
  mount_emojis();
  pick("cat.png");
  // `auto` makes a copy, which is changed and then set as a whole. The server entry stays and only
  // its sign-in is dropped.
  auto e = s->server.servers.peek();
  e[0].auth.reset();
  s->server.servers.set(e);
  // With the sign-in gone, the permission keeps the controls on the page, so the clicks below
  // reach the handlers and not an empty spot.
  s->members.my_permissions.set({"manage_emojis"});
  settle();
  dom_.click(button_text("Upload"));
  EXPECT_FALSE(dom_.find(ui::by_text("Uploading\u2026")));
  dom_.click(button_titled("Delete emoji (also removes its reactions)"));
  dom_.click(button_text("Delete"));
  EXPECT_TRUE(dom_.find(ui::by_text("Keep")));  // the confirmation stays
  settle();
  // Covers the whole test: neither the clicks nor mounting the tab and picking a file sent
  // anything.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace kestrune::testing
