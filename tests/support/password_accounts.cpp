/*
 * Plays the settings, login and registration endpoints of a server from accounts held in memory.
 * Each login or registration is recorded first, even when it is refused; then a scripted reply, if
 * one is set, is used up, and otherwise the accounts, invites and registration mode decide. A
 * registered user can log in afterwards. One mutex guards all of this between the test and the
 * route handlers.
 */
#include "support/password_accounts.hpp"

namespace kestrune::testing {

// The routes capture this object, so it must stay alive as long as the server may call them.
PasswordAccounts::PasswordAccounts(FakeServer& server) : server_(server) {
  server_.route("GET", "/api/v1/settings", [this](const Request&) {
    std::lock_guard lock(mutex_);
    nlohmann::json body{{"name", settings_.name},
                        {"has_avatar", settings_.has_avatar},
                        {"registration_mode", settings_.registration_mode}};
    if (settings_.public_address) body["public_address"] = *settings_.public_address;
    return Reply::json(body.dump());
  });
  server_.route("POST", "/api/v1/auth/login", [this](const Request& r) { return login(r); });
  server_.route("POST", "/api/v1/auth/register", [this](const Request& r) { return register_(r); });
}

void PasswordAccounts::set_settings(Settings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

void PasswordAccounts::add_user(const std::string& username, const std::string& password) {
  std::lock_guard lock(mutex_);
  users_[username] = password;
}

void PasswordAccounts::add_invite(const std::string& code) {
  std::lock_guard lock(mutex_);
  invites_.insert(code);
}

void PasswordAccounts::script_next(Reply reply) {
  std::lock_guard lock(mutex_);
  // There is one slot: a second call before any request replaces the first reply, and whichever of
  // login or registration comes next takes it.
  next_ = std::move(reply);
}

// The answer depends on the name alone, so a test can work it out beforehand: "u1" gets the token
// "pw-tok-u1" and the id "uid-u1".
nlohmann::json PasswordAccounts::auth_for(const std::string& username) {
  return {{"token", "pw-tok-" + username},
          {"user_id", "uid-" + username},
          {"username", username},
          {"role", "member"}};
}

std::vector<nlohmann::json> PasswordAccounts::logins() const {
  std::lock_guard lock(mutex_);
  return logins_;
}

std::vector<nlohmann::json> PasswordAccounts::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

// Takes no lock itself; login and register_ call it with mutex_ held.
std::optional<Reply> PasswordAccounts::scripted() {
  std::optional<Reply> reply = std::move(next_);
  // A moved-from optional still counts as holding a value, so without the reset later requests
  // would be answered from it too.
  next_.reset();
  return reply;
}

Reply PasswordAccounts::login(const Request& request) {
  std::lock_guard lock(mutex_);
  // With exceptions off, malformed JSON becomes a discarded value, which is still recorded and
  // then refused with 400 as it is no object.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  logins_.push_back(body);
  if (auto reply = scripted()) return *reply;
  if (!body.is_object() || !body.value("username", nlohmann::json()).is_string())
    return Reply::status_only(400);
  const std::string name = body["username"].get<std::string>();
  const auto user = users_.find(name);
  if (user == users_.end() || body.value("password", std::string()) != user->second)
    return Reply::status_only(401);
  return Reply::json(auth_for(name).dump());
}

Reply PasswordAccounts::register_(const Request& request) {
  std::lock_guard lock(mutex_);
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  registrations_.push_back(body);
  if (auto reply = scripted()) return *reply;
  if (!body.is_object() || !body.value("username", nlohmann::json()).is_string())
    return Reply::status_only(400);
  // The mode is checked before the name, so a closed server answers 403 even for a name that is
  // taken.
  if (settings_.registration_mode == "closed") return Reply::text("Registration is closed.", 403);
  if (settings_.registration_mode == "invite") {
    const auto code = body.value("invite_code", nlohmann::json());
    // The code stays in the set, so one invite admits several registrations.
    if (!code.is_string() || !invites_.contains(code.get<std::string>()))
      return Reply::text("Invalid invite code.", 403);
  }
  const std::string name = body["username"].get<std::string>();
  if (users_.contains(name)) return Reply::status_only(409);
  users_[name] = body.value("password", std::string());
  return Reply::json(auth_for(name).dump());
}

}  // namespace kestrune::testing
