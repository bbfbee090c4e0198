// The send dialog: shown while a send request is pending, its start values
// from the request and the preferences, the recipient, picking through the
// file dialog (one at a time, errors, the single-file warning), the route
// texts, and the row that "Send" puts at the top of the list.
#include <gtest/gtest.h>

#include <fstream>

#include "components/transfers/send_dialog.hpp"
#include "transfers_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::transfers::SendDialog;

// Drives a mounted send dialog through its visible controls and checks what it shows and what it
// leaves in the shared state. The constructor mounts it once with scripted file dialogs; after
// that, setting or clearing the pending request shows or removes it. A test writes preferences,
// opens a request, picks paths and presses a button, in that order, because start values are taken
// at opening. The helpers find nodes by their text or class at the time of the call, so the dialog
// must be showing when they are used.
class SendDialogTest : public TransfersTest {
 protected:
  SendDialogTest() { mount_with_dialogs(ui::component(SendDialog, s)); }

  // The two flags are the server's limits: `relay_only` locks the route to the server, and
  // `batches` false allows a single file only. By default neither limit applies.
  static transfer::SendRequest request(bool relay_only = false, bool batches = true) {
    return {.server = kServer,
            .server_name = "Home",
            .peer_id = "u-ada",
            .peer_name = "ada",
            .avatar_url = std::nullopt,
            .relay_only = relay_only,
            .batches = batches};
  }
  // Settling after the write lets the page follow the new state, so the dialog can be queried as
  // soon as this returns.
  void open(transfer::SendRequest r) {
    s->transfers.pending_send.set(std::move(r));
    settle();
  }
  // The temporary stream is closed at the end of its statement, so all `size` bytes are written
  // out before the path is handed to a pick.
  fs::path file(const std::string& name, std::size_t size) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path) << std::string(size, 'x');
    return path;
  }
  // Picks `paths` through the Files… (or Folder…) button and waits for the pick job.
  void pick(std::vector<fs::path> paths, bool folder = false) {
    // The answer has to be queued before the click: the fixture's dialogs hold an unanswered
    // question open, and the wait below would then run out. The ASSERTs leave only this helper,
    // not the calling test.
    dialogs_->queued.push_back(std::move(paths));
    const auto before = dialogs_->asked.size();
    dom_.click(*button_text(folder ? "Folder…" : "Files…", dom_.root()));
    ASSERT_EQ(dialogs_->asked.size(), before + 1);
    ASSERT_TRUE(until([&] { return !picking(); }));
  }
  // A pick in progress is read from the disabled "Files…" button. The optional is dereferenced
  // unchecked, so call this only while the dialog is showing.
  [[nodiscard]] bool picking() const {
    return dom_.attr(*button_text("Files…", dom_.root()), "disabled").has_value();
  }
  [[nodiscard]] bool send_disabled() const {
    return dom_.attr(*button_text("Send", dom_.root()), "disabled").has_value();
  }
  [[nodiscard]] std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("transfer-warning"))) out.push_back(dom_.text(n));
    return out;
  }
};

TEST_F(SendDialogTest, StartValuesFromTheRequestAndThePreferences) {
  EXPECT_FALSE(shows("send-dialog"));
  s->transfers.prefs.update([](auto& p) { p.upload_limit_kbps = 5000; });
  open(request(true));
  ASSERT_TRUE(shows("send-dialog"));
  EXPECT_EQ(dom_.focused(), dom_.find(ui::by_class("modal-backdrop")));
  // The count is 1 while the dialog is open and must fall back to 0 once it closes, which is
  // checked further down.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u);
  // The class, the disabled state and the tooltip sit on the parent of the title, so each route is
  // found by its title text and then stepped up one level.
  const auto direct = dom_.parent(dom_.get(ui::by_class("send-route-title") && ui::by_text("Direct")));
  EXPECT_EQ(cls_of(direct), "send-route");
  EXPECT_TRUE(dom_.attr(direct, "disabled").has_value());
  EXPECT_EQ(dom_.attr(direct, "title"), "This server sends every file through itself");
  EXPECT_EQ(
      cls_of(dom_.parent(dom_.get(ui::by_class("send-route-title") && ui::by_text("Through the server")))),
      "send-route active");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-note"))),
            "This server sends every file through itself, so your IP address stays private.");
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_attr("value", "5000")), "selected").has_value());
  EXPECT_TRUE(send_disabled()) << "nothing picked yet";
  // The text of all descendants is joined without separators, so the two lines and both button
  // labels run together.
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("send-file"))),
            "Nothing picked yetOne or more files, or a whole folderFiles…Folder…");

  // Later preference changes leave the open dialog alone.
  s->transfers.prefs.update([](auto& p) { p.upload_limit_kbps = 0; });
  settle();
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_attr("value", "5000")), "selected").has_value());

  // always_relay without relay_only: through the server, Direct may be chosen for this send only.
  s->transfers.pending_send.set(std::nullopt);
  // Settling between the two requests closes the first dialog for real, so the next one reads the
  // preferences afresh instead of keeping the first one's values.
  settle();
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
  s->transfers.prefs.update([](auto& p) { p.always_relay = true; });
  open(request(false));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-note"))), "ada won't see your IP address.");
  const auto direct_again = dom_.parent(dom_.get(ui::by_class("send-route-title") && ui::by_text("Direct")));
  EXPECT_FALSE(dom_.attr(direct_again, "disabled").has_value());
  EXPECT_EQ(dom_.attr(direct_again, "title"), "");
  dom_.click(direct_again);
  EXPECT_EQ(cls_of(direct_again), "send-route active");
  // Choosing Direct swaps the privacy note for a warning; the two are not shown together.
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Direct means ada can see your IP address. Only send to people you trust."});
  EXPECT_FALSE(shows("transfer-note"));
  EXPECT_TRUE(s->transfers.prefs.peek().always_relay) << "the preference stays";
}

