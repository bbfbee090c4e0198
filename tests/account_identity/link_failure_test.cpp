// A device link that goes wrong ends on both sides with its sentence, and
// the new device stores nothing: no identity, no "identity.json".
#include <gtest/gtest.h>

#include <filesystem>
#include "account_identity/link_fixture.hpp"

#include "base/file_write.hpp"

namespace kestrune::testing {
namespace {

namespace stage = account::link_stage;
namespace dl = identity::device_link;

// Runs the giving and the new device of a link through a relay inside the test server, and breaks
// the exchange at a chosen point. Progress shows in the two stage values, and the new device's
// result lands in `taken_`. Tests that need a pick wait for reach_codes() first, because the
// choices and the shown code exist only from then on; both_end() then waits for both results.
// Other tests replace one side with a raw socket or a scripted giver.
class LinkFailureTest : public LinkTest {
 protected:
  // A sign-in link opened on server a, both sides started on it.
  void start_both() {
    auto opened = run(account::open_signin_link(id_.address(), auth_a_.token));
    ASSERT_TRUE(opened);
    link_ = dl::QrLink::parse(opened->text);
    ASSERT_TRUE(link_);
    // Both sides get the same link ID and secret from the parsed link. The session is derived from
    // both, so a difference would leave them with different keys.
    start_give(opened->link_id, secret_of(*link_));
    start_take(link_->link_id, secret_of(*link_));
  }
  // The giving device keeps its identity in memory only, so a file here, finished or temporary,
  // could only come from the new device.
  void expect_nothing_stored() {
    EXPECT_FALSE(taker_->account.identity.peek());
    EXPECT_FALSE(std::filesystem::exists(identity_file()));
    EXPECT_FALSE(std::filesystem::exists(base::files::temporary_sibling(identity_file())));
  }
  // Gives the same placeholder while the take is still running and after it succeeded, so a
  // mismatch prints readable text instead of reading an empty optional.
  [[nodiscard]] std::string take_error() const {
    return taken_ && !*taken_ ? taken_->error() : "(no failure)";
  }

