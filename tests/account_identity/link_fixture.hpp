#pragma once
// Two devices in one test: the giving device is the fixture's state `s`,
// holding the identity and signed in to two identity servers (a, which also
// relays device links, and b); the new device is `taker_`, a second state with
// no identity. Both share the configuration directory, so "identity.json"
// there is only ever the new device's (the giving device's identity lives in
// memory). A scripted giving device can stand in for `s` to send what a
// well-behaved one never would.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "account/link.hpp"
#include "identity/link_handshake.hpp"
#include "identity_flows/flow_fixture.hpp"
#include "json/write.hpp"
#include "rt/channel.hpp"
#include "support/link_relay.hpp"
#include "support/own_engines.hpp"

namespace kestrune::testing {

class LinkTest : public FlowTest {
 protected:
  using Taken = std::expected<models::AuthResponse, std::string>;

  void SetUp() override {
    relay_.emplace(id_.server(), relay_options_);
    auth_a_ = sign_in(id_, "me-a");
    auth_b_ = sign_in(b_, "me-b");
    identity::VaultData vault = vault_of(key_);
    vault.servers[id_.address()] = identity::VaultServer{"srv-1", true, false, 1, {}};
    vault.servers[b_.address()] = identity::VaultServer{"srv-b", true, false, 1, {}};
    give_identity(std::move(vault));
    s->server.servers.set({identity_entry(id_, auth_a_), identity_entry(b_, auth_b_)});
  }

  static std::vector<std::uint8_t> secret_of(const identity::device_link::QrLink& link) {
    return {link.secret.begin(), link.secret.end()};
  }

  template <class S>
  static const S* stage_as(const account::StageValue& stage) {
    const auto& value = stage.peek();
    return value ? std::get_if<S>(&*value) : nullptr;
  }
  static std::string failure(const account::StageValue& stage) {
    const auto* failed = stage_as<account::link_stage::Failed>(stage);
    return failed ? failed->message : "(not failed)";
  }
  static bool ended(const account::StageValue& stage) {
    return stage_as<account::link_stage::Finished>(stage) || stage_as<account::link_stage::Failed>(stage);
  }

  static rt::Task<void> take_into(std::optional<Taken>* out, std::string address, std::string link_id,
                                  std::vector<std::uint8_t> secret, AppState state,
                                  account::StageValue stage) {
    *out = co_await account::take(std::move(address), std::move(link_id), std::move(secret), std::move(state),
                                  std::move(stage));
  }

  // The giving device runs with its sign-in on server a; the pick is sent through `pick_`.
  void start_give(const std::string& link_id, std::vector<std::uint8_t> secret) {
    auto [tx, rx] = rt::oneshot<std::string>();
    pick_.emplace(std::move(tx));
    ui::spawn_root(account::give(id_.address(), auth_a_.token, link_id, std::move(secret), s, giver_stage_,
                                 std::move(rx)));
  }
  static rt::Task<void> take_link_into(std::optional<Taken>* out, identity::device_link::QrLink link,
                                       AppState state, account::StageValue stage) {
    *out = co_await account::take_signin_link(std::move(link), std::move(state), std::move(stage));
  }
  void start_take_link(identity::device_link::QrLink link) {
    ui::spawn_root(take_link_into(&taken_, std::move(link), taker_, taker_stage_));
  }
  void start_take(const std::string& link_id, std::vector<std::uint8_t> secret) {
    ui::spawn_root(take_into(&taken_, id_.address(), link_id, std::move(secret), taker_, taker_stage_));
  }

  // Both at the code: the giving device offers its three, the new one shows its one.
  [[nodiscard]] bool reach_codes() {
    return rt::run_ui_until(
        [&] {
          return (stage_as<account::link_stage::Pick>(giver_stage_) &&
                  stage_as<account::link_stage::ShowCode>(taker_stage_)) ||
                 ended(giver_stage_) || taken_;
        },
        std::chrono::seconds(60));
  }
  [[nodiscard]] std::string shown_code() const {
    const auto* shown = stage_as<account::link_stage::ShowCode>(taker_stage_);
    return shown ? shown->code : "";
  }
  [[nodiscard]] std::string wrong_code() const {
    const auto* pick = stage_as<account::link_stage::Pick>(giver_stage_);
    if (!pick) return "";
    for (const std::string& c : pick->choices)
      if (c != shown_code()) return c;
    return "";
  }
  [[nodiscard]] bool both_end() {
    return rt::run_ui_until([&] { return ended(giver_stage_) && taken_; }, std::chrono::seconds(60));
  }

