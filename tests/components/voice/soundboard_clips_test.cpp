// What the panel does with clips on the server: the load from a voice server
// that is not the open one (and the newest of overlapping loads), plays,
// uploads with their exact form, edits, deletes, the file dialog, and the
// sentences of their failures.

#include <gtest/gtest.h>

#include <fstream>

#include "components/voice/clip_media_type.hpp"
#include "soundboard_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using components::voice::clip_media_type;

// Gives the open server one clip and the other server two with different names, so the tile names
// alone tell whose list the panel shows. The user may manage clips on both, and a test that needs
// less takes the right away itself.
class SoundboardClipsTest : public SoundboardTest {
 protected:
  void SetUp() override {
    // The data is filled in before serve(). A test that changes open_data_ or the user id later
    // has to call serve() again, and one that changes the id signs in again as well.
    sign_in();
    open_data_.soundboard = {server_clip("k1", "Airhorn")};
    other_data_.soundboard = {server_clip("r1", "Remote horn"), server_clip("r2", "Remote drum")};
    other_data_.permissions = {"manage_soundboard"};
    serve();
    // The open server's clips and rights go straight into the stores, because the panel reads them
    // there and sends no GET for them. Without these two lines the board would be empty and its
    // manage controls hidden.
    s->voice.soundboard_clips.set(open_data_.soundboard);
    s->members.my_permissions.set({"manage_soundboard"});
  }
  std::string write_file(const std::string& name, const std::string& content) {
    const auto path = dir_.path() / name;
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the path is returned. Binary mode and the string's own length keep bytes such as
    // NUL unchanged.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  void open_form() { dom_.click(button_titled("Add clip")); }
  void fill_form(const std::string& name, const std::string& path) {
    dom_.input(input_placeholder("Clip name"), name);
    dom_.input(input_placeholder("/path/to/sound.mp3"), path);
  }
  // Returns "" when no error is on show, so a test can poll it before the line exists and can also
  // use "" to check that an old error is gone.
  [[nodiscard]] std::string error_line() const {
    auto n = dom_.find(ui::by_class("error-text"));
    return n ? dom_.text(*n) : "";
  }
  // Reads the state off the Create button, so the create form has to be open. The presence of the
  // disabled attribute counts, whatever its value.
  [[nodiscard]] bool upload_running() const {
    return dom_.attr(button_text("Create"), "disabled").has_value();
  }
};

TEST_F(SoundboardClipsTest, InVoiceElsewhereTheVoiceServersClipsAndRightAreLoaded) {
  join_voice(other_.address());
  mount_panel();
  EXPECT_EQ(hint(), "No clips yet.");  // until the first load is in
  ASSERT_TRUE(until([&] { return tile_names().size() == 2; }));
  EXPECT_EQ(tile_names(), (std::vector<std::string>{"Remote horn", "Remote drum"}));
  EXPECT_TRUE(dom_.find(ui::by_attr("title", "Add clip")));
  // Exactly one request is expected for the list and one for the rights, with the token that
  // belongs to the voice server. The open server must not be asked at all, as its list is already
  // in the store.
  ASSERT_EQ(sent(other_, "GET", "/api/v1/soundboard").size(), 1u);
  EXPECT_EQ(sent(other_, "GET", "/api/v1/soundboard")[0].header("authorization"), "Bearer tok-me-other");
  EXPECT_EQ(sent(other_, "GET", "/api/v1/users/me-other/permissions").size(), 1u);
  EXPECT_TRUE(sent(open_, "GET", "/api/v1/soundboard").empty());

  // Leaving voice makes the open server the sound server again: its own list, no request.
  s->voice.voice_server.set(std::nullopt);
  settle();
  EXPECT_EQ(tile_names(), (std::vector<std::string>{"Airhorn"}));
  EXPECT_TRUE(sent(open_, "GET", "/api/v1/soundboard").empty());
  // Joining the other server again with the panel open loads anew.
  join_voice(other_.address());
  // The request log is never cleared within a test, so 2 means the load of the first join plus one
  // for this join. A panel that reused its earlier result would stay at 1.
  ASSERT_TRUE(until([&] { return sent(other_, "GET", "/api/v1/soundboard").size() == 2; }));
}

TEST_F(SoundboardClipsTest, TheUserIdGoesIntoThePermissionPathAsOneSegment) {
  // Left unescaped, the slashes would add path segments, and "?" and "#" would start a query and a
  // fragment. Only the two dots stay as they are, giving ..%2Fme%2Fx%20%3F%23. SetUp has already
  // signed in and served with the usual id, so both steps are repeated after the change.
  other_user_ = "../me/x ?#";
  sign_in();
  serve();
  join_voice(other_.address());
  mount_panel();
  ASSERT_TRUE(until([&] { return dom_.find(ui::by_attr("title", "Add clip")).has_value(); }));
  EXPECT_EQ(sent(other_, "GET", "/api/v1/users/..%2Fme%2Fx%20%3F%23/permissions").size(), 1u);
}

// The two answers of a load fail independently: a refused list leaves the manage controls in place
// over an empty board, and a refused permission request leaves both clips without the controls.
// The last case shows that the right's name is compared with its case, so "Manage_Soundboard"
// grants nothing.
TEST_F(SoundboardClipsTest, AFailedLoadShowsAnEmptyBoardAndAMissingRightHidesTheManageControls) {
  struct Case {
    Reply list;
    Reply permissions;
    std::size_t tiles;
    bool manage;
  } cases[] = {
      {Reply::status_only(500), Reply::json(R"(["manage_soundboard"])"), 0, true},
      {Reply::json(json::to_string(other_data_.soundboard)), Reply::status_only(500), 2, false},
      {Reply::json(json::to_string(other_data_.soundboard)), Reply::json(R"(["Manage_Soundboard"])"), 2,
       false},
  };
  join_voice(other_.address());
  mount_panel();
  for (auto& c : cases) {
    other_.route("GET", "/api/v1/soundboard", c.list);
    other_.route("GET", "/api/v1/users/me-other/permissions", c.permissions);
    // Opening the panel is what starts a load, so each round closes and reopens it after the
    // routes have changed. The settle in between lets the panel see the closed state; two writes
    // in a row could leave it with no change to react to.
    open_panel_.set(false);
    settle();
    open_panel_.set(true);
    settle();
    // The load stores both answers at once.
    ASSERT_TRUE(until([&] {
      return tile_names().size() == c.tiles &&
             dom_.find(ui::by_attr("title", "Add clip")).has_value() == c.manage && (c.tiles > 0 || c.manage);
    }));
    if (c.tiles == 0) EXPECT_EQ(hint(), "No clips yet.");
  }
}

TEST_F(SoundboardClipsTest, OfOverlappingLoadsOnlyTheNewestIsStored) {
  // The load after a delete answers late, with the list as it was; the load
  // after the upload that follows answers at once with the new clip. The late
  // answer must not replace the newer list.
  auto lists = std::make_shared<std::atomic<int>>(0);
  const std::string before = json::to_string(other_data_.soundboard);
  const std::string after = json::to_string(
      std::vector<models::SoundboardClip>{other_data_.soundboard[0], server_clip("uploaded-1", "Fresh")});
  other_.route("GET", "/api/v1/soundboard", [lists, before, after](const Request&) {
    // Counts the loads: 1 is the mount, 2 follows the delete and 3 follows the upload. The first
    // two return the old list and only the second is held back for 1500 ms, so it arrives after
    // the third.
    const int n = ++*lists;
    Reply r = Reply::json(n <= 2 ? before : after);
    if (n == 2) r.delay = 1500ms;
    return r;
  });
  join_voice(other_.address());
  mount_panel();
  ASSERT_TRUE(until([&] { return tile_names().size() == 2; }));
  right_click(tile("Remote drum"), 1, 1);
  dom_.click(item("Delete Clip"));
  // The second load has to be under way before the upload starts. Otherwise the upload's load
  // could take number 2 and get the delayed old list itself.
  ASSERT_TRUE(until([&] { return *lists == 2; }));
  open_form();
  fill_form("Fresh", write_file("fresh.ogg", "OGG"));
  dom_.click(button_text("Create"));
  const std::vector<std::string> fresh{"Remote horn", "Fresh"};
  ASSERT_TRUE(until([&] { return tile_names() == fresh; }));
  // The predicate is never true, so the UI loop runs for the full 1700 ms. The 1500 ms delay began
  // before the upload, so the old list has arrived by then and had its chance to overwrite the new
  // one.
  rt::run_ui_until([] { return false; }, 1700ms);  // past the late answer
  settle();
  EXPECT_EQ(*lists, 3);
  EXPECT_EQ(tile_names(), fresh);
}

TEST_F(SoundboardClipsTest, APlayPostsOnceAndARefusalIsTheNotice) {
  open_data_.soundboard = {server_clip("k/1 ?#", "Odd id")};
  serve();
  s->voice.soundboard_clips.set(open_data_.soundboard);
  mount_panel();
  // Two quick clicks make two requests: unlike Create and Save, a play is not held back while an
  // earlier one runs. The id k/1 ?# has to reach the path as the single segment k%2F1%20%3F%23.
  dom_.click(tile("Odd id"));
  dom_.click(tile("Odd id"));
  ASSERT_TRUE(
      until([&] { return sent(open_, "POST", "/api/v1/soundboard/k%2F1%20%3F%23/play").size() == 2; }));
  const auto play = sent(open_, "POST", "/api/v1/soundboard/k%2F1%20%3F%23/play")[0];
  EXPECT_EQ(play.body, "");
  EXPECT_EQ(play.header("authorization"), "Bearer tok-me");
  EXPECT_EQ(notice(), "");

  // The route changes only after both good plays are logged and the notice was found empty. The
  // text that appears next can therefore come only from the refused play.
  open_.route("POST", "/api/v1/soundboard/*/play", Reply::status_only(429));
  dom_.click(tile("Odd id"));
  ASSERT_TRUE(until([&] { return !notice().empty(); }));
  EXPECT_EQ(notice(), "play soundboard clip failed: 429 Too Many Requests");
}

TEST_F(SoundboardClipsTest, CreateSendsTheTrimmedFormWithTheFileAsClip) {
  join_voice(open_.address());
  // The length 5 is given explicitly because a plain literal would end at the NUL after "ID3". The
  // NUL and the 0xff byte show that the file is uploaded as raw bytes, and the upper-case
  // extension must still give audio/mpeg.
  const std::string path = write_file("Horn.MP3", std::string("ID3\0\xff", 5));
  mount_panel();
  open_form();
  EXPECT_EQ(dom_.text(button_titled("Choose emoji")), "🔊");
  fill_form("  Big horn  ", "  " + path + " ");
  dom_.click(button_text("Create"));
  ASSERT_TRUE(until([&] { return !shows("soundboard-create-form"); }));
  const auto posts = sent(open_, "POST", "/api/v1/soundboard");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("authorization"), "Bearer tok-me");
  const auto parts = posts[0].multipart();
  ASSERT_TRUE(parts) << parts.error().message();
  // The order of the parts is checked along with their content: name, emoji, file. The text parts
  // carry no filename, and the file part is called "clip", so the local name Horn.MP3 is not sent
  // as the filename.
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, "name");
  EXPECT_EQ((*parts)[0].body, "Big horn");
  EXPECT_FALSE((*parts)[0].filename);
  EXPECT_EQ((*parts)[1].name, "emoji");
  EXPECT_EQ((*parts)[1].body, "🔊");
  EXPECT_EQ((*parts)[2].name, "file");
  EXPECT_EQ((*parts)[2].filename, "clip");
  EXPECT_EQ((*parts)[2].content_type, "audio/mpeg");
  EXPECT_EQ((*parts)[2].body, std::string("ID3\0\xff", 5));
  // The answer is not merged into the list: the push does that for the open server.
  EXPECT_EQ(tile_names(), (std::vector<std::string>{"Airhorn"}));

  // The form starts empty after a success, and keeps its input after Cancel.
  open_form();
  EXPECT_EQ(dom_.value(input_placeholder("Clip name")), "");
  EXPECT_EQ(dom_.value(input_placeholder("/path/to/sound.mp3")), "");
  EXPECT_EQ(dom_.text(button_titled("Choose emoji")), "🔊");
  fill_form("kept", "/kept.ogg");
  dom_.click(button_text("Cancel"));
  EXPECT_TRUE(shows("soundboard-grid"));
  open_form();
  EXPECT_EQ(dom_.value(input_placeholder("Clip name")), "kept");
  EXPECT_EQ(dom_.value(input_placeholder("/path/to/sound.mp3")), "/kept.ogg");
  // Back closes the form just as Cancel does.
  dom_.click(button_titled("Back"));
  EXPECT_FALSE(shows("soundboard-create-form"));
}

