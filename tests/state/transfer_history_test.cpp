/*
 * Drives the transfer history from both ends: read_history parses JSON text and history_text
 * prints rows, then load_history and set_status work on a real transfers.json in a temporary
 * folder. Most text comes from row_json and most rows from sample, so a test spells out only the
 * part it is about. An error makes the parser refuse the whole text, while the writer drops single
 * rows and saves the rest. The HistoryFile tests rely on KESTRUNE_CONFIG_DIR being set before the
 * first load or save.
 */
#include "state/transfer_history.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/file_write.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::state::transfers {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A stored row with the given status, every required key present.
std::string row_json(const std::string& id, const std::string& status, const std::string& extra = "") {
  // The status is spliced in unquoted, so callers pass a whole JSON object. extra lands just
  // before the closing brace and must bring its own leading comma.
  return R"({"id":")" + id +
         R"(","direction":"send","server":"s","peer_id":"p","peer_name":"Pat",)"
         R"("file_name":"f.bin","size":10,"status":)" +
         status + R"(,"bytes":4,"started":100)" + extra + "}";
}

// A partly moved row, 4 of 10 bytes, so a test can see when bytes is raised to size. Direction and
// the optional fields keep Transfer's defaults; the exact-text test expects that default direction
// to be written as "send".
Transfer sample(std::string id, Status status) {
  Transfer row;
  row.id = std::move(id);
  row.server = "chat.example";
  row.peer_id = "u1";
  row.peer_name = "Pat";
  row.file_name = "f.bin";
  row.size = 10;
  row.bytes = 4;
  row.started = 100;
  row.status = std::move(status);
  return row;
}

TEST(TransferHistory, ReadsRowsWithDefaultsAndSkipsUnknownKeys) {
  // Whitespace after the closing bracket must be accepted along with the foreign key.
  auto rows = read_history("[" + row_json("a", R"({"state":"done"})", R"(,"mystery":1)") + "] \n\t\r");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const Transfer& row = rows->front();
  EXPECT_EQ(row.status, Status::of(State::Done));
  EXPECT_FALSE(row.via_server);
  EXPECT_EQ(row.files, std::nullopt);
  EXPECT_TRUE(row.sources.empty());
  EXPECT_EQ(row.fingerprint, std::nullopt);
  EXPECT_EQ(row.path, std::nullopt);
  EXPECT_EQ(row.limit_kbps, std::nullopt);
  EXPECT_EQ(row.speed, 0.0);
  EXPECT_EQ(row.relayed, std::nullopt);
}

