// Two clients in one process, each with its own transfer state, signed in to
// one fake server that forwards the transfer actions between them and relays
// their data. EngineTest switches the direct path off, so every transfer
// goes through the relay; DirectEngineTest turns it on.

#include "engine_control/transfer_engine.hpp"

#include <gtest/gtest.h>

#include <random>

#include "net/ws_socket.hpp"
#include "rt/owned_thread.hpp"
#include "rt/runtime.hpp"
#include "state/transfer_history.hpp"
#include "support/fake_server.hpp"
#include "support/file_bytes.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/transfer_peer.hpp"
#include "tls/trust.hpp"
#include "transfer/disk.hpp"
#include "transfer/quic/direct.hpp"
#include "ui/reactive.hpp"

namespace kestrune::engine_control::transfers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::FakeServer;
using testing::TempDir;
using testing::TransferPeerServer;

using testing::random_bytes;
using testing::read_file;
using testing::write_file;

// Gives the same preset answer to the folder and the save dialog, so no test waits for a user.
// With bob's answer of "inbox", a single file is saved under exactly that path, while a folder
// transfer lands inside it, as "inbox/tree". Alice gets an empty answer, since she only sends.
class FixedDialogs final : public desktop::file_chooser::Dialogs {
 public:
  explicit FixedDialogs(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
  rt::Task<std::optional<fs::path>> choose_folder(std::string) override { co_return answer_; }
  rt::Task<std::optional<fs::path>> save_file(std::string) override { co_return answer_; }
  void open(const fs::path&, std::function<void(std::string)>) override {}
  std::optional<fs::path> answer_;
};

// One signed-in client: its transfer state, its event websocket and the
// routing of transfer events as the event connection does it.
class Client {
 public:
  // The user name doubles as the token: pump() sends it as the bearer value and the token hook
  // returns it. The hooks and the spawned tasks capture this, so a Client has to stay at one
  // address, and the fixture builds it in place with emplace.
  Client(std::string user, const FakeServer& server, std::optional<fs::path> destination, bool direct = false)
      : user_(std::move(user)), server_(server.address()), host_{.transfers = TransferState::create()} {
    if (direct) host_.direct = transfer::quic::direct_path();
    // The queue exists before the socket does, so a message sent before the connection opens waits
    // in it until pump() starts the writer.
    auto [tx, rx] = rt::unbounded<std::string>();
    outgoing_.emplace(std::move(tx));
    // Any server other than this client's own gets no sender, so a message for it can't end up on
    // this socket.
    host_.outgoing = [this](const std::string& s) -> std::optional<rt::Sender<std::string>> {
      if (s != server_) return std::nullopt;
      return *outgoing_;
    };
    host_.token = [this](const std::string&) -> std::optional<std::string> { return user_; };
    host_.notify = [this](const std::string& title, const std::string&) { notices_.push_back(title); };
    host_.dialogs = std::make_shared<FixedDialogs>(std::move(destination));
    scope_.spawn(drain_updates(host_));
    scope_.spawn(pump(std::move(rx)));
  }

  [[nodiscard]] const Host& host() const { return host_; }
  // Waits for this client's sessions and their partial files.
  void join() const { transfers::join_sessions(host_.running.threads()); }
  // The pointer leads into the rows vector, and send() inserts at the front of that vector, so
  // look the row up again after anything that may change the list.
  [[nodiscard]] const Transfer* row(const std::string& id) const {
    for (const auto& r : host_.transfers.rows.peek())
      if (r.id == id) return &r;
    return nullptr;
  }
  // An unknown id also reads as Offered. Where the difference matters, check row() as well, as
  // route() does before it acts on a cancel.
  [[nodiscard]] State state_of(const std::string& id) const {
    const auto* r = row(id);
    return r ? r->status.state : State::Offered;
  }
  [[nodiscard]] bool connected() const { return connected_; }
  // Holds the titles only; the notification's second text is dropped.
  std::vector<std::string> notices_;