TEST_F(SoundboardClipsTest, CreateFailuresShowTheirSentenceAndKeepTheForm) {
  const std::string ok_file = write_file("ok.ogg", "OGG");
  const std::string big = (dir_.path() / "big.wav").string();
  // resize_file needs an existing file, so the comma expression creates an empty one first and
  // then passes its path on. The new size is one byte above the limit, the smallest that must be
  // refused, and no content has to be written for it.
  std::filesystem::resize_file((std::ofstream(big), big), components::voice::kMaxClipBytes + 1);
  mount_panel();
  open_form();
  // A case without an answer has to fail before anything is sent, on reading the file or on its
  // size. The last two cases do reach the server: one is refused by status, and the other is
  // answered with JSON that is not a clip.
  struct Case {
    std::string path;
    std::optional<Reply> answer;
    const char* error;
  } cases[] = {
      {(dir_.path() / "missing.mp3").string(), std::nullopt,
       "Could not read file: No such file or directory (os error 2)"},
      {dir_.path().string(), std::nullopt, "Could not read file: Is a directory (os error 21)"},
      {big, std::nullopt, "File is too large (max 64 MB)"},
      {ok_file, Reply::status_only(413), "upload soundboard clip failed: 413 Payload Too Large"},
      {ok_file, Reply::json("{\"id\":1}"), "error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Requests add up over the cases, so each one compares with the count from before its click:
    // one more if it has an answer, none if the file itself was the problem.
    const auto posts_before = sent(open_, "POST", "/api/v1/soundboard").size();
    if (c.answer) open_.route("POST", "/api/v1/soundboard", *c.answer);
    fill_form("horn", c.path);
    dom_.click(button_text("Create"));
    ASSERT_TRUE(until([&] { return error_line() == c.error; })) << error_line();
    EXPECT_TRUE(shows("soundboard-create-form"));
    EXPECT_EQ(dom_.value(input_placeholder("Clip name")), "horn");
    EXPECT_EQ(sent(open_, "POST", "/api/v1/soundboard").size(), posts_before + (c.answer ? 1 : 0));
    EXPECT_FALSE(upload_running());
  }
  // A blank name or path does nothing, and the last error stays on show.
  for (auto [name, path] : {std::pair{"   ", ok_file}, std::pair{"horn", std::string(" ")}}) {
    fill_form(name, path);
    dom_.click(button_text("Create"));
    settle();
    EXPECT_EQ(error_line(), "error decoding response body");
  }
  // The next valid attempt clears the line first.
  open_.route("POST", "/api/v1/soundboard", Reply::hang());
  fill_form("horn", ok_file);
  dom_.click(button_text("Create"));
  settle();
  EXPECT_EQ(error_line(), "");
}

TEST_F(SoundboardClipsTest, CreateAndSaveIgnoreClicksWhileTheirRequestRuns) {
  // The 400 ms delay keeps each request running while the further clicks arrive. With an instant
  // answer the form could be closed before them, and the test would prove nothing.
  auto slow = [](std::string body) {
    Reply r = Reply::json(std::move(body));
    r.delay = 400ms;
    return r;
  };
  open_.route("POST", "/api/v1/soundboard", slow(json::to_string(server_clip("n1", "horn"))));
  open_.route("PATCH", "/api/v1/soundboard/*", slow(json::to_string(server_clip("k1", "Renamed"))));
  mount_panel();
  open_form();
  fill_form("horn", write_file("h.ogg", "OGG"));
  const auto create = button_text("Create");
  // The second click comes before the page has the button disabled.
  dom_.hold_edits();
  dom_.click(create);
  dom_.click(create);
  dom_.release_edits();
  EXPECT_TRUE(upload_running());
  dom_.click(create);
  ASSERT_TRUE(until([&] { return !shows("soundboard-create-form"); }));
  // Runs for the full 600 ms, longer than the 400 ms answer, so that a wrongly started second
  // upload would be in the log before it is counted.
  rt::run_ui_until([] { return false; }, 600ms);
  EXPECT_EQ(sent(open_, "POST", "/api/v1/soundboard").size(), 1u);

  right_click(tile("Airhorn"), 1, 1);
  dom_.click(item("Edit Clip"));
  const auto save = button_text("Save");
  dom_.hold_edits();
  dom_.click(save);
  dom_.click(save);
  dom_.release_edits();
  EXPECT_TRUE(dom_.attr(save, "disabled").has_value());
  ASSERT_TRUE(until([&] { return !shows("soundboard-create-form"); }));
  rt::run_ui_until([] { return false; }, 600ms);
  EXPECT_EQ(sent(open_, "PATCH", "/api/v1/soundboard/k1").size(), 1u);
}

TEST_F(SoundboardClipsTest, EditSendsBothMembersAndAFailureStaysInTheForm) {
  // The slash in the id has to arrive as %2F, or the PATCH would go to a deeper path. The emoji is
  // set explicitly so that the form can be seen to take over the clip's own.
  open_data_.soundboard = {server_clip("a/b", "Airhorn", "📯")};
  serve();
  s->voice.soundboard_clips.set(open_data_.soundboard);
  mount_panel();
  right_click(tile("Airhorn"), 1, 1);
  dom_.click(item("Edit Clip"));
  EXPECT_FALSE(shows("context-menu"));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("soundboard-create-title"))), "Edit Clip");
  EXPECT_EQ(dom_.value(input_placeholder("Clip name")), "Airhorn");
  EXPECT_EQ(dom_.text(button_titled("Choose emoji")), "📯");
  dom_.click(button_text("Save"));  // unchanged: both members still go
  ASSERT_TRUE(until([&] { return !shows("soundboard-create-form"); }));
  auto patches = sent(open_, "PATCH", "/api/v1/soundboard/a%2Fb");
  ASSERT_EQ(patches.size(), 1u);
  // Both sides are compared as parsed JSON, so the order of the members in the body does not
  // matter.
  EXPECT_EQ(nlohmann::json::parse(patches[0].body), (nlohmann::json{{"name", "Airhorn"}, {"emoji", "📯"}}));

  open_.route("PATCH", "/api/v1/soundboard/*", Reply::status_only(403));
  right_click(tile("Airhorn"), 1, 1);
  dom_.click(item("Edit Clip"));
  dom_.input(input_placeholder("Clip name"), "   ");
  dom_.click(button_text("Save"));
  settle();
  EXPECT_EQ(sent(open_, "PATCH", "/api/v1/soundboard/a%2Fb").size(), 1u);  // a blank name sends nothing
  dom_.input(input_placeholder("Clip name"), " Horn ");
  dom_.click(button_text("Save"));
  ASSERT_TRUE(until([&] { return dom_.find(ui::by_class("error-text")).has_value(); }));
  // The refusal is shown inside the form, which stays open, while a refused play or delete goes to
  // the notice. The sent name is "Horn" without the spaces typed around it, and Cancel still leads
  // back to the grid.
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("error-text"))), "update soundboard clip failed: 403 Forbidden");
  EXPECT_EQ(nlohmann::json::parse(sent(open_, "PATCH", "/api/v1/soundboard/a%2Fb").back().body)["name"],
            "Horn");
  dom_.click(button_text("Cancel"));
  EXPECT_TRUE(shows("soundboard-grid"));
}

