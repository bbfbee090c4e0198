// Handing the identity to a new device through the fake relay: both sides
// for real, then the new device signed in to the identity's servers.
#include <gtest/gtest.h>

#include "account_identity/link_fixture.hpp"
#include "api/client.hpp"
#include "base/ascii.hpp"
#include "identity/device_link.hpp"

namespace kestrune::testing {
namespace {

namespace stage = account::link_stage;

// The whole handover in the order it has to run: the sign-in link is opened and parsed, the giver
// and then the taker start from it, reach_codes() brings them to the code choice, and sending the
// code lets both finish. Only then do the last checks look at what the relay forwarded.
TEST_F(LinkTest, ASignInLinkHandsTheIdentityToTheNewDevice) {
  auto opened = run(account::open_signin_link(id_.address(), auth_a_.token));
  ASSERT_TRUE(opened) << opened.error().message();
  // No public address from the server: the link names the address this device uses, with its pin.
  auto link = identity::device_link::QrLink::parse(opened->text);
  ASSERT_TRUE(link) << opened->text;
  EXPECT_EQ(link->address, id_.address());
  EXPECT_EQ(link->fingerprint, id_.server().fingerprint());

  start_give(opened->link_id, std::vector<std::uint8_t>(opened->secret.begin(), opened->secret.end()));
  start_take_link(*link);
  ASSERT_TRUE(reach_codes());
  const auto* pick = stage_as<stage::Pick>(giver_stage_);
  ASSERT_TRUE(pick) << failure(giver_stage_);
  ASSERT_FALSE(shown_code().empty());
  // The code the new device shows must be among the giver's choices exactly once; a missing or
  // doubled code would leave the user no single right pick.
  EXPECT_EQ(std::ranges::count(pick->choices, shown_code()), 1);
  EXPECT_EQ(pick->device, identity::device_link::clean_device(account::this_device()));
  EXPECT_FALSE(saved_identity());  // nothing stored before the code was picked

  pick_->send(shown_code());
  ASSERT_TRUE(both_end());
  EXPECT_TRUE(stage_as<stage::Finished>(giver_stage_)) << failure(giver_stage_);
  EXPECT_TRUE(stage_as<stage::Finished>(taker_stage_));
  expect_taken_over();
  EXPECT_EQ(saved_identity(), *taker_->account.identity.peek());

  // The relay saw the identity sealed only.
  const auto forwarded = relay_->forwarded();
  ASSERT_EQ(forwarded.size(), 5u);  // hello, key, reveal, bundle, done
  // Index 3 is the bundle, the message that carries the identity, so neither secret may occur in
  // it as plain text.
  EXPECT_EQ(forwarded[3].find(s->account.identity.peek()->vault_key), std::string::npos);
  EXPECT_EQ(forwarded[3].find(s->account.identity.peek()->data.account_key), std::string::npos);
}

TEST_F(LinkTest, ARequestByNameHandsTheIdentityOver) {
  std::optional<std::string> announced;
  relay_->on_request([&](const std::string& link_id, const nlohmann::json&) { announced = link_id; });
  const api::Api api = api::Api::create(id_.address());
  // The name goes out with blanks around it, "  al ", and the relay records "al", so it is trimmed
  // on the way.
  auto asked = run(api.device_link_request("  al ", account::this_device()));
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_EQ(relay_->requests().size(), 1u);
  EXPECT_EQ(relay_->requests()[0]["username"], "al");
  EXPECT_EQ(relay_->requests()[0]["device"], account::this_device());

  // The giving device heard of it on its event socket; its user pressed Continue.
  ASSERT_TRUE(announced);
  // No link passes between the devices here, so both sides start with an empty secret and share
  // only the link id.
  start_give(*announced, {});
  start_take(*asked, {});
  ASSERT_TRUE(reach_codes());
  pick_->send(shown_code());
  ASSERT_TRUE(both_end());
  EXPECT_TRUE(stage_as<stage::Finished>(giver_stage_)) << failure(giver_stage_);
  expect_taken_over();
}

// A server that announces link ids in upper case while the sign-in link
// carries them in lower case: both sides still derive the same code.
class UpperCaseLinkTest : public LinkTest {
 protected:
  // relay_options_ belongs to the base class, so it is assigned in the body, not the initialiser
  // list. Googletest constructs the fixture before SetUp and the test body run.
  UpperCaseLinkTest() { relay_options_ = LinkRelay::Options{true, true, true}; }
};

TEST_F(UpperCaseLinkTest, LinkIdsInAnotherCaseAndRelayNoiseChangeNothing) {
  auto opened = run(account::open_signin_link(id_.address(), auth_a_.token));
  ASSERT_TRUE(opened);
  // Keeps the test meaningful: an id without upper-case letters would equal its lower-case form
  // and prove nothing about case.
  ASSERT_NE(opened->link_id, base::ascii::lower(opened->link_id));
  auto link = identity::device_link::QrLink::parse(opened->text);
  ASSERT_TRUE(link);
  // The giver gets the id as the server announced it, the taker the lower-case one from the link,
  // so the two sides really start with different spellings.
  start_give(opened->link_id, secret_of(*link));
  start_take(link->link_id, secret_of(*link));
  ASSERT_TRUE(reach_codes());
  ASSERT_TRUE(stage_as<stage::Pick>(giver_stage_)) << failure(giver_stage_);
  EXPECT_EQ(std::ranges::count(stage_as<stage::Pick>(giver_stage_)->choices, shown_code()), 1);
  pick_->send(shown_code());
  ASSERT_TRUE(both_end());
  EXPECT_TRUE(stage_as<stage::Finished>(giver_stage_)) << failure(giver_stage_);
  ASSERT_TRUE(taken_ && *taken_) << (taken_ ? taken_->error() : "");
}

TEST_F(LinkTest, ALinkWhoseFingerprintDiffersFromThePinStopsBeforeTheRelay) {
  auto opened = run(account::open_signin_link(id_.address(), auth_a_.token));
  ASSERT_TRUE(opened);
  auto link = identity::device_link::QrLink::parse(opened->text);
  ASSERT_TRUE(link);
  // Changed after parsing, so the link stays well formed and only the comparison with the pin can
  // refuse it.
  link->fingerprint = std::string(95, 'E');
  start_take_link(*link);
  // Waits for any outcome, success or failure; the next line tells them apart.
  ASSERT_TRUE(rt::run_ui_until([&] { return taken_.has_value(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(taken_ && !*taken_);
  EXPECT_EQ(taken_->error(), tls::kCertificateChangedSentence);
  EXPECT_TRUE(id_.server().connections().empty());
  EXPECT_FALSE(taker_->account.identity.peek());
}

TEST_F(LinkTest, ThePublicAddressOfTheServerGoesIntoTheLink) {
  // Routed before the link is opened, because the link's address is taken from this reply.
  id_.server().route("GET", "/api/v1/settings",
                     Reply::json(R"({"name":"n","has_avatar":false,"public_address":"chat.example.org"})"));
  auto opened = run(account::open_signin_link(id_.address(), auth_a_.token));
  ASSERT_TRUE(opened);
  auto link = identity::device_link::QrLink::parse(opened->text);
  ASSERT_TRUE(link) << opened->text;
  EXPECT_EQ(link->address, "chat.example.org");
  EXPECT_EQ(link->link_id, base::ascii::lower(opened->link_id));
}

TEST_F(LinkTest, TheBundleCarriesThePinsOfTheIdentitysLiveServers) {
  identity::VaultData vault = s->account.identity.peek()->data;
  // Each added server fails one condition: "gone.example" gets a pin below but is marked removed,
  // and "unpinned.example" is live but has no pin. Neither may appear in the result.
  vault.servers["gone.example"] = identity::VaultServer{std::nullopt, true, true, 5, {}};
  vault.servers["unpinned.example"] = identity::VaultServer{std::nullopt, true, false, 5, {}};
  ASSERT_TRUE(tls::pin_if_unknown("gone.example", std::string(95, 'A')));
  const auto pins = account::bundle_pins(vault);
  EXPECT_EQ(pins, (std::map<std::string, std::string>{{id_.address(), id_.server().fingerprint()},
                                                      {b_.address(), b_.server().fingerprint()}}));
  // An empty pin map is still written, as "pins":{}, although reading does not need it.
  const std::string text = json::to_string(account::LinkBundle{*s->account.identity.peek(), {}});
  EXPECT_TRUE(text.starts_with(R"({"local":{"vault_key":")")) << text;
  EXPECT_TRUE(text.ends_with(R"(},"pins":{}})")) << text;
  // Without "pins" a bundle still reads.
  auto read = json::from_str<account::LinkBundle>(R"({"local":)" +
                                                  json::to_string(*s->account.identity.peek()) + "}");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->pins.empty());
  // The reverse does not hold: a bundle without "local" is refused.
  EXPECT_FALSE(json::from_str<account::LinkBundle>(R"({"pins":{}})"));
}

// Only an absent source passes the turn to the next. A text is trimmed, so " proc\n" gives "proc
// (Linux)", but one that trims to nothing, such as " \n\t", ends the search with the general label
// even though "etc" is there.
TEST(DeviceLabelTest, TakesTheFirstSourceThatGivesAText) {
  struct Case {
    std::optional<std::string> env, proc, etc;
    std::string label;
  };
  const Case cases[] = {
      {"desk", "proc", "etc", "desk (Linux)"},
      {std::nullopt, " proc\n", "etc", "proc (Linux)"},
      {std::nullopt, std::nullopt, "etc\n", "etc (Linux)"},
      {std::nullopt, std::nullopt, std::nullopt, "A Linux computer"},
      {"", "proc", "etc", "A Linux computer"},  // an empty first source does not fall through
      {std::nullopt, " \n\t", "etc", "A Linux computer"},
  };
  for (const Case& c : cases) EXPECT_EQ(account::device_label(c.env, c.proc, c.etc), c.label);
}

}  // namespace
}  // namespace kestrune::testing