  // A send row as the send dialog makes it, started at once.
  void send(const std::string& id, const std::string& to, const std::vector<fs::path>& picked) {
    Transfer row;
    row.id = id;
    row.direction = Direction::Send;
    row.server = server_;
    row.peer_id = to;
    row.peer_name = "User " + to;
    row.path = picked.front().string();
    row.status = Status::of(State::Waiting);
    row.started = now_secs();
    // Stays null for a single file, which is described by its name, size and modification time
    // alone.
    std::shared_ptr<const transfer::batch::Outgoing> list;
    // One picked folder counts as a batch just as several picks do, because both need a scan to
    // learn the total size and the number of files.
    if (picked.size() > 1 || fs::is_directory(picked.front())) {
      auto scanned = transfer::batch::scan(picked);
      // A failed assertion leaves only this function: no row is added and the calling test carries
      // on to its next step.
      ASSERT_TRUE(scanned);
      row.file_name = picked.front().filename().string();
      row.size = scanned->total;
      row.files = scanned->files;
      // Has to be read before the scan result is moved into the shared list below, like the total
      // and the file count above.
      row.fingerprint = transfer::batch::Outgoing::fingerprint(scanned->list);
      for (const auto& p : picked) row.sources.push_back(p.string());
      list = std::make_shared<const transfer::batch::Outgoing>(std::move(*scanned));
    } else {
      row.file_name = picked.front().filename().string();
      row.size = fs::file_size(picked.front());
      // Kept with the size so that a later resume can tell whether the source is still the same
      // file.
      row.source_modified = modified_secs(fs::last_write_time(picked.front()));
    }
    // The row is in the list before its session starts, so a lookup by id finds it from the
    // session's first moment.
    host_.transfers.rows.update([&](std::vector<Transfer>& rows) { rows.insert(rows.begin(), row); });
    spawn_send(host_, row, false, list);
  }

 private:
  // Opens the event websocket, starts a writer for the queue and then reads until the socket ends.
  // A failed open returns quietly: connected_ stays false, and the fixture's ten-second wait is
  // what reports it.
  rt::Task<void> pump(rt::Receiver<std::string> outgoing) {
    auto request = net::make_ws_request("wss://" + server_ + "/ws").value();
    (void)request.set_header("authorization", "Bearer " + user_);
    auto opened = co_await net::open(std::move(request), tls::ws_connector(server_));
    if (!opened) co_return;
    // Shared because the read loop here and the writer task both use the socket, and either may
    // finish first.
    auto socket = std::make_shared<net::Socket>(std::move(*opened));
    connected_ = true;
    // The lambda captures nothing and takes the socket and queue as parameters. Parameters live in
    // the coroutine's own frame, while captures would live in the lambda object, which is gone
    // once pump() returns.
    auto writer = [](std::shared_ptr<net::Socket> s, rt::Receiver<std::string> q) -> rt::Task<void> {
      for (;;) {
        auto text = co_await q.recv();
        if (!text) break;
        (void)co_await s->send_text(std::move(*text));
      }
    };
    scope_.spawn(writer(socket, std::move(outgoing)));
    for (;;) {
      auto frame = co_await socket->next();
      if (!frame) break;
      if (frame->kind == net::Frame::Kind::Text) route(frame->data);
    }
  }

  // Passes one server message on. A transfer with a running session gets the message through that
  // session's inbox and nothing else happens; the branches further down serve only transfers
  // without one.
  void route(const std::string& text) {
    // With exceptions off, malformed text gives a discarded value, which is not an object, so the
    // next check drops it along with messages that name no transfer.
    auto value = Json::parse(text, nullptr, false);
    if (!value.is_object() || !value.contains("transfer_id")) return;
    std::string id = value["transfer_id"];
    std::string event = value.value("event", "");
    {
      auto& running = host_.running.sessions();
      // Held across both the lookup and the send, because the iterator points into the shared map.
      // The block ends before the event branches, so none of the handlers there runs under this
      // mutex.
      std::lock_guard lock(running.mutex);
      if (auto it = running.by_id.find(id); it != running.by_id.end()) {
        (void)it->second.inbox.send(value);
        return;
      }
    }
    if (event == "file_offer") {
      on_offer(host_, server_, id, value);
    } else if (event == "file_resume") {
      resume(host_, id);
    } else if (event == "file_cancel") {
      // Without a session, a cancel means one of two things. An offer still on show becomes
      // cancelled, with the reason if the message has one as a string; a reception that is waiting
      // goes back to interrupted, the state a resume starts from. Rows in other states keep their
      // status.
      auto s = state_of(id);
      if (row(id) && s == State::Offered)
        set_status(
            host_.transfers.rows, id,
            Status::cancelled(value["reason"].is_string() ? std::optional(value["reason"].get<std::string>())
                                                          : std::nullopt));
      else if (row(id) && s == State::Waiting && row(id)->direction == Direction::Receive)
        set_status(host_.transfers.rows, id, Status::of(State::Interrupted));
    }
  }