  // The new device holds the identity and, once its tasks ran, the vault's
  // other server is signed in to; the relaying server's sign-in is the
  // result, handed to the dialog.
  void expect_taken_over() {
    ASSERT_TRUE(taken_);
    ASSERT_TRUE(*taken_) << taken_->error();
    EXPECT_EQ((*taken_)->user_id, "me-a");
    ASSERT_TRUE(taker_->account.identity.peek());
    EXPECT_EQ(taker_->account.identity.peek()->vault_key, s->account.identity.peek()->vault_key);
    EXPECT_EQ(taker_->account.identity.peek()->data.account_key,
              s->account.identity.peek()->data.account_key);
    ASSERT_TRUE(finish_tasks());
    const auto& servers = taker_->server.servers.peek();
    auto find = [&](const std::string& address) {
      return std::ranges::find(servers, address, &models::ServerEntry::address);
    };
    ASSERT_NE(find(id_.address()), servers.end());
    const auto other = find(b_.address());
    ASSERT_NE(other, servers.end());
    ASSERT_TRUE(other->auth);
    EXPECT_EQ(other->auth->user_id, "me-b");
    EXPECT_TRUE(other->identity);
  }

  // A giving device that follows the handshake and then seals `bundle`
  // (under the wrong key when told); what it got back lands in `answer`.
  struct Scripted {
    std::optional<std::string> error;
    std::optional<identity::device_link::Msg> answer;
    bool done = false;
  };
  static rt::Task<void> scripted_give(Scripted* out, std::string address, std::string link_id,
                                      std::vector<std::uint8_t> secret, std::string bundle, bool wrong_key) {
    namespace dl = identity::device_link;
    auto socket = co_await account::link_socket(address, std::nullopt, link_id);
    if (!socket) {
      out->error = socket.error();
      out->done = true;
      co_return;
    }
    auto hello = co_await account::link_recv(*socket);
    auto giver = hello ? dl::Giver::from_hello(*hello) : std::nullopt;
    if (!giver) {
      out->error = "no hello";
      out->done = true;
      co_return;
    }
    const dl::Msg key = giver->key();
    (void)co_await account::link_send(*socket, key);
    auto reveal = co_await account::link_recv(*socket);
    std::optional<dl::Session> session;
    if (reveal && std::holds_alternative<dl::Reveal>(*reveal))
      session = giver->on_reveal(std::get<dl::Reveal>(*reveal).pk, secret, dl::context_link_id(link_id));
    if (!session) {
      out->error = "no session";
      out->done = true;
      co_return;
    }
    if (wrong_key) session->key[0] ^= 0x55;
    const dl::Msg sealed = *session->seal(bundle);
    (void)co_await account::link_send(*socket, sealed);
    auto answer = co_await account::link_recv(*socket);
    if (answer)
      out->answer = std::move(*answer);
    else
      out->error = answer.error();
    out->done = true;
  }

  // The bundle a well-behaved giving device would send, as JSON.
  [[nodiscard]] std::string bundle_json(std::map<std::string, std::string> pins = {}) const {
    return json::to_string(account::LinkBundle{*s->account.identity.peek(), std::move(pins)});
  }

  IdentityServer b_{"srv-b"};
  LinkRelay::Options relay_options_{};  // a fixture's constructor may change them
  std::optional<LinkRelay> relay_;
  models::AuthResponse auth_a_, auth_b_;
  AppState taker_ = AppState::create(true);
  engine_control::EnginesAttached taker_engines_ = own_engines(taker_);
  account::StageValue giver_stage_{std::nullopt};
  account::StageValue taker_stage_{std::nullopt};
  std::optional<rt::OneshotSender<std::string>> pick_;
  std::optional<Taken> taken_;
};

}  // namespace kestrune::testing