TEST_F(SendDialogTest, Recipient) {
  // `letter` is the fallback when there is no picture: the name's first character in upper case,
  // also outside ASCII (é gives É), or "?" for an empty name. It is not compared when `avatar` is
  // set.
  struct Case {
    std::string name;
    std::string server;
    std::optional<std::string> avatar;
    std::string letter;
  } cases[] = {{"\u00e9mile", "Home", std::nullopt, "\u00c9"},
               {"", "", std::nullopt, "?"},
               {"stra\u00dfe", "Home", std::nullopt, "S"},
               {"ada", "Home", "kestrune-media://m/ab/api/v1/a.png", ""}};
  for (const auto& c : cases) {
    auto r = request();
    r.peer_name = c.name;
    r.server_name = c.server;
    r.avatar_url = c.avatar;
    s->transfers.pending_send.set(std::nullopt);
    settle();
    open(r);
    const auto avatar = dom_.get(ui::by_class("send-recipient-avatar"));
    if (c.avatar) {
      EXPECT_EQ(dom_.tag(avatar), "img");
      EXPECT_EQ(dom_.attr(avatar, "src"), *c.avatar);
    } else {
      EXPECT_EQ(dom_.tag(avatar), "div");
      EXPECT_EQ(dom_.text(avatar), c.letter) << c.name;
    }
    EXPECT_EQ(dom_.text(dom_.get(ui::by_class("send-recipient-name"))), c.name);
    const auto server = dom_.find(ui::by_class("send-recipient-server"));
    // An empty server name drops the whole line rather than leaving a bare "on ".
    ASSERT_EQ(server.has_value(), !c.server.empty());
    if (server) EXPECT_EQ(dom_.text(*server), "on " + c.server);
  }
}