  std::string user_;
  std::string server_;
  Host host_;
  std::optional<rt::Sender<std::string>> outgoing_;
  bool connected_ = false;
  // Declared last so that it is destroyed first, while the host, the queue's sender and the flag
  // its tasks use still exist.
  rt::Scope scope_;
};

// Owns the fake server, the relay peer and both clients for one test. Alice sends and bob
// receives; the tests start an action, run the UI loop through until(), then compare both rows and
// the files on disk.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls::reload_registry();
    // The certificate has to be pinned before the clients exist, because each one starts opening
    // its TLS connection from its constructor.
    ASSERT_TRUE(tls::pin_if_unknown(server_.address(), server_.fingerprint()));
    alice_.emplace("alice", server_, std::nullopt, direct());
    bob_.emplace("bob", server_, dir_ / "inbox", direct());
    // Both sockets must be open before a test begins, or the first offer could go out with bob not
    // yet there to receive it.
    ASSERT_TRUE(rt::run_ui_until([&] { return alice_->connected() && bob_->connected(); }, 10s));
    ASSERT_TRUE(server_.wait_for_connection([](const auto& c) { return c.path == "/ws"; }));
  }
  // Called from SetUp(), when the object is fully built, so an override in a derived fixture takes
  // effect; a call from the base constructor would not reach it.
  [[nodiscard]] virtual bool direct() const { return false; }
  // The checks matter when SetUp() stopped early and a client was never made.
  void join_sessions() const {
    if (alice_) alice_->join();
    if (bob_) bob_->join();
  }
  void TearDown() override {
    // Sessions work on the clients' hosts, so they have to finish before the clients are
    // destroyed.
    join_sessions();
    alice_.reset();
    bob_.reset();
  }

  // Waits until the predicate holds, running the UI thread meanwhile.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return rt::run_ui_until(done, limit);
  }
  // False while the row doesn't exist yet, so a test can poll bob's side before the offer has
  // reached him.
  bool ended(Client& c, const std::string& id) {
    const auto* r = c.row(id);
    return r && r->status.ended();
  }
  // Bob accepts the offer once it is shown.
  void bob_accepts(const std::string& id) {
    // If this fails, only the helper returns; the test goes on and fails at its own wait.
    ASSERT_TRUE(until([&] { return bob_->row(id) != nullptr; }));
    EXPECT_EQ(bob_->state_of(id), State::Offered);
    // The acceptance runs as a task on its own scope, so this returns before the transfer has
    // begun; the next until() drives it.
    bob_scope_.spawn(accept(bob_->host(), *bob_->row(id)));
  }

  // The order of these members matters. The environment variable needs the directory, the relay
  // peer needs the server, and the clients need all of them. Destruction runs backwards, so the
  // directory outlives everything that writes into it.
  TempDir dir_;
  testing::ScopedEnv env_{"KESTRUNE_CONFIG_DIR", (dir_ / "cfg").string()};
  rt::Runtime runtime_{{.worker_threads = 2, .blocking_threads = 4}};
  ui::Runtime ui_;
  FakeServer server_;
  TransferPeerServer peer_{server_, TransferPeerServer::Options{}};
  std::optional<Client> alice_, bob_;
  rt::Scope bob_scope_;
};

TEST_F(EngineTest, ASingleFileGoesThroughTheRelay) {
  auto bytes = random_bytes(1'500'000, 7);
  write_file(dir_ / "out/photo.jpg", bytes);
  alice_->send("t-single", "bob", {dir_ / "out/photo.jpg"});
  bob_accepts("t-single");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-single") && ended(*bob_, "t-single"); }));
  EXPECT_EQ(alice_->row("t-single")->status, Status::of(State::Done));
  EXPECT_EQ(bob_->row("t-single")->status, Status::of(State::Done));
  EXPECT_EQ(bob_->row("t-single")->relayed, true);
  // For a single file the dialog's answer is the target itself, so "inbox" is a file here, not a
  // folder.
  EXPECT_EQ(read_file(dir_ / "inbox"), bytes);
  EXPECT_FALSE(fs::exists(dir_ / "inbox.part"));
  // The two escapes are the Unicode first-strong isolate and its closing mark. They keep a
  // right-to-left name from reordering the rest of the sentence.
  EXPECT_EQ(bob_->notices_.back(), "Received a file from \u2068User alice\u2069");
}

