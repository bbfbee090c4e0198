// The offer handler without a network: which offers become rows and which
// resume offers are taken at once.

#include <gtest/gtest.h>

#include "engine_control/transfer_engine.hpp"
#include "state/transfer_history.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::engine_control::transfers {
namespace {

using Json = nlohmann::json;

// Drives on_offer directly on a Host whose callbacks only record, so each test can read the rows,
// the notice titles and the number of sounds it caused.
class OfferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.notify = [this](const std::string& title, const std::string&) { notices_.push_back(title); };
    host_.offer_sound = [this] { ++sounds_; };
  }
  // Agrees with resume_offer on id, peer, name and size, and with the "srv" the tests pass to
  // on_offer. It also has a destination and an unfinished state, so the pair is accepted until a
  // case changes one thing.
  Transfer waiting_row() const {
    Transfer row;
    row.id = "t1";
    row.direction = Direction::Receive;
    row.server = "srv";
    row.peer_id = "alice";
    row.peer_name = "Alice";
    row.file_name = "report.pdf";
    row.size = 100;
    row.path = (dir_ / "report.pdf").string();
    row.status = Status::of(State::Interrupted);
    return row;
  }
  static Json resume_offer() {
    return Json{{"event", "file_offer"}, {"transfer_id", "t1"},  {"from_user", "alice"},
                {"from_name", "Alice"},  {"name", "report.pdf"}, {"size", 100},
                {"resume", true}};
  }

  // Declared before env_ because members are built in this order and env_ takes its value from
  // dir_.
  testing::TempDir dir_;
  testing::ScopedEnv env_{"KESTRUNE_CONFIG_DIR", (dir_ / "cfg").string()};
  ui::Runtime ui_;
  Host host_{.transfers = TransferState::create()};
  std::vector<std::string> notices_;
  int sounds_ = 0;
};