TEST_F(SendDialogTest, PickingFilesAndFolders) {
  s->transfers.prefs.update([](auto& p) { p.always_relay = true; });  // no route warning among the lines
  // Batches are off, so picking several files later in this test must block sending.
  open(request(false, false));
  // One dialog at a time: a second click while it is open asks nothing.
  dom_.click(*button_text("Files…", dom_.root()));
  // The first click's dialog is still held open here, so the count of one and the non-folder
  // question below show that this click was ignored.
  dom_.click(*button_text("Folder…", dom_.root()));
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0].text, "Send to ada");
  EXPECT_FALSE(dialogs_->asked[0].folder);
  EXPECT_TRUE(picking());
  // Only picking is locked while a file dialog is open; the user can still leave.
  EXPECT_FALSE(dom_.attr(*button_text("Cancel", dom_.root()), "disabled").has_value());
  // 1023 bytes is the largest size below 1 KiB, so the status must still count in plain bytes.
  dialogs_->answer(0, std::vector<fs::path>{file("one.txt", 1023)});
  ASSERT_TRUE(until([&] { return !picking(); }));
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("send-file"))), "send-file has-file");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-name"))), "one.txt");
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("transfer-name")), "title"), "one.txt");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-status"))), "1023 B");
  EXPECT_FALSE(send_disabled());

  // A cancelled dialog keeps the pick; a file that cannot be read keeps it too.
  dialogs_->queued.push_back(std::nullopt);
  dom_.click(*button_text("Folder…", dom_.root()));
  ASSERT_TRUE(until([&] { return !picking(); }));
  EXPECT_EQ(dialogs_->asked.back().folder, true);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-name"))), "one.txt");
  EXPECT_TRUE(warnings().empty());
  // This path is never created, so reading it fails and the error line ends in the system's own
  // message.
  const fs::path missing = dir_.path() / "gone.txt";
  pick({missing});
  EXPECT_EQ(warnings().at(0), "Can't read " + missing.string() + ": No such file or directory");
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-name"))), "one.txt");
  EXPECT_FALSE(send_disabled());

  // Three files on a server without batches: the warning, and Send off.
  pick({file("a.txt", 1024), file("b.txt", 512 * 1024), file("c.txt", 512 * 1024)});
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-name"))), "a.txt and 2 more");
  // 1024 + 524288 + 524288 = 1049600 bytes, just over 1048576, which rounds to 1.0 MB.
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-status"))), "3 files · 1.0 MB");
  EXPECT_EQ(dom_.attr(dom_.child_elements(dom_.get(ui::by_class("send-file"))).at(0), "data-icon"), "folder");
  // Comparing the whole list, not just one entry, also proves that the earlier "Can't read" line
  // is gone.
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"This server can only pass on one file at a time. It needs an "
                                     "update for folders and several files."})
      << "a good pick clears the error line";
  EXPECT_TRUE(send_disabled());

  // A folder of one file says "file"; one file again lifts the warning.
  fs::create_directory(dir_.path() / "album");
  std::ofstream(dir_.path() / "album" / "x.ogg") << "ogg";
  pick({dir_.path() / "album"}, true);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-status"))), "1 file · 3 B");
  // Reuses the file written for the three-file pick, now on its own.
  pick({dir_.path() / "a.txt"});
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(dom_.attr(dom_.child_elements(dom_.get(ui::by_class("send-file"))).at(0), "data-icon"),
            "file-up");
  EXPECT_FALSE(send_disabled());
}

TEST_F(SendDialogTest, SendPutsAWaitingRowFirstAndStartsTheTransfer) {
  // An older row is needed to tell "put first" from "the only one": the new row must be at index 0
  // of two.
  set_rows({row("older", Direction::Send, Status::of(State::Done))});
  // Hidden beforehand, so that finding it shown afterwards can only come from pressing Send.
  s->transfers.popover_hidden.set(true);
  s->transfers.prefs.update([](auto& p) { p.upload_limit_kbps = 5000; });
  open(request());
  const fs::path path = file("report.pdf", 4096);
  // A fixed time in whole seconds gives the row's `source_modified` an exact value to match later.
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000))));
  pick({path});
  // Differs from the preference of 5000, so the row's 0 shows that the choice in the dialog wins
  // and the preference stays untouched.
  dom_.fire(dom_.get(ui::by_tag("select")), ui::EventKind::change, {.value = "0"});
  dom_.click(dom_.get(ui::by_class("send-route-title") && ui::by_text("Through the server")));
  // Taken before the click, so the row's start time can't be earlier than this.
  const std::uint64_t before = state::transfers::now_secs();
  dom_.click(*button_text("Send", dom_.root()));

  EXPECT_FALSE(s->transfers.pending_send.peek().has_value());
  EXPECT_FALSE(shows("send-dialog"));
  EXPECT_FALSE(s->transfers.popover_hidden.peek());
  ASSERT_EQ(s->transfers.rows.peek().size(), 2u);
  const Transfer& sent_row = s->transfers.rows.peek()[0];
  EXPECT_EQ(sent_row.id.size(), 36u);
  EXPECT_EQ(sent_row.direction, Direction::Send);
  EXPECT_EQ(sent_row.server, kServer);
  EXPECT_EQ(sent_row.peer_id, "u-ada");
  EXPECT_EQ(sent_row.peer_name, "ada");
  EXPECT_EQ(sent_row.file_name, "report.pdf");
  EXPECT_EQ(sent_row.size, 4096u);
  EXPECT_EQ(sent_row.path, path.string());
  EXPECT_EQ(sent_row.status, Status::of(State::Waiting));
  EXPECT_EQ(sent_row.bytes, 0u);
  EXPECT_GE(sent_row.started, before);
  EXPECT_FALSE(sent_row.finished.has_value());
  EXPECT_TRUE(sent_row.via_server);
  // A single plain file is described by `path` alone; the count, sources and fingerprint are left
  // for folders, as the next test shows.
  EXPECT_FALSE(sent_row.files.has_value());
  EXPECT_TRUE(sent_row.sources.empty());
  EXPECT_FALSE(sent_row.fingerprint.has_value());
  EXPECT_EQ(sent_row.limit_kbps, 0u) << "no limit is kept as chosen, not as the default";
  EXPECT_EQ(s->transfers.prefs.peek().upload_limit_kbps, 5000u);
  // Copied because the row may be rewritten while the waits below run; from here on it is looked
  // up again by id.
  const std::string id = sent_row.id;

  // The file's time is read off the UI thread; then the session is asked for.
  ASSERT_TRUE(until([&] { return find_row(id)->source_modified.has_value(); }));
  EXPECT_EQ(find_row(id)->source_modified, 1'700'000'000u);
  std::vector<transfer::Update> reports;
  ASSERT_TRUE(until([&] {
    // Each call to `updates()` empties the queue, so reports are gathered across polls or an early
    // one would be lost.
    for (auto& u : updates()) reports.push_back(std::move(u));
    return !reports.empty();
  }));
  EXPECT_EQ(std::get<transfer::StatusUpdate>(reports[0]).id, id);
  EXPECT_EQ(std::get<transfer::StatusUpdate>(reports[0]).status,
            Status::failed("Not logged in to that server"));
}