TEST_F(EngineTest, AThousandFileFolderGoesThroughTheRelay) {
  // Spreads the files over ten folders with sizes from 0 to 16 * 97 = 1552 bytes. File 123, for
  // example, goes to d3/f123 with 4 * 97 = 388 bytes, and every 17th file is empty, so empty files
  // are covered too.
  for (int i = 0; i < 1000; ++i)
    write_file(dir_ / "out/tree" / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)),
               random_bytes(static_cast<std::size_t>(i % 17) * 97, static_cast<unsigned>(i)));
  fs::create_directories(dir_ / "inbox");
  // Takes the name the folder would get, so the reception has to pick "tree (2)" and leave this
  // file as it is.
  write_file(dir_ / "inbox/tree", "a file already named like the folder");
  alice_->send("t-tree", "bob", {dir_ / "out/tree"});
  bob_accepts("t-tree");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-tree") && ended(*bob_, "t-tree"); }, 60s));
  ASSERT_EQ(bob_->row("t-tree")->status, Status::of(State::Done)) << debug_text(bob_->row("t-tree")->status);
  EXPECT_EQ(read_file(dir_ / "inbox/tree"), "a file already named like the folder");
  // A step of 37 checks 28 files. It shares no factor with 10 or 17, so the sample still reaches
  // each of the ten folders and each of the 17 sizes.
  for (int i = 0; i < 1000; i += 37) {
    auto rel = fs::path("d" + std::to_string(i % 10)) / ("f" + std::to_string(i));
    EXPECT_EQ(read_file(dir_ / "inbox/tree (2)" / rel), read_file(dir_ / "out/tree" / rel)) << rel;
  }
}

TEST_F(EngineTest, ACutRelayResumesToAnIdenticalFile) {
  auto bytes = random_bytes(3'000'000, 9);
  write_file(dir_ / "out/big.bin", bytes);
  TransferPeerServer::Options cut;
  // A third of the file, so the cut falls well inside the data and both sides have something left
  // to resume.
  cut.cut_after_bytes = 1'000'000;
  peer_.set_options(cut);
  alice_->send("t-cut", "bob", {dir_ / "out/big.bin"});
  bob_accepts("t-cut");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-cut") && ended(*bob_, "t-cut"); }, 60s));
  EXPECT_EQ(alice_->row("t-cut")->status, Status::of(State::Interrupted));
  ASSERT_EQ(bob_->row("t-cut")->status, Status::of(State::Interrupted));
  auto held = fs::file_size(dir_ / "inbox.part");
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, bytes.size());

  // Puts the default options back, since the resumed transfer goes through the same relay and must
  // not be cut again.
  peer_.set_options(TransferPeerServer::Options{});
  resume(bob_->host(), "t-cut");  // asks alice to offer again
  // Waits for Done and not for ended(): an interrupted row already counts as ended, so that test
  // could pass before the resume had done anything.
  ASSERT_TRUE(until(
      [&] { return alice_->state_of("t-cut") == State::Done && bob_->state_of("t-cut") == State::Done; },
      60s))
      << debug_text(bob_->row("t-cut")->status);
  EXPECT_EQ(read_file(dir_ / "inbox"), bytes);
}