// A clip renamed and re-emojied by someone else while its edit form is open:
// a field the user left shows the new value and Save sends it (the request is
// whole); a field the user typed keeps their text, before or after the push.
// A deleted clip closes its form.
TEST_F(SoundboardClipsTest, AnUpdateWhileTheEditFormIsOpenIsShownAndNeverSentBack) {
  // An empty typed means that the name field is left alone. In every case the name on show after
  // the push is also the name Save has to send.
  struct Case {
    const char* label;
    std::optional<std::string> typed;
    bool type_after_push;
    std::string shown_name;
  };
  const Case cases[] = {
      {"untouched", std::nullopt, false, "Foghorn"},
      {"typed before the push", "Mine", false, "Mine"},
      {"typed after the push", "Mine", true, "Mine"},
  };
  mount_panel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto clip = server_clip("k1", "Airhorn", "📯");
    // The previous round left the clip as Foghorn, so each round puts Airhorn back before it opens
    // the form. The tile is looked up by that name.
    s->voice.soundboard_clips.set({clip});
    settle();
    right_click(tile("Airhorn"), 1, 1);
    dom_.click(item("Edit Clip"));
    if (c.typed && !c.type_after_push) dom_.input(input_placeholder("Clip name"), *c.typed);
    push("soundboard_updated", nlohmann::json::parse(json::to_string(server_clip("k1", "Foghorn", "🎺"))),
         open_.address());
    if (c.typed && c.type_after_push) dom_.input(input_placeholder("Clip name"), *c.typed);
    EXPECT_EQ(dom_.value(input_placeholder("Clip name")), c.shown_name);
    // Nobody picks an emoji in any case, so it follows the push each time. The fields are tracked
    // one by one: a typed "Mine" stays beside an emoji that changes from 📯 to 🎺.
    EXPECT_EQ(dom_.text(button_titled("Choose emoji")), "🎺");
    const auto before = sent(open_, "PATCH", "/api/v1/soundboard/k1").size();
    dom_.click(button_text("Save"));
    ASSERT_TRUE(until([&] { return !shows("soundboard-create-form"); }));
    const auto patches = sent(open_, "PATCH", "/api/v1/soundboard/k1");
    ASSERT_EQ(patches.size(), before + 1);
    EXPECT_EQ(nlohmann::json::parse(patches.back().body),
              (nlohmann::json{{"name", c.shown_name}, {"emoji", "🎺"}}));
  }

  // A clip deleted while its form is open takes the form with it, and the
  // next emoji pick goes to the new clip's form.
  right_click(tile("Foghorn"), 1, 1);
  dom_.click(item("Edit Clip"));
  push("soundboard_deleted", {{"id", "k1"}}, open_.address());
  EXPECT_FALSE(shows("soundboard-create-form"));
  EXPECT_TRUE(shows("soundboard-grid"));
  open_form();
  click_at(button_titled("Choose emoji"), 100, 500);
  const auto first = dom_.find_all(ui::by_class("emoji-btn")).at(0);
  // The text is read before the click, because picking closes the picker. The pick must land in
  // the new clip's form and not in the edit form that the deletion closed.
  const std::string picked = dom_.text(first);
  dom_.click(first);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("soundboard-create-title"))), "New Clip");
  EXPECT_EQ(dom_.text(button_titled("Choose emoji")), picked);
}

