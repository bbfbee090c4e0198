// The server's data as a client loads it when it opens or catches up with
// the server, and the pictures and files it shows: avatars, the server icon,
// custom emoji, stickers and attachments.

#include "support/test_server/impl.hpp"

#include <algorithm>

#include "models/stream.hpp"
#include "support/test_server/images.hpp"

namespace kestrune::testing::test_server {
namespace {

using Impl = TestServer::Impl;

// A drawn picture, made once per path.
Reply picture(Impl& impl, const std::string& path, const Picture& how) {
  // The cache key is the request path, so `how` only matters on the first request for a path. A
  // path must therefore be asked for with the same parameters each time, or the first drawing
  // wins.
  auto found = impl.pictures.find(path);
  if (found == impl.pictures.end()) found = impl.pictures.emplace(path, png(how)).first;
  return bytes_reply("image/png", found->second);
}

// Read marks are positions in a history, so a member's own messages and deleted ones are filtered
// here rather than by the mark.
bool unread_by(const Impl& impl, const models::Message& m, const std::string& user_id) {
  return m.author_id != user_id && !impl.deleted.contains(m.id);
}

// The closing bracket is part of the search text, so for the id "u1" the message "hi <@u1>"
// matches and "hi <@u12>" does not.
bool mentions(const models::Message& m, const std::string& user_id) {
  return m.mentions_everyone || m.content.find("<@" + user_id + ">") != std::string::npos;
}

// What an administrator uploaded in place of a seeded picture, if anything.
std::optional<Reply> uploaded(const Impl& impl, const std::string& path) {
  // Uploads are keyed by request path, like the drawn pictures. An empty result tells the caller
  // to go on to the seeded one.
  auto found = impl.uploads.find(path);
  if (found == impl.uploads.end()) return std::nullopt;
  return bytes_reply(found->second.content_type, *found->second.bytes);
}

// These handlers are registered with `route`, so they get no member and answer without looking at
// who asks. In a path such as /api/v1/users/ID/avatar the parts count from zero, which makes part
// 3 the id.
void add_media(Impl& impl) {
  impl.route("GET", "/api/v1/settings/avatar", [&impl](const Request& r) {
    if (auto icon = uploaded(impl, r.path)) return *icon;
    // The drawing depends on the server's seed alone, so a restart with the same seed shows the
    // same icon.
    return picture(impl, r.path, {128, 128, impl.options.seed.seed * 7919, Motif::Rings});
  });
  impl.route("GET", "/api/v1/users/*/avatar", [&impl](const Request& r) {
    const std::string id = segments(r)[3];
    // The order of the checks decides which picture wins: the bomb option replaces even an avatar
    // the test user uploaded, and an upload is served before `has_avatar` is looked at.
    if (impl.options.avatar_bomb && id == impl.world.test_user_id)
      return bytes_reply("image/png", impl.avatar_bomb());
    if (auto uploaded = impl.avatars.find(id); uploaded != impl.avatars.end())
      return bytes_reply(uploaded->second.content_type, *uploaded->second.bytes);
    const models::UserEntry* user = impl.world.user(id);
    if (!user || !user->has_avatar) return Reply::status_only(404);
    return picture(impl, r.path, {96, 96, hash_text(id), Motif::Rings});
  });
  impl.route("GET", "/api/v1/emojis/*/image", [&impl](const Request& r) {
    if (auto own = uploaded(impl, r.path)) return *own;
    const std::string id = segments(r)[3];
    const auto& emojis = impl.world.emojis;
    // Without this check any id would get a drawn face and leave an entry in the picture cache.
    if (std::none_of(emojis.begin(), emojis.end(), [&](const auto& e) { return e.id == id; }))
      return Reply::status_only(404);
    return picture(impl, r.path, {64, 64, hash_text(id), Motif::Face});
  });
  impl.route("GET", "/api/v1/stickers/*/image", [&impl](const Request& r) {
    if (auto own = uploaded(impl, r.path)) return *own;
    const std::string id = segments(r)[3];
    // `seeded_sticker` draws for whatever id it is given, so the id is first looked for in the
    // packs here.
    for (const auto& pack : impl.world.sticker_packs) {
      for (const auto& sticker : pack.stickers)
        if (sticker.id == id) return bytes_reply("image/png", seeded_sticker(impl, id));
    }
    return Reply::status_only(404);
  });
  impl.route("GET", "/api/v1/attachments/*", [&impl](const Request& r) {
    auto found = impl.world.files.find(segments(r)[3]);
    if (found == impl.world.files.end()) return Reply::status_only(404);
    return bytes_reply(found->second.content_type, *found->second.bytes);
  });
}

}  // namespace

// Builds the same path a client requests, so the image route and other callers share one cache
// entry. The result refers to that entry and is not a copy.
const std::string& seeded_sticker(Impl& impl, const std::string& id) {
  const std::string path = "/api/v1/stickers/" + id + "/image";
  auto found = impl.pictures.find(path);
  if (found == impl.pictures.end())
    found = impl.pictures.emplace(path, png({160, 160, hash_text(id), Motif::Face})).first;
  return found->second;
}

// The handlers keep a reference to `impl`, which must outlive the routes. They read the world when
// a request comes, so later changes to it show up in the next answer.
void add_data_routes(Impl& impl) {
  // Asked before anyone signs in, so it takes no token, as a real server.
  impl.route("GET", "/api/v1/settings", [&impl](const Request&) { return json_reply(impl.world.info); });
  add_media(impl);

  impl.member_route("GET", "/api/v1/channels", [&impl](const Request&, const models::UserEntry& me) {
    // Channels are filtered by what the caller may see, while the categories and roles below go
    // out whole to every member.
    std::vector<models::Channel> visible;
    for (const auto& channel : impl.world.channels)
      if (impl.can_see(me, channel)) visible.push_back(channel);
    return json_reply(visible);
  });
  impl.member_route("GET", "/api/v1/categories", [&impl](const Request&, const models::UserEntry&) {
    return json_reply(impl.world.categories);
  });
  impl.member_route("GET", "/api/v1/roles", [&impl](const Request&, const models::UserEntry&) {
    return json_reply(impl.world.roles);
  });
  impl.member_route("GET", "/api/v1/users", [&impl](const Request&, const models::UserEntry& me) {
    std::vector<models::UserEntry> users;
    users.reserve(impl.world.users.size());
    // What an entry shows can depend on who asks, so each one goes through `seen_by` with the
    // caller's id instead of being sent as stored.
    for (const auto& user : impl.world.users) users.push_back(Impl::seen_by(user, me.id));
    return json_reply(users);
  });
  impl.member_route("GET", "/api/v1/users/*/permissions",
                    [&impl](const Request& r, const models::UserEntry&) {
                      // The answer is about the user named in the path, not about the caller.
                      const models::UserEntry* user = impl.world.user(segments(r)[3]);
                      if (!user) return Reply::status_only(404);
                      return json_reply(impl.world.permissions_of(*user));
                    });
  impl.member_route("GET", "/api/v1/emojis", [&impl](const Request&, const models::UserEntry&) {
    return json_reply(impl.world.emojis);
  });
  impl.member_route("GET", "/api/v1/stickers", [&impl](const Request&, const models::UserEntry&) {
    return json_reply(impl.world.sticker_packs);
  });
  impl.member_route("GET", "/api/v1/soundboard", [&impl](const Request&, const models::UserEntry&) {
    return json_reply(impl.world.clips);
  });
  // The screens shared by members who are in a voice channel, with a drawn
  // preview (the same picture for a stream on every run).
  impl.member_route("GET", "/api/v1/streams", [&impl](const Request&, const models::UserEntry&) {
    std::vector<models::LiveStream> live;
    for (const auto& stream : impl.world.streams)
      if (impl.streaming(stream)) live.push_back(stream);
    return json_reply(live);
  });
  impl.member_route("GET", "/api/v1/streams/*/preview", [&impl](const Request& r, const models::UserEntry&) {
    const std::string id = segments(r)[3];
    const auto stream = std::ranges::find(impl.world.streams, id, &models::LiveStream::producer_id);
    // The same `streaming` test as in the list keeps the two routes in step: once a stream stops,
    // its preview is a 404 even if the picture is still cached.
    if (stream == impl.world.streams.end() || !impl.streaming(*stream)) return Reply::status_only(404);
    auto found = impl.pictures.find(r.path);
    // This repeats the caching of `picture` because that helper encodes PNG and a preview is a
    // JPEG. Both share one map, and their paths differ.
    if (found == impl.pictures.end())
      found = impl.pictures.emplace(r.path, jpeg({320, 180, hash_text(id), Motif::Landscape})).first;
    return bytes_reply("image/jpeg", found->second);
  });
  impl.member_route("GET", "/api/v1/channels/*/access", [&impl](const Request& r, const models::UserEntry&) {
    const std::string id = segments(r)[3];
    if (!impl.world.channel(id)) return Reply::status_only(404);
    // A channel that exists but has no access entry gets a default `ChannelAccess`; only an
    // unknown channel is a 404.
    auto found = impl.world.access.find(id);
    return json_reply(found == impl.world.access.end() ? models::ChannelAccess{} : found->second);
  });

  impl.member_route("GET", "/api/v1/channels/unread", [&impl](const Request&, const models::UserEntry& me) {
    std::vector<std::string> unread;
    for (const auto& channel : impl.world.channels) {
      if (channel.kind != "text" || !impl.can_see(me, channel)) continue;
      // A channel with no messages yet gets an empty history from the subscript, so the loop below
      // does not run.
      const auto& history = impl.world.messages[channel.id];
      // The read mark is the index of the first message not yet read. With a mark of 3 and 5
      // messages, indexes 3 and 4 are looked at, and the first unread one ends the search so the
      // channel is listed once.
      for (std::size_t i = impl.read_mark(me.id, channel.id); i < history.size(); ++i) {
        if (unread_by(impl, history[i], me.id)) {
          unread.push_back(channel.id);
          break;
        }
      }
    }
    return json_reply(unread);
  });
  impl.member_route("GET", "/api/v1/channels/mentions", [&impl](const Request&, const models::UserEntry& me) {
    std::vector<api::MentionCount> counts;
    for (const auto& channel : impl.world.channels) {
      if (channel.kind != "text" || !impl.can_see(me, channel)) continue;
      const auto& history = impl.world.messages[channel.id];
      std::uint32_t count = 0;
      // Here the walk goes to the end, as every hit counts. If the three messages after the mark
      // are the caller's own to everyone, another's "<@ID>" naming the caller, and another's plain
      // text, the count is 1.
      for (std::size_t i = impl.read_mark(me.id, channel.id); i < history.size(); ++i)
        count += unread_by(impl, history[i], me.id) && mentions(history[i], me.id) ? 1 : 0;
      // Channels without a mention are left out rather than sent with a zero.
      if (count > 0) counts.push_back(api::MentionCount{channel.id, count});
    }
    return json_reply(counts);
  });
  impl.member_route("GET", "/api/v1/voice/activity", [&impl](const Request&, const models::UserEntry&) {
    // The steady clock keeps these times from jumping when the system time is changed. A channel
    // seeded with 60000 ms and asked about 2500 ms after the start reports 62500.
    const auto running = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - impl.started);
    std::vector<api::VoiceActivity> activity;
    for (const auto& [channel, elapsed] : impl.world.voice_elapsed_ms)
      activity.push_back(api::VoiceActivity{channel, elapsed + static_cast<std::uint64_t>(running.count())});
    return json_reply(activity);
  });
}

}  // namespace kestrune::testing::test_server