// A file of the user's that happens to have the partial file's name is never
// written, renamed or deleted: a reception makes its own partial file beside
// it, resumes only that one, and a cancel deletes only that one.
TEST_F(EngineTest, AUsersFileNamedLikeThePartialFileIsLeftAlone) {
  const std::string mine = "the user's own notes";
  write_file(dir_ / "inbox.part", mine);
  auto bytes = random_bytes(2'000'000, 12);
  write_file(dir_ / "out/big.bin", bytes);
  TransferPeerServer::Options cut;
  cut.cut_after_bytes = 700'000;
  peer_.set_options(cut);
  alice_->send("t-mine", "bob", {dir_ / "out/big.bin"});
  bob_accepts("t-mine");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-mine") && ended(*bob_, "t-mine"); }, 60s));
  ASSERT_EQ(bob_->row("t-mine")->status, Status::of(State::Interrupted));
  // "inbox.part" is taken, so the number goes into the partial file's name only; the finished file
  // still becomes "inbox", as checked after the resume.
  const auto ours = dir_ / "inbox (2).part";
  EXPECT_EQ(bob_->row("t-mine")->partial, ours.string());
  EXPECT_GT(fs::file_size(ours), 0u);
  EXPECT_EQ(read_file(dir_ / "inbox.part"), mine);

  peer_.set_options(TransferPeerServer::Options{});
  resume(bob_->host(), "t-mine");
  ASSERT_TRUE(until(
      [&] { return alice_->state_of("t-mine") == State::Done && bob_->state_of("t-mine") == State::Done; },
      60s))
      << debug_text(bob_->row("t-mine")->status);
  EXPECT_EQ(read_file(dir_ / "inbox"), bytes);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(read_file(dir_ / "inbox.part"), mine);

  // Cancelled while data flows (slowed by bob's limit): bob's own partial
  // file goes, the user's file stays.
  fs::remove(dir_ / "inbox");
  bob_->host().transfers.prefs.update([](TransferPrefs& p) { p.download_limit_kbps = 80; });
  alice_->send("t-stop", "bob", {dir_ / "out/big.bin"});
  bob_accepts("t-stop");
  ASSERT_TRUE(until([&] { return bob_->state_of("t-stop") == State::Active; }));
  cancel(bob_->host(), "t-stop");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-stop") && ended(*bob_, "t-stop"); }));
  EXPECT_EQ(bob_->row("t-stop")->status, Status::cancelled());
  // The row keeps the path even after the file is deleted, which lets the next line check that
  // very file.
  ASSERT_TRUE(bob_->row("t-stop")->partial);
  EXPECT_FALSE(fs::exists(*bob_->row("t-stop")->partial));
  EXPECT_EQ(read_file(dir_ / "inbox.part"), mine);
}

