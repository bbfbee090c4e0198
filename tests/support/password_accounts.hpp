#pragma once
// Password accounts and the unauthenticated settings of a server, on a
// FakeServer: "GET /api/v1/settings" (name, icon flag, registration mode and
// public address as set), "POST /api/v1/auth/login" (200 with a sign-in for a
// known name and password, else 401) and "POST /api/v1/auth/register" under
// the three registration modes: "open" makes the account (409 for a taken
// name), "invite" also wants one of the invite codes (403 "Invalid invite
// code." otherwise), "closed" refuses with 403 "Registration is closed.".
// A scripted reply answers the next login or registration instead.
//
//   PasswordAccounts accounts(id.server());
//   accounts.set_settings({.name = "Bay", .registration_mode = "invite"});
//   accounts.add_user("al", "pw");  accounts.add_invite("JOIN1");
//   accounts.script_next(Reply::text("Slow down", 400));

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_server.hpp"

namespace kestrune::testing {

class PasswordAccounts {
 public:
  struct Settings {
    std::string name = "Test Server";
    bool has_avatar = false;
    std::string registration_mode = "open";
    std::optional<std::string> public_address{};
  };

  explicit PasswordAccounts(FakeServer& server);
  PasswordAccounts(const PasswordAccounts&) = delete;
  PasswordAccounts& operator=(const PasswordAccounts&) = delete;

  void set_settings(Settings settings);
  void add_user(const std::string& username, const std::string& password);
  void add_invite(const std::string& code);
  // The next login or registration gets this reply, whatever it asked.
  void script_next(Reply reply);

  // The sign-in the server gives a user name.
  static nlohmann::json auth_for(const std::string& username);
  // The bodies of the logins and registrations, in arrival order.
  [[nodiscard]] std::vector<nlohmann::json> logins() const;
  [[nodiscard]] std::vector<nlohmann::json> registrations() const;

 private:
  Reply login(const Request& request);
  Reply register_(const Request& request);
  std::optional<Reply> scripted();  // under mutex_

  FakeServer& server_;
  mutable std::mutex mutex_;
  Settings settings_;
  std::map<std::string, std::string> users_;  // name -> password
  std::set<std::string> invites_;
  std::optional<Reply> next_;
  std::vector<nlohmann::json> logins_;
  std::vector<nlohmann::json> registrations_;
};

}  // namespace kestrune::testing
