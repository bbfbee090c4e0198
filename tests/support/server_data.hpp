#pragma once
// The data endpoints of one chat server, served by a FakeServer from plain
// records: what a client reads when it opens or catches up with a server.
// The answers are written by the program's own record writers, so they always
// read back as the records they came from.
//
//   ServerData data;
//   data.channels = {text_channel("c1", "general")};
//   data.serve(server, "me");

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/write.hpp"
#include "models/channel.hpp"
#include "models/server_info.hpp"
#include "models/user.hpp"
#include "net/url.hpp"
#include "support/fake_server.hpp"

namespace kestrune::testing {

struct ServerData {
  std::vector<models::Channel> channels;
  std::vector<models::Category> categories;
  std::vector<models::Role> roles;
  std::vector<models::UserEntry> users;
  std::vector<std::string> permissions;  // the signed-in user's own
  models::ServerInfo info = fake_info();
  std::vector<std::string> unread;    // unread channel ids
  std::string mentions = "[]";        // [{"channel_id":..,"count":..}]
  std::string voice_activity = "[]";  // [{"channel_id":..,"elapsed_ms":..}]
  // Stream previews: producer id -> JPEG bytes; any other producer answers 404.
  std::map<std::string, std::string> previews;

  static models::ServerInfo fake_info() {
    models::ServerInfo info;
    info.name = "Fake";
    info.registration_mode = "open";
    return info;
  }

  // Routes the twelve data requests, the token refresh and the per-user
  // permission list on `server`, for a user signed in as `user_id`.
  void serve(FakeServer& server, const std::string& user_id) const {
    server.route(
        "POST", "/api/v1/auth/refresh",
        Reply::json(R"({"token":"fresh","user_id":")" + user_id + R"(","username":"Me","role":"member"})"));
    server.route("GET", "/api/v1/channels", Reply::json(json::to_string(channels)));
    server.route("GET", "/api/v1/categories", Reply::json(json::to_string(categories)));
    server.route("GET", "/api/v1/roles", Reply::json(json::to_string(roles)));
    server.route("GET", "/api/v1/users", Reply::json(json::to_string(users)));
    server.route("GET", "/api/v1/users/" + user_id + "/permissions",
                 Reply::json(json::to_string(permissions)));
    server.route("GET", "/api/v1/settings", Reply::json(json::to_string(info)));
    server.route("GET", "/api/v1/soundboard", Reply::json("[]"));
    server.route("GET", "/api/v1/channels/unread", Reply::json(json::to_string(unread)));
    server.route("GET", "/api/v1/channels/mentions", Reply::json(mentions));
    server.route("GET", "/api/v1/voice/activity", Reply::json(voice_activity));
    server.route("GET", "/api/v1/emojis", Reply::json("[]"));
    server.route("GET", "/api/v1/stickers", Reply::json("[]"));
    serve_previews(server, previews);
  }

  // "/api/v1/streams/{id}/preview" from `previews`; only an id written as one
  // percent-encoded segment finds its picture. The server's record of
  // requests counts them.
  static void serve_previews(FakeServer& server, std::map<std::string, std::string> previews) {
    server.route("GET", "/api/v1/streams/*/preview", [previews = std::move(previews)](const Request& r) {
      for (const auto& [producer, jpeg] : previews) {
        if (r.path != "/api/v1/streams/" + net::path_segment(producer) + "/preview") continue;
        Reply reply = Reply::text(jpeg);
        reply.content_type = "image/jpeg";
        return reply;
      }
      return Reply::status_only(404);
    });
  }
};

inline models::Channel server_channel(std::string id, std::string kind, std::int64_t position = 0) {
  models::Channel c;
  c.name = "n-" + id;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.position = position;
  return c;
}

inline models::UserEntry server_user(std::string id, bool online = true,
                                     std::optional<std::string> voice_channel = std::nullopt) {
  models::UserEntry u;
  u.username = "name-" + id;
  u.id = std::move(id);
  u.role = "member";
  u.online = online;
  u.status = "online";
  u.voice_channel_id = std::move(voice_channel);
  return u;
}

}  // namespace kestrune::testing