// A quit stops the sessions where they stand, telling the other side
// nothing: the partial file stays, "transfers.json" holds the row as
// interrupted at the length it reached, and after a restart the resume asks
// for the rest from there.
TEST_F(EngineTest, AQuitKeepsThePartialFileAndTheResumeGoesOnFromIt) {
  // Large enough that the quit always finds it running: the sender's first
  // frames leave before the receiver's limit reaches it.
  auto bytes = random_bytes(16'000'000, 21);
  write_file(dir_ / "out/big.bin", bytes);
  bob_->host().transfers.prefs.update([](TransferPrefs& p) { p.download_limit_kbps = 2000; });
  alice_->send("t-quit", "bob", {dir_ / "out/big.bin"});
  bob_accepts("t-quit");
  ASSERT_TRUE(until([&] {
    const auto* r = bob_->row("t-quit");
    // Waiting for 300,000 bytes gives the partial file a known minimum, which the size check after
    // the quit relies on.
    return r && r->status.state == State::Active && r->bytes >= 300'000;
  }));

  EXPECT_TRUE(rt::stop_all_threads(std::chrono::steady_clock::now() + 2s).empty());
  // The sessions must be over before the frames and the partial file are examined, or either could
  // still change during the checks.
  join_sessions();
  for (const auto& c : server_.connections())
    for (const auto& f : c.frames)
      EXPECT_TRUE(f.kind != testing::Frame::Kind::Text || f.data.find("file_cancel") == std::string::npos)
          << "the quit told the other side: " << f.data;
  ASSERT_TRUE(bob_->row("t-quit")->partial);
  // Copied out of the row, because the clients and their rows are destroyed below while the path
  // is needed to the end of the test.
  const fs::path partial = *bob_->row("t-quit")->partial;
  ASSERT_TRUE(fs::exists(partial)) << "the partial file went";
  const auto held = fs::file_size(partial);
  EXPECT_GE(held, 300'000u);
  EXPECT_LT(held, bytes.size());

  // Each side's history as its own restart reads it.
  keep_cut_for_resume(alice_->host().transfers);
  fs::create_directories(dir_ / "alice");
  fs::copy_file(dir_ / "cfg/transfers.json", dir_ / "alice/transfers.json");
  keep_cut_for_resume(bob_->host().transfers);
  auto stored = read_history(read_file(dir_ / "cfg/transfers.json"));
  ASSERT_TRUE(stored && !stored->empty());
  EXPECT_EQ(stored->front().id, "t-quit");
  EXPECT_EQ(stored->front().status, Status::of(State::Interrupted));
  // The stored count has to equal the file's real length, since the resume takes it as the offset
  // to go on from.
  EXPECT_EQ(stored->front().bytes, held);
  EXPECT_EQ(stored->front().partial, partial.string());

  alice_.reset();
  bob_.reset();
  {
    // Points only alice's construction at her copy of the history. The block ends before bob is
    // built, so he reads his from the shared directory again.
    testing::ScopedEnv alice_dir("KESTRUNE_CONFIG_DIR", (dir_ / "alice").string());
    alice_.emplace("alice", server_, std::nullopt);
  }
  bob_.emplace("bob", server_, dir_ / "inbox");
  ASSERT_TRUE(until([&] { return alice_->connected() && bob_->connected(); }, 10s));
  ASSERT_EQ(bob_->state_of("t-quit"), State::Interrupted);
  EXPECT_EQ(bob_->row("t-quit")->bytes, held);
  resume(bob_->host(), "t-quit");
  ASSERT_TRUE(until(
      [&] { return alice_->state_of("t-quit") == State::Done && bob_->state_of("t-quit") == State::Done; },
      60s))
      << debug_text(bob_->row("t-quit")->status);
  EXPECT_EQ(read_file(dir_ / "inbox"), bytes);
  EXPECT_FALSE(fs::exists(partial));
  // Proof that the rest was requested and not the whole file. A missing offset reads as 0, which
  // can't match, because at least 300,000 bytes were held.
  EXPECT_TRUE(server_.wait_for_frame([&](const testing::Frame& f) {
    const auto v = Json::parse(f.data, nullptr, false);
    return v.is_object() && v.value("action", "") == "file_answer" &&
           v.value("offset", std::uint64_t{0}) == held;
  })) << "the resume did not ask for the rest from "
      << held;
}

TEST_F(EngineTest, AChangedSourceIsRefusedOnResume) {
  write_file(dir_ / "out/doc.txt", random_bytes(2'000'000, 3));
  TransferPeerServer::Options cut;
  cut.cut_after_bytes = 500'000;
  peer_.set_options(cut);
  alice_->send("t-changed", "bob", {dir_ / "out/doc.txt"});
  bob_accepts("t-changed");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-changed") && ended(*bob_, "t-changed"); }, 60s));
  ASSERT_EQ(alice_->state_of("t-changed"), State::Interrupted);
  // Changes the size from 2,000,000 bytes to 13, so the source no longer fits what the row
  // recorded when it was sent.
  write_file(dir_ / "out/doc.txt", "different now");
  resume(alice_->host(), "t-changed");
  // Checked without waiting: the refusal has to be in the row by the time resume() returns.
  EXPECT_EQ(alice_->row("t-changed")->status, Status::failed("The file was changed or moved since"));
}

TEST_F(EngineTest, DeclinedAndCancelledOffers) {
  write_file(dir_ / "out/a.txt", "aaa");
  alice_->send("t-declined", "bob", {dir_ / "out/a.txt"});
  ASSERT_TRUE(until([&] { return bob_->row("t-declined") != nullptr; }));
  decline(bob_->host(), "t-declined");
  // Bob's own row changes at once, while alice learns of it through the server, hence the wait
  // that follows for her side.
  EXPECT_EQ(bob_->state_of("t-declined"), State::Declined);
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-declined"); }));
  EXPECT_EQ(alice_->row("t-declined")->status, Status::of(State::Declined));

  alice_->send("t-cancelled", "bob", {dir_ / "out/a.txt"});
  // Cancelling only after the offer is on show makes bob's side take the path for an offer he
  // hasn't answered, which has no session yet.
  ASSERT_TRUE(until([&] { return bob_->row("t-cancelled") != nullptr; }));
  cancel(alice_->host(), "t-cancelled");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-cancelled") && ended(*bob_, "t-cancelled"); }));
  EXPECT_EQ(alice_->row("t-cancelled")->status, Status::cancelled());
  EXPECT_EQ(bob_->row("t-cancelled")->status, Status::cancelled());
}

TEST_F(EngineTest, ARelayPartnerThatNeverArrivesFailsTheConnection) {
  TransferPeerServer::Options options;
  options.close_before_ready = true;
  peer_.set_options(options);
  write_file(dir_ / "out/a.txt", "aaa");
  alice_->send("t-alone", "bob", {dir_ / "out/a.txt"});
  bob_accepts("t-alone");
  // Both sides have to end by themselves; a session that kept waiting for its partner would run
  // into the time limit here.
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-alone") && ended(*bob_, "t-alone"); }));
  EXPECT_EQ(alice_->row("t-alone")->status,
            Status::failed("Couldn't connect through the server: the other side never reached the relay"));
}

// The same fixture with the direct path given to both clients. Only the tests declared on this
// class run with it; those of the base fixture are not repeated.
class DirectEngineTest : public EngineTest {
 protected:
  [[nodiscard]] bool direct() const override { return true; }
};

TEST_F(DirectEngineTest, AFileAndAThousandFileTreeGoDirectly) {
  auto bytes = random_bytes(3'000'000, 11);
  write_file(dir_ / "out/photo.jpg", bytes);
  alice_->send("t-direct", "bob", {dir_ / "out/photo.jpg"});
  bob_accepts("t-direct");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-direct") && ended(*bob_, "t-direct"); }));
  ASSERT_EQ(bob_->row("t-direct")->status, Status::of(State::Done))
      << debug_text(bob_->row("t-direct")->status);
  EXPECT_EQ(alice_->row("t-direct")->status, Status::of(State::Done));
  EXPECT_EQ(bob_->row("t-direct")->relayed, false);
  EXPECT_EQ(alice_->row("t-direct")->relayed, false);
  EXPECT_EQ(read_file(dir_ / "inbox"), bytes);
  // The rows' own flag is not the only evidence: the relay itself must not have joined any pair.
  EXPECT_EQ(peer_.relay_pairs(), 0u);

  for (int i = 0; i < 1000; ++i)
    write_file(dir_ / "out/tree" / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)),
               random_bytes(static_cast<std::size_t>(i % 17) * 97, static_cast<unsigned>(i)));
  // The first transfer left a file at this path, and a directory can't be created until it is
  // gone.
  fs::remove(dir_ / "inbox");
  fs::create_directories(dir_ / "inbox");
  alice_->send("t-direct-tree", "bob", {dir_ / "out/tree"});
  bob_accepts("t-direct-tree");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-direct-tree") && ended(*bob_, "t-direct-tree"); }, 60s));
  ASSERT_EQ(bob_->row("t-direct-tree")->status, Status::of(State::Done))
      << debug_text(bob_->row("t-direct-tree")->status);
  EXPECT_EQ(bob_->row("t-direct-tree")->relayed, false);
  for (int i = 0; i < 1000; i += 37) {
    auto rel = fs::path("d" + std::to_string(i % 10)) / ("f" + std::to_string(i));
    // Nothing occupies the name this time, so the folder keeps it without a number.
    EXPECT_EQ(read_file(dir_ / "inbox/tree" / rel), read_file(dir_ / "out/tree" / rel)) << rel;
  }
  EXPECT_EQ(peer_.relay_pairs(), 0u);
}