TEST_F(SendDialogTest, SendOfAFolderKeepsItsSourcesAndFingerprint) {
  fs::create_directory(dir_.path() / "album");
  std::ofstream(dir_.path() / "album" / "x.ogg") << "ogg";
  std::ofstream(dir_.path() / "album" / "y.ogg") << "oggy";
  open(request());
  pick({dir_.path() / "album"}, true);
  dom_.click(*button_text("Send", dom_.root()));
  ASSERT_EQ(s->transfers.rows.peek().size(), 1u);
  const Transfer& r = s->transfers.rows.peek()[0];
  EXPECT_EQ(r.file_name, "album");
  EXPECT_EQ(r.files, 2u);
  // "ogg" and "oggy" are 3 + 4 = 7 bytes in two files.
  EXPECT_EQ(r.size, 7u);
  // The source is the picked folder itself, not the files found inside it.
  EXPECT_EQ(r.sources, std::vector<std::string>{(dir_.path() / "album").string()});
  ASSERT_TRUE(r.fingerprint.has_value());
  EXPECT_EQ(r.fingerprint->size(), 64u);
  EXPECT_FALSE(r.source_modified.has_value());
  // With neither `relay_only` nor `always_relay` set, the untouched route is Direct.
  EXPECT_FALSE(r.via_server);
}

TEST_F(SendDialogTest, ClosesEveryWayAndOpensFresh) {
  struct Way {
    const char* name;
    // Nodes are looked up when the action runs, since each round opens a new dialog.
    std::function<void()> act;
  } ways[] = {
      {"Escape", [this] { dom_.key_down(*button_text("Files…", dom_.root()), "Escape"); }},
      {"backdrop", [this] { dom_.click(dom_.get(ui::by_class("modal-backdrop"))); }},
      {"close", [this] { dom_.click(dom_.get(ui::by_class("close-btn"))); }},
      {"Cancel", [this] { dom_.click(*button_text("Cancel", dom_.root())); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    open(request());
    pick({file("one.txt", 10)});
    // The box lies within the backdrop, whose own click closes the dialog, so clicks on the box
    // and its contents must not count as backdrop clicks.
    dom_.click(dom_.get(ui::by_class("send-dialog")));
    dom_.click(dom_.get(ui::by_class("send-routes")));
    ASSERT_TRUE(shows("send-dialog")) << "a click inside the box stays inside";
    way.act();
    EXPECT_FALSE(s->transfers.pending_send.peek().has_value());
    EXPECT_FALSE(shows("send-dialog"));
    // A file was picked in each round, so an empty list shows that closing doesn't send it.
    EXPECT_TRUE(s->transfers.rows.peek().empty());
  }
  open(request());
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("send-file"))), "send-file") << "a fresh dialog has no pick";

  // A dialog closed while its file dialog is open shows nothing of the late answer.
  dom_.click(*button_text("Files…", dom_.root()));
  s->transfers.pending_send.set(std::nullopt);
  settle();
  // The last waiting entry is the dialog just left open; it is answered only after its owner has
  // gone.
  dialogs_->answer(dialogs_->waiting.size() - 1, std::vector<fs::path>{file("late.txt", 10)});
  // Lets the late answer run its course before the next dialog opens, so any leftover pick would
  // show up there.
  settle();
  open(request());
  EXPECT_EQ(cls_of(dom_.get(ui::by_class("send-file"))), "send-file");
}

}  // namespace
}  // namespace kestrune::testing
