#pragma once
// One identity server as the vault sync and the profile push see it, served
// by a FakeServer over plain HTTP:
// - the vault store: GET and versioned PUT of "/api/v1/identity/vault",
//   holding one blob and its version as a server does (an upload against an
//   older version is a conflict), with scripted answers in front;
// - the user's own account: the member list, "PATCH /api/v1/me", the avatar
//   upload and the avatar download.
// Every request is recorded by the FakeServer; the counters here are for the
// vault endpoint alone.
//
//   IdentityServer a;
//   a.hold(seal(vault), 4);
//   a.script_put({409, 409});        // the next two uploads conflict
//   ... a.gets(), a.puts(), a.held(), a.uploads()

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/write.hpp"
#include "models/user.hpp"
#include "support/fake_server.hpp"
#include "tls.hpp"

namespace kestrune::testing {

class IdentityServer {
 public:
  struct Held {
    std::string blob;
    std::int64_t version = 0;
  };

  IdentityServer() : server_(FakeServer::Options::plain()) {
    tls::registry()->plain_http.insert(server_.address());
    server_.route("GET", "/api/v1/identity/vault", [this](const Request&) { return answer_get(); });
    server_.route("PUT", "/api/v1/identity/vault", [this](const Request& r) { return answer_put(r); });
    server_.route("GET", "/api/v1/users", [this](const Request&) {
      std::lock_guard lock(mutex_);
      return Reply::json(json::to_string(users_));
    });
    server_.route("PATCH", "/api/v1/me", [this](const Request& r) {
      std::lock_guard lock(mutex_);
      const auto body = nlohmann::json::parse(r.body);
      return Reply::status_only(body.contains("id_name") ? name_status_ : 200);
    });
    server_.route("POST", "/api/v1/me/avatar", Reply::status_only(200));
    server_.route("GET", "/api/v1/users/*/avatar", [this](const Request&) {
      std::lock_guard lock(mutex_);
      return avatar_ ? Reply::text(*avatar_) : Reply::status_only(404);
    });
  }

  [[nodiscard]] std::string address() const { return server_.address(); }
  [[nodiscard]] FakeServer& server() { return server_; }
  [[nodiscard]] const FakeServer& server() const { return server_; }

  // ---- the vault store ----
  void hold(std::string blob, std::int64_t version) {
    std::lock_guard lock(mutex_);
    held_ = Held{std::move(blob), version};
  }
  [[nodiscard]] std::optional<Held> held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // Answers for the next uploads, in order, before the store judges them:
  // 409 comes with the held version record (or `conflict_body` when set),
  // any other status with an empty body; the held copy stays as it is.
  void script_put(std::vector<unsigned> statuses, std::optional<std::string> conflict_body = std::nullopt) {
    std::lock_guard lock(mutex_);
    put_script_.assign(statuses.begin(), statuses.end());
    conflict_body_ = std::move(conflict_body);
  }
  // Every download answered with this reply instead of the held copy.
  void script_get(Reply reply) {
    std::lock_guard lock(mutex_);
    get_reply_ = std::move(reply);
  }
  // Answers of the vault endpoint come this much later.
  void delay_vault(Milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
  }
  [[nodiscard]] std::size_t gets() const {
    std::lock_guard lock(mutex_);
    return gets_;
  }
  [[nodiscard]] std::size_t puts() const {
    std::lock_guard lock(mutex_);
    return uploads_.size();
  }
  // The bodies of every upload, in order.
  [[nodiscard]] std::vector<nlohmann::json> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

  // ---- the user's account ----
  void set_users(std::vector<models::UserEntry> users) {
    std::lock_guard lock(mutex_);
    users_ = std::move(users);
  }
  void set_avatar(std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    avatar_ = std::move(bytes);
  }
  void set_name_status(unsigned status) {
    std::lock_guard lock(mutex_);
    name_status_ = status;
  }
  // The requests to "/api/v1/me" and its avatar, in arrival order.
  [[nodiscard]] std::vector<Request> profile_requests() const {
    std::vector<Request> out;
    for (auto& r : server_.requests())
      if (r.path == "/api/v1/me" || r.path == "/api/v1/me/avatar") out.push_back(std::move(r));
    return out;
  }

 private:
  Reply delayed(Reply reply) const {
    reply.delay = delay_;
    return reply;
  }
  [[nodiscard]] std::string version_record(std::int64_t version) const {
    return nlohmann::json{{"version", version}}.dump();
  }

  Reply answer_get() {
    std::lock_guard lock(mutex_);
    ++gets_;
    if (get_reply_) return delayed(*get_reply_);
    if (!held_) return delayed(Reply::json("null"));
    return delayed(Reply::json(nlohmann::json{{"blob", held_->blob}, {"version", held_->version}}.dump()));
  }

  Reply answer_put(const Request& request) {
    std::lock_guard lock(mutex_);
    const auto body = nlohmann::json::parse(request.body);
    uploads_.push_back(body);
    const std::int64_t current = held_ ? held_->version : 0;
    if (!put_script_.empty()) {
      const unsigned status = put_script_.front();
      put_script_.pop_front();
      if (status == 409) return delayed(Reply::json(conflict_body_.value_or(version_record(current)), 409));
      return delayed(Reply::status_only(status));
    }
    if (body.at("base_version").get<std::int64_t>() != current)
      return delayed(Reply::json(version_record(current), 409));
    held_ = Held{body.at("blob").get<std::string>(), current + 1};
    return delayed(Reply::json(version_record(current + 1)));
  }

  mutable std::mutex mutex_;
  std::optional<Held> held_;
  std::deque<unsigned> put_script_;
  std::optional<std::string> conflict_body_;
  std::optional<Reply> get_reply_;
  Milliseconds delay_{0};
  std::size_t gets_ = 0;
  std::vector<nlohmann::json> uploads_;
  std::vector<models::UserEntry> users_;
  std::optional<std::string> avatar_;
  unsigned name_status_ = 200;
  FakeServer server_;  // last: its thread stops before the store goes
};

}  // namespace kestrune::testing