TEST(TransferHistory, StatusDetailsFollowTheirState) {
  struct Case {
    const char* status;
    // nullopt means the whole text must be refused.
    std::optional<Status> expected;
  };
  // Detail is optional for cancelled, required for failed, and for done may only be null or
  // absent. An unknown state, a repeated key and a detail without a state are refused too.
  const Case cases[] = {
      {R"({"state":"cancelled"})", Status::cancelled()},
      {R"({"detail":null,"state":"cancelled"})", Status::cancelled()},
      {R"({"state":"cancelled","detail":"They cancelled"})", Status::cancelled("They cancelled")},
      {R"({"detail":"Disk full","state":"failed"})", Status::failed("Disk full")},
      {R"({"state":"failed"})", std::nullopt},
      {R"({"state":"failed","detail":null})", std::nullopt},
      {R"({"state":"done","detail":null})", Status::of(State::Done)},
      {R"({"state":"done","detail":"x"})", std::nullopt},
      {R"({"state":"paused"})", std::nullopt},
      {R"({"state":"done","state":"done"})", std::nullopt},
      {R"({"detail":"x"})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto rows = read_history("[" + row_json("a", c.status) + "]");
    if (!c.expected) {
      EXPECT_FALSE(rows) << c.status;
    } else {
      // Must stop the test on failure, since the next line dereferences rows.
      ASSERT_TRUE(rows) << c.status;
      EXPECT_EQ(rows->front().status, *c.expected) << c.status;
    }
  }
}

TEST(TransferHistory, AnyErrorInAnyRowRejectsTheWholeFile) {
  const std::string good = row_json("a", R"({"state":"done"})");
  // In order: text after the array, a missing required key, a files count of 2^32 (one more than
  // 32 unsigned bits hold), a repeated id key, an array left open, an unknown direction, and an
  // object where an array is due.
  const std::string bad[] = {
      "[" + good + "] x",
      "[" + good + "," +
          R"({"id":"b","direction":"send","server":"s","peer_id":"p","peer_name":"P",)"
          R"("file_name":"f","size":1,"status":{"state":"done"},"bytes":1})" +
          "]",  // no "started"
      "[" + row_json("a", R"({"state":"done"})", R"(,"files":4294967296)") + "]",
      "[" + row_json("a", R"({"state":"done"})", R"(,"id":"again")") + "]",
      "[" + good + "," + good + "",
      R"([{"direction":"sideways"}])",
      "{}",
  };
  for (const auto& text : bad) EXPECT_FALSE(read_history(text)) << text;
}

TEST(TransferHistory, WritesTheStoredFormExactly) {
  Transfer single = sample("a", Status::cancelled());
  // path, source_modified, finished and the status detail are written as null when unset, whereas
  // via_server, files, sources, fingerprint and partial are left out altogether.
  EXPECT_EQ(history_text({single}),
            "[\n  {\n    \"id\": \"a\",\n    \"direction\": \"send\",\n    \"server\": \"chat.example\",\n"
            "    \"peer_id\": \"u1\",\n    \"peer_name\": \"Pat\",\n    \"file_name\": \"f.bin\",\n    "
            "\"size\": 10,\n"
            "    \"path\": null,\n    \"source_modified\": null,\n    \"status\": {\n      \"state\": "
            "\"cancelled\",\n"
            "      \"detail\": null\n    },\n    \"bytes\": 4,\n    \"started\": 100,\n    \"finished\": "
            "null\n  }\n]");

  Transfer batch = sample("b", Status::failed("Disk full"));
  batch.direction = Direction::Receive;
  batch.via_server = true;
  batch.files = 3;
  batch.sources = {"/home/u/a", "/home/u/b"};
  batch.fingerprint = std::string(64, 'f');
  // Given real values so that their absence from the text below proves they are not saved, not
  // merely that defaults are skipped.
  batch.limit_kbps = 800;
  batch.speed = 12.5;
  const std::string text = history_text({batch});
  for (const char* key : {"\"via_server\": true", "\"files\": 3", "\"sources\": [",
                          "\"fingerprint\": ", "\"detail\": \"Disk full\"", "\"direction\": \"receive\""})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  EXPECT_EQ(text.find("limit_kbps"), std::string::npos);
  EXPECT_EQ(text.find("speed"), std::string::npos);

  // The text holds neither value, so the row read back has the defaults; batch is set to match
  // before the two are compared.
  batch.limit_kbps.reset();
  batch.speed = 0.0;
  EXPECT_EQ(read_history(text).value(), std::vector{batch});

  // A received file's partial file is kept for its resume.
  Transfer received = sample("c", Status::of(State::Interrupted));
  received.direction = Direction::Receive;
  received.partial = "/home/u/report.pdf (2).part";
  const std::string with_partial = history_text({received});
  EXPECT_NE(with_partial.find("\"partial\": \"/home/u/report.pdf (2).part\""), std::string::npos)
      << with_partial;
  EXPECT_EQ(read_history(with_partial).value(), std::vector{received});
}

TEST(TransferHistory, WritesAtMostTheFirst200RowsThatAreNotOffers) {
  EXPECT_EQ(history_text({sample("o", Status::of(State::Offered))}), "[]");
  std::vector<Transfer> rows;
  // The offer goes first so that it would use up a place if rows were counted before offers are
  // filtered out. Then only 199 rows would be written, ending at r198.
  rows.push_back(sample("offer", Status::of(State::Offered)));
  for (int i = 0; i < 250; ++i) rows.push_back(sample("r" + std::to_string(i), Status::of(State::Done)));
  auto written = read_history(history_text(rows)).value();
  ASSERT_EQ(written.size(), 200u);
  EXPECT_EQ(written.front().id, "r0");
  EXPECT_EQ(written.back().id, "r199");
}

TEST(TransferHistory, ARowThatIsNotUtf8IsLeftOutAndTheRestStillSaved) {
  Transfer odd = sample("odd", Status::of(State::Done));
  // The byte e9 opens a three-byte UTF-8 sequence, but a dot follows it, so the path is not valid
  // UTF-8. The odd row stands first to show that writing carries on past it.
  odd.path = std::string("/tmp/caf\xe9.txt");
  const auto written = read_history(history_text({odd, sample("ok", Status::of(State::Done))})).value();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written.front().id, "ok");
}