  std::optional<dl::QrLink> link_;
};

TEST_F(LinkFailureTest, AWrongCodeSendsNothing) {
  start_both();
  // Also returns true if either side has already ended, so a broken handshake shows up in the
  // checks below instead of as a timeout.
  ASSERT_TRUE(reach_codes());
  pick_->send(wrong_code());
  ASSERT_TRUE(both_end());
  EXPECT_EQ(failure(giver_stage_), "That wasn't the code on the other device, so nothing was sent.");
  EXPECT_EQ(take_error(), "The other device turned it down.");
  for (const std::string& message : relay_->forwarded()) EXPECT_EQ(message.find("bundle"), std::string::npos);
  expect_nothing_stored();
}

TEST_F(LinkFailureTest, DenyingSendsNothing) {
  start_both();
  ASSERT_TRUE(reach_codes());
  // Destroying the sender closes the channel, so the giver's wait ends without a value. That must
  // count as a denial.
  pick_.reset();  // the dialog went away without a pick
  ASSERT_TRUE(both_end());
  EXPECT_EQ(failure(giver_stage_), "Denied. Nothing was sent.");
  EXPECT_EQ(take_error(), "The other device turned it down.");
  expect_nothing_stored();
}

TEST_F(LinkFailureTest, ACutRelayEndsBothSides) {
  relay_->cut_after(3);  // hello, key, reveal: then the relay drops both ends
  start_both();
  // The new device fails while waiting for the fourth message, but the giver may still be offering
  // its codes or may have noticed the cut. Either is accepted.
  ASSERT_TRUE(
      rt::run_ui_until([&] { return taken_ && (stage_as<stage::Pick>(giver_stage_) || ended(giver_stage_)); },
                       std::chrono::seconds(60)));
  EXPECT_EQ(take_error(), "The other device went away.");
  // A giver that is still at the pick would wait for the user, so it gets the right code and then
  // fails on the dead connection.
  if (stage_as<stage::Pick>(giver_stage_)) pick_->send(shown_code());
  ASSERT_TRUE(both_end());
  EXPECT_TRUE(stage_as<stage::Failed>(giver_stage_));
  expect_nothing_stored();
}

TEST_F(LinkFailureTest, ACutAfterTheBundleLeavesTheGiverUnconfirmed) {
  relay_->cut_after(4);  // the bundle arrives, the Done never does
  start_both();
  ASSERT_TRUE(reach_codes());
  pick_->send(shown_code());
  ASSERT_TRUE(both_end());
  // A lost bundle and a lost Done look the same to the giver, so it reports a failure even though
  // the new device succeeded.
  EXPECT_EQ(failure(giver_stage_), "The other device went away.");
  // The new device had the bundle and confirmed into a dead socket: it keeps the identity.
  ASSERT_TRUE(taken_);
  EXPECT_TRUE(taker_->account.identity.peek());
  ASSERT_TRUE(finish_tasks());
}

class QuietRelayTest : public LinkFailureTest {
 protected:
  // SetUp() builds the relay from these options and runs after the constructor. Changing them in a
  // test body would be too late.
  QuietRelayTest() { relay_options_.close_partner = false; }
};

TEST_F(QuietRelayTest, ASilentPeerIsGivenUpAfter185Seconds) {
  relay_->drop_message(4);  // the bundle is lost and nobody closes anything
  start_both();
  ASSERT_TRUE(reach_codes());
  pick_->send(shown_code());
  // Both sides wait: the new device for the bundle, the giving one for Done.
  ASSERT_TRUE(rt::run_ui_until([&] { return relay_->received() >= 4 && clock_->pending() >= 2; },
                               std::chrono::seconds(60)));
  settle();
  // The clock is moved by hand: 184 seconds is just short of the limit, and two more make 186,
  // just past it.
  clock_->advance(std::chrono::seconds(184));
  settle();
  EXPECT_FALSE(taken_);
  clock_->advance(std::chrono::seconds(2));
  ASSERT_TRUE(both_end());
  EXPECT_EQ(take_error(), "The other device stopped answering.");
  EXPECT_EQ(failure(giver_stage_), "The other device stopped answering.");
  expect_nothing_stored();
}

TEST_F(LinkFailureTest, ARefusedRequestTurnsTheNewDeviceDown) {
  const std::string id = relay_->open_link();
  start_take(id, {});
  // Turns the request down with the sign-in on server a, without running a giver at all.
  ui::spawn_root(account::refuse(id_.address(), auth_a_.token, id));
  ASSERT_TRUE(rt::run_ui_until([&] { return taken_.has_value(); }, std::chrono::seconds(60)));
  EXPECT_EQ(take_error(), "The other device turned it down.");
  expect_nothing_stored();
}

TEST_F(LinkFailureTest, AnExpiredLinkIsRefusedByTheRelay) {
  const std::string id = relay_->open_link();
  relay_->expire(id);
  start_take(id, {});
  ASSERT_TRUE(rt::run_ui_until([&] { return taken_.has_value(); }, std::chrono::seconds(60)));
  EXPECT_EQ(take_error(), "That sign-in has expired or was already used.");
  expect_nothing_stored();
}

TEST_F(LinkFailureTest, ADeviceWithAnIdentityOpensNoSocket) {
  // Set in memory before the take starts. The refusal must come from this local check, which is
  // why the server should see no connection.
  taker_->account.identity.set(local_of(vault_of(identity::Key::generate())));
  start_take(relay_->open_link(), {});
  ASSERT_TRUE(rt::run_ui_until([&] { return taken_.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(take_error(), "This device already has a Kestrune ID.");
  EXPECT_TRUE(id_.server().connections().empty());
}

TEST_F(LinkFailureTest, AHelloOfAnotherVersionIsNotAnswered) {
  const std::string id = relay_->open_link();
  start_give(id, {});
  auto socket = run(account::link_socket(id_.address(), std::nullopt, id));
  ASSERT_TRUE(socket) << socket.error();
  // Complete apart from its version, 2, so the giver has to stop because of the version and not
  // because of a malformed message.
  const dl::Msg hello = dl::Hello{2, "x", std::string(64, 'a')};
  ASSERT_TRUE(run(account::link_send(*socket, hello)));
  ASSERT_TRUE(rt::run_ui_until([&] { return ended(giver_stage_); }, std::chrono::seconds(60)));
  EXPECT_EQ(failure(giver_stage_), "The other device needs updating to the latest Kestrune.");
  // The first thing received is the end of the connection, so the giver sent no key before giving
  // up.
  auto after = run(account::link_recv(*socket));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "The other device went away.");
}

TEST_F(LinkFailureTest, AGiverThatGetsDoneFirstSaysTheOtherNeedsUpdating) {
  const std::string id = relay_->open_link();
  start_give(id, {});
  auto socket = run(account::link_socket(id_.address(), std::nullopt, id));
  ASSERT_TRUE(socket);
  // A valid message, but sent where a hello is expected. The giver reads that as a version
  // difference, not as nonsense.
  const dl::Msg done = dl::Done{};
  ASSERT_TRUE(run(account::link_send(*socket, done)));
  ASSERT_TRUE(rt::run_ui_until([&] { return ended(giver_stage_); }, std::chrono::seconds(60)));
  EXPECT_EQ(failure(giver_stage_), "The other device needs updating to the latest Kestrune.");
}

TEST_F(LinkFailureTest, ANonsenseMessageEndsTheLink) {
  const std::string id = relay_->open_link();
  start_give(id, {});
  auto socket = run(account::link_socket(id_.address(), std::nullopt, id));
  ASSERT_TRUE(socket);
  // The type and version are fine but the other hello fields are missing, so parsing fails and the
  // giver reports something unexpected instead of asking for an update.
  ASSERT_TRUE(run(socket->socket.send_binary(R"({"t":"hello","v":1})")));
  ASSERT_TRUE(rt::run_ui_until([&] { return ended(giver_stage_); }, std::chrono::seconds(60)));
  EXPECT_EQ(failure(giver_stage_), "The other device sent something unexpected.");
}

// The new device against a scripted giving device.
class TakeCheckTest : public LinkFailureTest {
 protected:
  // Waits for both sides, because `scripted_.answer` is settled only once the script sets `done`,
  // which it does on its failure paths too.
  void run_scripted(std::string bundle, bool wrong_key) {
    const std::string id = relay_->open_link();
    ui::spawn_root(scripted_give(&scripted_, id_.address(), id, {}, std::move(bundle), wrong_key));
    start_take(id, {});
    ASSERT_TRUE(
        rt::run_ui_until([&] { return taken_.has_value() && scripted_.done; }, std::chrono::seconds(60)));
  }
  // Written through a pointer by a spawned task, so it is a member and outlives run_scripted().
  Scripted scripted_;
};

TEST_F(TakeCheckTest, ABundleUnderAnotherKeyIsRefused) {
  // The bundle itself is good. The script alters one byte of its session key before sealing, so
  // only opening the seal can fail.
  run_scripted(bundle_json(), true);
  EXPECT_EQ(take_error(), "The sign-in was tampered with, so it was refused.");
  EXPECT_FALSE(scripted_.answer);  // no Done
  expect_nothing_stored();
}

TEST_F(TakeCheckTest, ADamagedIdentityIsRefusedWithoutDone) {
  identity::Local damaged = *s->account.identity.peek();
  // 62 hex digits decode to 31 bytes. The bundle still opens and parses, so the refusal has to
  // come from checking the identity itself.
  damaged.vault_key = std::string(62, 'a');
  run_scripted(json::to_string(account::LinkBundle{damaged, {}}), false);
  EXPECT_EQ(take_error(), "The other device sent a damaged ID.");
  EXPECT_FALSE(scripted_.answer);
  expect_nothing_stored();
}

TEST_F(TakeCheckTest, ABundleThatIsNoBundleIsUnexpected) {
  // Valid JSON under the right key, but the identity is a string instead of an object, so it fails
  // at parsing.
  run_scripted(R"({"identity":"x"})", false);
  EXPECT_EQ(take_error(), "The other device sent something unexpected.");
  expect_nothing_stored();
}

TEST_F(TakeCheckTest, PinsAreTakenForUnknownServersOnly) {
  LogCapture log;
  const std::string new_pin(95, 'C');
  // One pin is for a server this device doesn't know, the other contradicts the one it already has
  // for b. The first is taken, while the second is dropped and logged.
  run_scripted(bundle_json({{"new.example:443", new_pin}, {b_.address(), std::string(95, 'D')}}), false);
  ASSERT_TRUE(taken_ && *taken_) << take_error();
  ASSERT_TRUE(scripted_.answer);
  EXPECT_TRUE(std::holds_alternative<dl::Done>(*scripted_.answer));
  EXPECT_EQ(tls::pinned_fingerprint("new.example:443"), new_pin);
  EXPECT_EQ(tls::pinned_fingerprint(b_.address()), b_.server().fingerprint());  // kept
  EXPECT_NE(log.text().find("identity: " + b_.address() + ": not taking the other device's certificate: "),
            std::string::npos)
      << log.text();
  ASSERT_TRUE(finish_tasks());
}

TEST_F(TakeCheckTest, AFailedSignInKeepsTheIdentity) {
  // Makes server a reject the key sign-in, a step that comes after the bundle has been accepted
  // and stored. The reply's text ends up in the error.
  id_.server().route("POST", "/api/v1/auth/key", Reply::text("nope", 500));
  run_scripted(bundle_json(), false);
  EXPECT_EQ(take_error(), "Your Kestrune ID is set up, but signing in to " + id_.address() + " failed: nope");
  // The link counts as finished although the take returns an error, so an error from take()
  // doesn't mean that nothing was stored.
  EXPECT_TRUE(stage_as<stage::Finished>(taker_stage_));
  EXPECT_TRUE(taker_->account.identity.peek());
  EXPECT_TRUE(saved_identity());
  ASSERT_TRUE(finish_tasks());
}

}  // namespace
}  // namespace kestrune::testing