// In voice on the other server while the open one shows: a clip that another
// admin renames there shows renamed in the open edit form, whose untouched
// Save then sends the new name, not the old; the user's own rights there
// follow too.
TEST_F(SoundboardClipsTest, TheVoiceServersPushesReachItsClipsWhileAnotherServerIsOpen) {
  join_voice(other_.address());
  mount_panel();
  ASSERT_TRUE(until([&] { return tile_names().size() == 2; }));
  right_click(tile("Remote horn"), 1, 1);
  dom_.click(item("Edit Clip"));
  ASSERT_EQ(dom_.value(input_placeholder("Clip name")), "Remote horn");

  auto renamed = other_data_.soundboard;
  renamed[0].name = "Remote horn B2";
  // The list route changes before the push, so that a load started by it returns the new name.
  // With the old list still served, such a load would bring back "Remote horn".
  other_.route("GET", "/api/v1/soundboard", Reply::json(json::to_string(renamed)));
  push("soundboard_updated", nlohmann::json::parse(json::to_string(renamed[0])), other_.address());
  // The name field was not touched, so it takes the new name from the server. Waiting for it
  // matters: a Save clicked too early could send the old name.
  ASSERT_TRUE(until([&] { return dom_.value(input_placeholder("Clip name")) == "Remote horn B2"; }));
  dom_.click(button_text("Save"));
  ASSERT_TRUE(until([&] { return !shows("soundboard-create-form"); }));
  const auto patches = sent(other_, "PATCH", "/api/v1/soundboard/r1");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(patches[0].body)["name"], "Remote horn B2");
  EXPECT_EQ(tile_names(), (std::vector<std::string>{"Remote horn B2", "Remote drum"}));

  // A clip deleted there leaves the grid; a right taken away hides the editing.
  other_.route("GET", "/api/v1/soundboard", Reply::json(json::to_string(std::vector{renamed[0]})));
  push("soundboard_deleted", {{"id", "r2"}}, other_.address());
  ASSERT_TRUE(until([&] { return tile_names() == std::vector<std::string>{"Remote horn B2"}; }));
  // The event names only the user and not the rights, so the panel has to ask for them again. The
  // empty list must be in place before the push, or the request would still find
  // manage_soundboard.
  other_.route("GET", "/api/v1/users/me-other/permissions", Reply::json("[]"));
  push("user_permissions_updated", {{"user_id", other_user_}}, other_.address());
  ASSERT_TRUE(until([&] { return !dom_.find(ui::by_attr("title", "Add clip")); }));
}