// Members are built in the order declared: root_ has to exist before env_ and path_ derive their
// paths from it, and it is destroyed after them.
class HistoryFile : public ::testing::Test {
 protected:
  void write_raw(const std::string& text) {
    // An ofstream does not create folders, so without this the write would fail without a word.
    std::filesystem::create_directories(path_.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // test loads it.
    std::ofstream(path_) << text;
  }
  TempDir root_;
  ScopedEnv env_{"KESTRUNE_CONFIG_DIR", (root_ / "cfg").string()};
  std::filesystem::path path_ = root_ / "cfg/transfers.json";
  ui::Runtime runtime_;
};

TEST_F(HistoryFile, LoadTurnsRunningRowsIntoInterruptedAndDropsOffers) {
  std::string text = "[";
  const char* states[] = {"offered", "waiting", "connecting", "active", "done", "declined", "interrupted"};
  // The state's name doubles as the row's id, so the expected list shows what became of each. The
  // text has length 1 while it holds only the bracket, which keeps a comma from the first row.
  for (const char* state : states)
    text += (text.size() > 1 ? "," : "") + row_json(state, std::string(R"({"state":")") + state + "\"}");
  write_raw(text + "," + row_json("failed", R"({"state":"failed","detail":"x"})") + "]");

  const auto rows = load_history();
  std::vector<std::pair<std::string, Status>> seen;
  for (const auto& row : rows) seen.emplace_back(row.id, row.status);
  const std::vector<std::pair<std::string, Status>> expected{{"waiting", Status::of(State::Interrupted)},
                                                             {"connecting", Status::of(State::Interrupted)},
                                                             {"active", Status::of(State::Interrupted)},
                                                             {"done", Status::of(State::Done)},
                                                             {"declined", Status::of(State::Declined)},
                                                             {"interrupted", Status::of(State::Interrupted)},
                                                             {"failed", Status::failed("x")}};
  EXPECT_EQ(seen, expected);
  // With the offer dropped, index 2 is the row that was active. It keeps its 4 bytes, and becoming
  // interrupted gives it no finish time.
  EXPECT_EQ(rows[2].bytes, 4u);
  EXPECT_EQ(rows[2].finished, std::nullopt);
}

TEST_F(HistoryFile, MissingFileIsEmptyAndAnUnreadableOneIsKeptAside) {
  EXPECT_TRUE(load_history().empty());
  write_raw("[oops");
  EXPECT_TRUE(load_history().empty());
  // The bad file is moved, not copied, so a later save to the usual name cannot overwrite its
  // contents.
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(base::files::read(root_ / "cfg/transfers.json.invalid").value_or(""), "[oops");
}

TEST_F(HistoryFile, SetStatusStampsEndedStatesAndSaves) {
  Transfer live = sample("a", Status::of(State::Active));
  live.speed = 900.0;
  // The row to change stands second, so it has to be found by its id.
  state::Field<std::vector<Transfer>> rows(std::vector{sample("other", Status::of(State::Done)), live});

  // An id that matches no row must not cause a save.
  set_status(rows, "missing", Status::of(State::Done));
  EXPECT_FALSE(std::filesystem::exists(path_));

  // Read before the change, as a lower bound for the stamp that does not depend on the exact
  // second.
  const auto before = now_secs();
  set_status(rows, "a", Status::of(State::Done));
  const Transfer& done = rows.peek()[1];
  EXPECT_EQ(done.status, Status::of(State::Done));
  // Done raises bytes from 4 to the full size of 10 and resets the speed.
  EXPECT_EQ(done.bytes, done.size);
  EXPECT_EQ(done.speed, 0.0);
  ASSERT_TRUE(done.finished);
  EXPECT_GE(*done.finished, before);
  // No flush comes first: the full list, untouched row included, is on disk when set_status
  // returns.
  EXPECT_EQ(read_history(base::files::read(path_).value()).value(), rows.peek());

  // Back to a live state (a resume) keeps the stamp.
  const auto stamped = done.finished;
  set_status(rows, "a", Status::of(State::Waiting));
  EXPECT_EQ(rows.peek()[1].finished, stamped);
  // Going back to waiting does not bring back the earlier 4.
  EXPECT_EQ(rows.peek()[1].bytes, 10u);
}

TEST(TransferClock, ModifiedSecsRefusesUnknownAndPreEpochTimes) {
  using namespace std::chrono;
  EXPECT_EQ(modified_secs(std::nullopt), std::nullopt);
  // The 999 milliseconds must be cut off, not rounded up to the next second.
  const auto at = file_clock::from_sys(sys_seconds(seconds(1'700'000'000)) + milliseconds(999));
  EXPECT_EQ(modified_secs(at), 1'700'000'000u);
  // Five seconds before 1970 gives nullopt, not a wrapped-around number.
  EXPECT_EQ(modified_secs(file_clock::from_sys(sys_seconds(seconds(-5)))), std::nullopt);
}

}  // namespace
}  // namespace kestrune::state::transfers
