/*
 * Checks how DmState::create() turns dms.json into signals and what the lookups on those signals
 * answer. The file is read during create(), from the directory named by KESTRUNE_CONFIG_DIR, so a
 * test writes it first and creates the state afterwards. The record goes into `local`, and its
 * keyring text, if it can be parsed, also into `keyring`. The lookup tests skip the file and fill
 * in peers and pins by hand, then ask about routes, each a server address with a user id.
 */
#include "state/dm_state.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <sstream>

#include "base/log.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::state {
namespace {

using models::DmRoute;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";

// root_ is declared before env_, which takes its path. The logger is replaced in the destructor
// body because the sink refers to log_, which is destroyed right after.
class DmStateTest : public ::testing::Test {
 protected:
  DmStateTest() {
    base::log::install(*base::log::Filter::parse("warn"),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
  }
  ~DmStateTest() override { base::log::install(base::log::Filter()); }

  void write_dms(const std::string& text) {
    std::filesystem::create_directories(root_ / "cfg");
    std::ofstream(root_ / "cfg/dms.json") << text;
  }

  TempDir root_;
  ScopedEnv env_{"KESTRUNE_CONFIG_DIR", (root_ / "cfg").string()};
  std::ostringstream log_;
  ui::Runtime runtime_;
};

TEST_F(DmStateTest, StartsEmptyWithoutAFileOrWithAnEmptyObject) {
  // The null pointer means no file at all and must come first, as later rounds leave a file
  // behind. The cast gives the list one element type.
  for (const char* content : {static_cast<const char*>(nullptr), "{}", " {}\n"}) {
    if (content) write_dms(content);
    const DmState state = DmState::create();
    EXPECT_FALSE(state.hub_open.peek());
    EXPECT_EQ(state.keyring.peek(), std::nullopt);
    EXPECT_EQ(state.local.peek(), models::DmLocal{});
    EXPECT_TRUE(state.peers.peek().empty());
    EXPECT_EQ(state.active.peek(), std::nullopt);
  }
  EXPECT_EQ(log_.str(), "");
}

TEST_F(DmStateTest, ReadsTheKeyringOfTheLocalRecord) {
  // The keyring is JSON text inside a JSON string, hence the escaped quotes. The open route is
  // given as a pair in an array, a form the loader takes besides the object with address and
  // user_id that saving writes.
  write_dms(R"({"keyring":"{\"keys\":[\")" + kSecret + R"(\"]}","open":[["chat.example","u1"]]})");
  const DmState state = DmState::create();
  ASSERT_TRUE(state.keyring.peek());
  EXPECT_EQ(state.keyring.peek()->to_json(), R"({"keys":[")" + kSecret + R"("]})");
  EXPECT_EQ(state.local.peek().open, (std::vector<DmRoute>{{"chat.example", "u1"}}));
}

TEST_F(DmStateTest, AKeyringTextThatGivesNoKeyringStaysInTheRecord) {
  write_dms(R"({"keyring":"{\"keys\":[\"abc\"]}"})");
  const DmState state = DmState::create();
  EXPECT_EQ(state.keyring.peek(), std::nullopt);
  // The text that could not be used is still in the record, so saving that record later does not
  // lose it.
  EXPECT_EQ(state.local.peek().keyring, R"({"keys":["abc"]})");
}

TEST_F(DmStateTest, AnUnreadableRecordWarnsAndStartsEmpty) {
  // `open` has to be a list; an object in its place makes the whole record unreadable.
  write_dms(R"({"open":{}})");
  const DmState state = DmState::create();
  EXPECT_EQ(state.local.peek(), models::DmLocal{});
  EXPECT_NE(log_.str().find("dms.json unreadable, starting fresh: "), std::string::npos) << log_.str();
}

TEST_F(DmStateTest, CopiesShareEveryValueAndCompareByHandle) {
  const DmState state = DmState::create();
  const DmState copy = state;
  EXPECT_EQ(copy, state);
  copy.hub_open.set(true);
  EXPECT_TRUE(state.hub_open.peek());
  // Both states come from the same missing file and hold equal values, yet they differ, because
  // equality asks whether two handles share one record.
  EXPECT_NE(DmState::create(), state);
}

// state_ belongs to the derived class, so create() runs after the base has set up the environment
// and the runtime, and before this constructor fills it. The data covers the odd cases: u1 is
// listed twice with different keys, u2 has a pin but no current key, and u3 has a pin but is no
// peer.
class DmLookups : public DmStateTest {
 protected:
  DmLookups() {
    state_.peers.set({{"a.example",
                       {{"u1", "Ann", "key-new", false},
                        {"u1", "Ann again", "other", false},
                        {"u2", "Bob", std::nullopt, false}}}});
    state_.local.update([](models::DmLocal& local) {
      local.pins["a.example|u1"] = "key-old";
      local.pins["a.example|u2"] = "key-any";
      local.pins["a.example|u3"] = "key-gone";
    });
  }
  DmState state_ = DmState::create();
};

TEST_F(DmLookups, PeerIsTheFirstMatchOnThatServer) {
  EXPECT_EQ(state_.peer({"a.example", "u1"})->name, "Ann");
  EXPECT_EQ(state_.peer({"a.example", "u9"}), std::nullopt);
  // The same user id on another server is another person, so the address has to match too.
  EXPECT_EQ(state_.peer({"b.example", "u1"}), std::nullopt);
}

TEST_F(DmLookups, ChangedKeyRoutesNeedAPinAndADifferentCurrentKey) {
  const std::vector<DmRoute> routes{
      {"a.example", "u2"}, {"a.example", "u1"}, {"a.example", "u3"}, {"b.example", "u1"}};
  // Of the four routes, u2 has no current key to compare, u3 is no longer a peer, and b.example
  // has neither pin nor peer. That leaves u1, pinned as "key-old" and now showing "key-new".
  EXPECT_EQ(state_.changed_key_routes(routes), (std::vector<DmRoute>{{"a.example", "u1"}}));
  state_.local.update([](models::DmLocal& local) { local.pins["a.example|u1"] = "key-new"; });
  // The second u1 row still has the key "other", so an empty answer also shows that just the first
  // match is compared.
  EXPECT_TRUE(state_.changed_key_routes(routes).empty());
}

TEST_F(DmLookups, LabelsTypingAndUnreadRoutes) {
  state_.server_labels.set({{"a.example", "Team A"}});
  EXPECT_EQ(state_.server_label("a.example"), "Team A");
  // A server without a label is shown by its address.
  EXPECT_EQ(state_.server_label("b.example"), "b.example");

  Conversation conversation;
  conversation.routes = {{"a.example", "u1"}, {"b.example", "u7"}};
  EXPECT_FALSE(state_.is_typing(conversation));
  state_.typing.set({{{"b.example", "u7"}, 1}});
  // One typing route is enough, even though the other route of the conversation is silent.
  EXPECT_TRUE(state_.is_typing(conversation));

  state_.unread.set({{"b.example", "u7"}, {"c.example", "u1"}});
  // The answer is the overlap: a.example is in the conversation but not unread, and c.example is
  // unread but belongs elsewhere.
  EXPECT_EQ(state_.unread_routes(conversation), (std::vector<DmRoute>{{"b.example", "u7"}}));
  EXPECT_EQ(pin_key({"a.example:8443", "u1"}), "a.example:8443|u1");
}

}  // namespace
}  // namespace kestrune::state