TEST_F(SoundboardClipsTest, TheEmojiPickerWritesTheFormOnShow) {
  mount_panel();
  open_form();
  click_at(button_titled("Choose emoji"), 100, 500);
  const auto first = dom_.find_all(ui::by_class("emoji-btn")).at(0);
  const std::string picked = dom_.text(first);
  dom_.click(first);
  EXPECT_FALSE(shows("emoji-picker"));
  EXPECT_EQ(dom_.text(button_titled("Choose emoji")), picked);
  // Cancel keeps the picked emoji in the new clip's form, as it keeps a typed name. The last check
  // of this test relies on that.
  dom_.click(button_text("Cancel"));

  right_click(tile("Airhorn"), 1, 1);
  dom_.click(item("Edit Clip"));
  click_at(button_titled("Choose emoji"), 100, 500);
  const auto second = dom_.find_all(ui::by_class("emoji-btn")).at(1);
  const std::string edited = dom_.text(second);
  // The two picks must differ. With the same emoji in both forms, the check at the end could not
  // tell whether the edit form had overwritten the new clip's choice.
  ASSERT_NE(edited, picked);
  dom_.click(second);
  EXPECT_EQ(dom_.text(button_titled("Choose emoji")), edited);
  dom_.click(button_text("Cancel"));
  open_form();
  EXPECT_EQ(dom_.text(button_titled("Choose emoji")), picked);  // the new clip's emoji stayed
}

