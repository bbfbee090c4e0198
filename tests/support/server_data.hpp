#pragma once
// The data endpoints of one chat server, served by a FakeServer from plain
// records: what a client reads when it opens or catches up with a server.
// The answers are written by the program's own record writers, so they always
// read back as the records they came from.
//
//   ServerData data;
//   data.channels = {text_channel("c1", "general")};
//   data.serve(server, "me");

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/write.hpp"
#include "models/channel.hpp"
#include "models/emoji.hpp"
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
  std::vector<models::SoundboardClip> soundboard;  // what the clip list answers
  // The signed-in user's voice channel: a play there is pushed back as
  // "soundboard_played" on "/ws" (nothing is pushed while it is empty).
  std::string voice_channel;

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
    // The id arrives as one encoded path segment; another user's list is unknown.
    server.route(
        "GET", "/api/v1/users/*/permissions",
        [user = net::path_segment(user_id), answer = json::to_string(permissions)](const Request& r) {
          return r.path == "/api/v1/users/" + user + "/permissions" ? Reply::json(answer)
                                                                    : Reply::status_only(404);
        });
    server.route("GET", "/api/v1/settings", Reply::json(json::to_string(info)));
    serve_soundboard(server, user_id);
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
  // `delay` holds every answer back, so that what shows meanwhile can be seen.
  static void serve_previews(FakeServer& server, std::map<std::string, std::string> previews,
                             Milliseconds delay = Milliseconds{0}) {
    server.route("GET", "/api/v1/streams/*/preview",
                 [previews = std::move(previews), delay](const Request& r) {
                   for (const auto& [producer, jpeg] : previews) {
                     if (r.path != "/api/v1/streams/" + net::path_segment(producer) + "/preview") continue;
                     Reply reply = Reply::text(jpeg);
                     reply.content_type = "image/jpeg";
                     reply.delay = delay;
                     return reply;
                   }
                   Reply missing = Reply::status_only(404);
                   missing.delay = delay;
                   return missing;
                 });
  }

  // The soundboard as a server keeps it for the test: the list answers
  // `soundboard`; an upload, edit or delete answers as the server would and
  // pushes its "soundboard_created", "soundboard_updated" or
  // "soundboard_deleted" to every "/ws" client (the list itself stays as the
  // test set it); a play of a listed clip answers 200 and pushes
  // "soundboard_played" for `voice_channel`. Clip ids in paths are compared
  // encoded, as one segment. The bodies are in the server's request record.
  void serve_soundboard(FakeServer& server, const std::string& user_id) const {
    using Json = nlohmann::json;
    server.route("GET", "/api/v1/soundboard", Reply::json(json::to_string(soundboard)));
    auto clips = std::make_shared<const std::vector<models::SoundboardClip>>(soundboard);
    auto listed = [clips](const Request& r) -> std::optional<models::SoundboardClip> {
      const std::string id = r.path.substr(std::string("/api/v1/soundboard/").size());
      const std::string segment = id.substr(0, id.find('/'));
      for (const auto& c : *clips)
        if (net::path_segment(c.id) == segment) return c;
      return std::nullopt;
    };
    auto push = [&server](const std::string& tag, Json payload) {
      payload["event"] = tag;
      server.broadcast("/ws", payload.dump());
    };
    auto uploads = std::make_shared<std::atomic<int>>(0);
    server.route("POST", "/api/v1/soundboard", [push, uploads, user_id](const Request& r) {
      auto parts = r.multipart();
      if (!parts) return Reply::text("the body must be a form", 400);
      models::SoundboardClip clip;
      clip.id = "uploaded-" + std::to_string(++*uploads);
      for (const auto& part : *parts) {
        if (part.name == "name") clip.name = part.body;
        if (part.name == "emoji") clip.emoji = part.body;
      }
      clip.file_path = "soundboard/" + clip.id;
      clip.uploaded_by = user_id;
      clip.created_at = "2024-01-01T00:00:00Z";
      const std::string text = json::to_string(clip);
      push("soundboard_created", Json::parse(text));
      return Reply::json(text);
    });
    server.route("PATCH", "/api/v1/soundboard/*", [push, listed](const Request& r) {
      auto clip = listed(r);
      if (!clip) return Reply::status_only(404);
      const auto body = Json::parse(r.body, nullptr, false);
      if (!body.is_object()) return Reply::text("the body must be a JSON object", 400);
      clip->name = body.value("name", clip->name);
      clip->emoji = body.value("emoji", clip->emoji);
      const std::string text = json::to_string(*clip);
      push("soundboard_updated", Json::parse(text));
      return Reply::json(text);
    });
    server.route("DELETE", "/api/v1/soundboard/*", [push, listed](const Request& r) {
      auto clip = listed(r);
      if (!clip) return Reply::status_only(404);
      push("soundboard_deleted", {{"id", clip->id}});
      return Reply::status_only(204);
    });
    server.route("POST", "/api/v1/soundboard/*/play",
                 [push, listed, user_id, channel = voice_channel](const Request& r) {
                   auto clip = listed(r);
                   if (!clip) return Reply::status_only(404);
                   if (!channel.empty())
                     push("soundboard_played", {{"clip", Json::parse(json::to_string(*clip))},
                                                {"channel_id", channel},
                                                {"played_by", "Me"},
                                                {"played_by_id", user_id},
                                                {"duration_ms", 1000}});
                   return Reply::status_only(200);
                 });
  }
};

inline models::SoundboardClip server_clip(std::string id, std::string name,
                                          std::string emoji = "\U0001F4EF") {
  models::SoundboardClip c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.emoji = std::move(emoji);
  c.file_path = "soundboard/" + c.id + ".ogg";
  c.uploaded_by = "u0";
  c.created_at = "2024-01-01T00:00:00Z";
  return c;
}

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