TEST_F(DirectEngineTest, WhenIceFindsNoPairTheRelayCarriesTheFile) {
  TransferPeerServer::Options broken;
  // Spoils the candidates the two sides exchange, so the direct attempt is really made and fails,
  // unlike in the base fixture, where it is never tried.
  broken.break_candidates = true;
  peer_.set_options(broken);
  auto bytes = random_bytes(400'000, 5);
  write_file(dir_ / "out/a.bin", bytes);
  alice_->send("t-fallback", "bob", {dir_ / "out/a.bin"});
  bob_accepts("t-fallback");
  ASSERT_TRUE(until([&] { return ended(*alice_, "t-fallback") && ended(*bob_, "t-fallback"); }, 60s));
  ASSERT_EQ(bob_->row("t-fallback")->status, Status::of(State::Done))
      << debug_text(bob_->row("t-fallback")->status);
  EXPECT_EQ(bob_->row("t-fallback")->relayed, true);
  EXPECT_EQ(alice_->row("t-fallback")->relayed, true);
  EXPECT_EQ(read_file(dir_ / "inbox"), bytes);
  // Exactly one pair: the fallback joined the relay once, with no second attempt beside it.
  EXPECT_EQ(peer_.relay_pairs(), 1u);
}

}  // namespace
}  // namespace kestrune::engine_control::transfers