TEST_F(SoundboardClipsTest, DeleteClosesTheMenuAtOnceAndARefusalIsTheNotice) {
  mount_panel();
  right_click(tile("Airhorn"), 1, 1);
  dom_.click(item("Delete Clip"));
  // No wait comes before this check: the menu closes on the click and not on the server's answer.
  EXPECT_FALSE(shows("context-menu"));
  ASSERT_TRUE(until([&] { return sent(open_, "DELETE", "/api/v1/soundboard/k1").size() == 1; }));
  EXPECT_EQ(sent(open_, "DELETE", "/api/v1/soundboard/k1")[0].body, "");

  open_.route("DELETE", "/api/v1/soundboard/*", Reply::status_only(403));
  // The tile is still there after the accepted delete, because the open server's list changes only
  // with a push and none was sent here. The same clip can therefore be deleted again, this time
  // with a refusal.
  right_click(tile("Airhorn"), 1, 1);
  dom_.click(item("Delete Clip"));
  ASSERT_TRUE(until([&] { return !notice().empty(); }));
  EXPECT_EQ(notice(), "delete soundboard clip failed: 403 Forbidden");
}

TEST_F(SoundboardClipsTest, AChangeOnAnotherVoiceServerReloadsItsList) {
  join_voice(other_.address());
  mount_panel();
  ASSERT_TRUE(until([&] { return tile_names().size() == 2; }));
  right_click(tile("Remote horn"), 1, 1);
  dom_.click(item("Delete Clip"));
  // The first GET is the load on mount and the second follows the delete. The route keeps
  // returning both clips, so the reload shows in the number of requests and not in the tiles. The
  // delete itself must go to the voice server alone.
  ASSERT_TRUE(until([&] { return sent(other_, "GET", "/api/v1/soundboard").size() == 2; }));
  EXPECT_EQ(sent(other_, "DELETE", "/api/v1/soundboard/r1").size(), 1u);
  EXPECT_TRUE(sent(open_, "DELETE", "/api/v1/soundboard/r1").empty());
}

