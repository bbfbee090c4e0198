// Server administration: settings, invites, backup, roles and members.
#include "api/call.hpp"
#include "api/client.hpp"
#include "api/download.hpp"
#include "models/channel.hpp"

namespace kestrune::api {
using namespace call;
using nlohmann::json;

namespace {
std::string role_path(const std::string& role_id) { return "/api/v1/roles/" + seg(role_id); }
std::string user_path(const std::string& user_id) { return "/api/v1/users/" + seg(user_id); }
// Gives an explicit JSON null for a missing number, so the member stays in the body instead of
// being left out.
json nullable(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }
}  // namespace

Call<void> Api::update_server_name(std::string name) const {
  return run<void>(*this, patch("/api/v1/settings").object({{"name", name}}),
                   status("update name failed: {}"));
}

Call<void> Api::update_max_upload_bytes(std::uint64_t limit) const {
  return run<void>(
      *this, patch("/api/v1/settings").object({{"max_upload_bytes", limit}}),
      status("update upload limit failed: {}", {{422, "The limit must be between 1 MB and 1024 GB."}}));
}

Call<void> Api::update_registration_mode(std::string mode) const {
  return run<void>(*this, patch("/api/v1/settings").object({{"registration_mode", mode}}), client_status());
}

Call<void> Api::upload_server_avatar(std::string bytes, std::string content_type) const {
  return run<void>(
      *this, post("/api/v1/settings/avatar").multipart({file_part("avatar", content_type, std::move(bytes))}),
      status("upload avatar failed: {}"));
}

// For an answer above 256 KiB, `head` first gets up to head_count invites. The result then holds
// the whole list, those first ones included, so callers must replace the rows shown and not append
// to them. An empty `head` or a count of 0 skips this step.
Call<std::vector<models::Invite>> Api::list_invites(
    std::function<rt::Task<void>(std::vector<models::Invite>)> head, std::size_t head_count) const {
  return run_list<models::Invite>(*this, get("/api/v1/admin/invites"), client_status(), kMaxListBody,
                                  std::move(head), head_count);
}

// Both limits are in the body even when not set: max_uses 5 without an expiry sends
// {"expires_in_hours":null,"max_uses":5}.
Call<models::Invite> Api::create_invite(std::optional<std::int64_t> max_uses,
                                        std::optional<std::int64_t> expires_in_hours) const {
  return run<models::Invite>(
      *this,
      post("/api/v1/admin/invites")
          .object({{"max_uses", nullable(max_uses)}, {"expires_in_hours", nullable(expires_in_hours)}}),
      client_status());
}

Call<void> Api::delete_invite(std::string code) const {
  return run<void>(*this, del("/api/v1/admin/invites/" + seg(code)), client_status());
}

// Doesn't use run, which would read the whole body into a string under the record limit. The open
// answer goes to body_to_file instead, with the limit for server files.
Call<std::uint64_t> Api::download_backup(std::filesystem::path destination) const {
  const Api api = *this;
  KESTRUNE_CO_TRY(auto answer, co_await send(api, get("/api/v1/admin/backup")));
  Judge judge = status("server error {}", {{403, "only admins can download backups"},
                                           {404, "this server is too old to offer backups"}});
  // The status must be judged before the body is written, or an error text would end up in the
  // backup file. The qualification is needed because the local variable judge hides the function.
  KESTRUNE_CO_TRY_VOID(co_await call::judge(judge, answer));
  co_return co_await download::body_to_file(answer, std::move(destination), download::kMaxServerFileBytes,
                                            nullptr);
}

Call<models::Role> Api::create_role(std::string name, std::string color) const {
  return run<models::Role>(*this, post("/api/v1/roles").object({{"name", name}, {"color", color}}),
                           status("create role failed: {}"));
}

// Sends only the fields that are given, so an absent one is not mentioned to the server. An empty
// permissions vector is not the same as an absent one: it is sent as [].
Call<models::Role> Api::update_role(std::string role_id, std::optional<std::string> name,
                                    std::optional<std::string> color,
                                    std::optional<std::vector<std::string>> permissions) const {
  // Starts as an object so that a call with no fields sends {}; a default json value would be sent
  // as null.
  json body = json::object();
  if (name) body["name"] = *name;
  if (color) body["color"] = *color;
  if (permissions) body["permissions"] = *permissions;
  return run<models::Role>(*this, patch(role_path(role_id)).object(body), status("update role failed: {}"));
}

Call<void> Api::delete_role(std::string role_id) const {
  return run<void>(*this, del(role_path(role_id)), status("delete role failed: {}"));
}

Call<void> Api::reorder_roles(std::vector<std::pair<std::string, std::int64_t>> positions) const {
  // Starts as an array for the same reason: an empty `positions` sends {"roles":[]} and not a
  // null.
  json list = json::array();
  // Each inner list of name and value pairs becomes an object. The pairs ("a", 0) and ("b", 1)
  // send [{"id":"a","position":0},{"id":"b","position":1}] under "roles", in the order given.
  for (const auto& [id, position] : positions) list.push_back({{"id", id}, {"position", position}});
  return run<void>(*this, patch("/api/v1/roles/reorder").object({{"roles", list}}),
                   status("reorder roles failed: {}"));
}

Call<void> Api::assign_role(std::string role_id, std::string user_id) const {
  return run<void>(*this, post(role_path(role_id) + "/members").object({{"user_id", user_id}}),
                   status("assign role failed: {}"));
}

// The user id is a path segment here and so needs seg, while assign_role sends it in the JSON
// body, where dump does the escaping.
Call<void> Api::remove_role_member(std::string role_id, std::string user_id) const {
  return run<void>(*this, del(role_path(role_id) + "/members/" + seg(user_id)),
                   status("remove role member failed: {}"));
}

Call<void> Api::ban_user(std::string user_id) const {
  return run<void>(*this, post(user_path(user_id) + "/ban"), status("ban user failed: {}"));
}

Call<void> Api::unban_user(std::string user_id) const {
  return run<void>(*this, post(user_path(user_id) + "/unban"), status("unban user failed: {}"));
}

Call<void> Api::delete_user(std::string user_id) const {
  return run<void>(*this, del(user_path(user_id)), status("delete user failed: {}"));
}

// Takes no current password, unlike change_password, and returns no token: the body of a success
// is dropped unread.
Call<void> Api::reset_user_password(std::string user_id, std::string new_password) const {
  return run<void>(*this,
                   post(user_path(user_id) + "/reset_password").object({{"new_password", new_password}}),
                   status("reset password failed: {}"));
}

}  // namespace kestrune::api