TEST_F(OfferTest, ANewOfferBecomesAnOfferedRowAnnouncedOnce) {
  // Starts hidden so that the last expectation can only pass if the offer itself brings the
  // popover back.
  host_.transfers.popover_hidden.set(true);
  // Three fields need repair: there is no from_name, so "Someone" is shown; the name carries a
  // path, so only ".bashrc" stays; and 5'000'000'000 files exceed 32 bits, so the count stops at
  // 4'294'967'295 instead of wrapping to 705'032'704.
  const auto offer = Json{{"event", "file_offer"},   {"transfer_id", "t9"}, {"from_user", "bob"},
                          {"name", "../../.bashrc"}, {"size", 5},           {"files", 5'000'000'000}};
  on_offer(host_, "srv", "t9", offer);
  on_offer(host_, "srv", "t9", offer);  // a repeat adds nothing
  const auto& rows = host_.transfers.rows.peek();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, Status::of(State::Offered));
  EXPECT_EQ(rows[0].peer_name, "Someone");
  EXPECT_EQ(rows[0].file_name, ".bashrc");
  EXPECT_EQ(rows[0].files, 4'294'967'295u);
  // The marks U+2068 and U+2069 isolate the name, so a right-to-left name cannot reorder the rest
  // of the sentence.
  EXPECT_EQ(notices_, std::vector<std::string>{"\u2068Someone\u2069 wants to send you a file"});
  EXPECT_EQ(sounds_, 1);
  EXPECT_FALSE(host_.transfers.popover_hidden.peek());
}

TEST_F(OfferTest, TheOfferedNameAndSenderAsShown) {
  // The two inputs are Json, not strings, because an offer may hold a number or null where a name
  // belongs.
  struct Case {
    Json name;
    Json from_name;
    std::string file_name;
    std::string peer_name;
  };
  const std::string wide(300, 'x');
  const Case cases[] = {
      {"../../.bashrc", "Bob", ".bashrc", "Bob"},
      {"C:\\Users\\bob\\notes.txt", "Bob", "notes.txt", "Bob"},
      {"a:b?c*d\"e<f>g|h.txt", "Bob", "a_b_c_d_e_f_g_h.txt", "Bob"},
      {"..", "Bob", "file", "Bob"},
      {"dir/...", "Bob", "file", "Bob"},
      {"   ", "Bob", "file", "Bob"},
      {"", "Bob", "file", "Bob"},
      {42, "Bob", "file", "Bob"},
      {"  .profile  ", "Bob", ".profile", "Bob"},
      {"\u00a0report.pdf\u2003", "Bob", "report.pdf", "Bob"},
      {"re\u0001po\u007frt\u0085.pdf", "Bob", "report.pdf", "Bob"},
      // Control characters before the 255 do not count toward them.
      {std::string(10, '\x02') + wide, "Bob", std::string(255, 'x'), "Bob"},
      // Cut to what file systems take, 255 bytes, never inside a character.
      {std::string(254, 'x') + "\u00e9\u00e9", "Bob", std::string(254, 'x'), "Bob"},
      {std::string(253, 'x') + "\u00e9\u00e9", "Bob", std::string(253, 'x') + "\u00e9", "Bob"},
      // Bidirectional controls in either name are written out, never obeyed.
      {"PWNED\u202Efdp.exe", "\u202Eada", "PWNED[U+202E]fdp.exe", "[U+202E]ada"},
      {"a\u2066b\u200F.txt", "b\u0007ob\u001b", "a[U+2066]b[U+200F].txt", "bob"},
      {"bad\xff.zip", "Bob", "bad\uFFFD.zip", "Bob"},
      {"a.txt", "", "a.txt", "Someone"},
      {"a.txt", nullptr, "a.txt", "Someone"},
      {"a.txt", 7, "a.txt", "Someone"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id for each case, since an offer with a known id adds no row and the case would then
    // check the previous one.
    const std::string id = "t" + std::to_string(n++);
    notices_.clear();
    on_offer(host_, "srv", id, Json{{"from_user", "bob"}, {"from_name", c.from_name}, {"name", c.name}});
    // Rows pile up over the loop and the newest stands first, so front() is this case's row; the
    // id check proves it.
    const auto& row = host_.transfers.rows.peek().front();
    ASSERT_EQ(row.id, id);
    EXPECT_EQ(row.file_name, c.file_name) << c.name.dump();
    EXPECT_EQ(row.peer_name, c.peer_name) << c.from_name.dump();
    EXPECT_EQ(notices_, std::vector<std::string>{"\u2068" + c.peer_name + "\u2069 wants to send you a file"});
  }
}

TEST_F(OfferTest, AResumeIsTakenOnlyForTheSameTransfer) {
  struct Case {
    const char* name;
    // Gets both the offer and the stored row, so a case can break the match from either side.
    std::function<void(Json&, Transfer&)> change;
    bool taken;
  };
  const Case cases[] = {
      {"same everything", [](Json&, Transfer&) {}, true},
      {"another peer", [](Json& o, Transfer&) { o["from_user"] = "mallory"; }, false},
      {"another name", [](Json& o, Transfer&) { o["name"] = "other.pdf"; }, false},
      {"another size", [](Json& o, Transfer&) { o["size"] = 101; }, false},
      {"another server", [](Json&, Transfer& r) { r.server = "elsewhere"; }, false},
      {"no destination", [](Json&, Transfer& r) { r.path.reset(); }, false},
      {"a batch offer for a file row", [](Json& o, Transfer&) { o["files"] = 2; }, false},
      {"not a resume", [](Json& o, Transfer&) { o["resume"] = false; }, false},
      {"row already done", [](Json&, Transfer& r) { r.status = Status::of(State::Done); }, false},
  };
  for (const auto& c : cases) {
    auto offer = resume_offer();
    auto row = waiting_row();
    c.change(offer, row);
    // Replaces the whole list, so a row that an earlier case moved to Connecting cannot make this
    // one pass.
    host_.transfers.rows.set({row});
    on_offer(host_, "srv", "t1", offer);
    const auto& rows = host_.transfers.rows.peek();
    // A refused resume must not turn into a second row either: the id is already listed.
    ASSERT_EQ(rows.size(), 1u) << c.name;
    // The row starts as Interrupted, so Connecting can only come from on_offer having taken the
    // resume without asking.
    EXPECT_EQ(rows[0].status.state == State::Connecting, c.taken) << c.name;
  }
  // A resumed reception, or an offer ignored, is not announced.
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(sounds_, 0);
}

}  // namespace
}  // namespace kestrune::engine_control::transfers