TEST_F(SoundboardClipsTest, BrowseAsksForOneAudioFileAndACancelChangesNothing) {
  mount_panel();
  open_form();
  dom_.input(input_placeholder("/path/to/sound.mp3"), "typed.ogg");
  // An empty pick stands for a cancelled dialog. The dialog is still asked once, and the path
  // typed before has to survive.
  dialogs_->pick = std::nullopt;
  dom_.click(button_titled("Browse for a file"));
  settle();
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  const std::vector<desktop::file_chooser::FileFilter> audio{
      {"Audio", {"*.mp3", "*.wav", "*.ogg", "*.flac"}}};
  EXPECT_EQ(dialogs_->asked[0].filters, audio);
  EXPECT_EQ(dom_.value(input_placeholder("/path/to/sound.mp3")), "typed.ogg");
  // The literal is split because a hex escape takes every hex digit that follows, so "\xffd" would
  // be read as one number. The lone 0xff byte is not valid UTF-8 and shows in the field as U+FFFD,
  // with the rest of the path intact.
  dialogs_->pick = std::filesystem::path(
      "/home/u/b\xff"
      "d.wav");
  dom_.click(button_titled("Browse for a file"));
  settle();
  EXPECT_EQ(dom_.value(input_placeholder("/path/to/sound.mp3")), "/home/u/b\uFFFDd.wav");
}

TEST_F(SoundboardClipsTest, NoSignInOnTheSoundServerSendsNothing) {
  // Changes a copy of the server list and sets it back, which removes the sign-in while the clips
  // stay in their store. The tile can still be clicked, and both the play and the upload must stop
  // before a request is made.
  auto list = s->server.servers.peek();
  list[0].auth.reset();
  s->server.servers.set(list);
  mount_panel();
  dom_.click(tile("Airhorn"));
  open_form();
  fill_form("horn", write_file("h.ogg", "OGG"));
  dom_.click(button_text("Create"));
  // There is no event to wait for when nothing should happen, so the loop runs for a fixed 200 ms.
  // A request sent by mistake has that time to reach the log, which is checked for requests of any
  // kind.
  rt::run_ui_until([] { return false; }, 200ms);
  settle();
  EXPECT_TRUE(open_.requests().empty());
  EXPECT_TRUE(shows("soundboard-create-form"));
}

// Only the text after the last dot of the last path component counts, compared without regard to
// case: archive.tar.ogg is audio/ogg and x.Opus is audio/opus. An unknown or empty extension, or
// one that is not valid text, falls back to application/octet-stream.
TEST(SoundboardMediaType, TheExtensionOfTheLastComponentDecides) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a/horn.mp3", "audio/mpeg"},
      {"/a/HORN.MP3", "audio/mpeg"},
      {"x.wav", "audio/wav"},
      {"x.ogg", "audio/ogg"},
      {"x.flac", "audio/flac"},
      {"x.Opus", "audio/opus"},
      {"x.m4a", "audio/mp4"},
      {"archive.tar.ogg", "audio/ogg"},
      {"/a.mp3/horn", "application/octet-stream"},  // the folder's dot counts for nothing
      {"/a/.ogg", "application/octet-stream"},      // a hidden file has no extension
      {"/a/..", "application/octet-stream"},
      {"/a/horn.", "application/octet-stream"},
      {"/a/horn.xyz", "application/octet-stream"},
      {"/a/horn.\xff", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_media_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kestrune::testing
