// Load for the benchmarks that measure the program at size: a storm of role
// pushes, a message of megabytes, one of many emoji with combining marks,
// an avatar of 64 million pixels, presence churn, and the count of requests
// each route answered. Administrators reach them over
// HTTP too, so a person can try them against a program by hand.

#include "support/test_server/impl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "support/test_server/images.hpp"

namespace kestrune::testing::test_server {
namespace {

using Impl = TestServer::Impl;

constexpr std::uint32_t kBombSide = 8000;
constexpr std::size_t kMaxStorm = 1'000'000;
constexpr std::size_t kMaxBigMessage = 64u << 20;
constexpr std::size_t kMaxEmojiMessage = 4'000'000;
constexpr std::size_t kMaxChurn = 100'000;
// One push in this many of a storm renames a role the test account holds.
constexpr std::size_t kHeldEvery = 8;
// How often the churn sends what is due.
constexpr auto kChurnTick = std::chrono::milliseconds(20);

// The role's name without the mark an earlier storm gave it.
std::string unmarked(const std::string& name) {
  const std::size_t mark = name.rfind(" #");
  return mark == std::string::npos ? name : name.substr(0, mark);
}

// A whole number from the query, up to `max`; none when absent or not one.
std::optional<std::size_t> count_in(const Request& r, const char* name, std::size_t max) {
  const auto text = query_value(r, name);
  if (!text || text->empty() || text->size() > 9 ||
      text->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const std::size_t n = std::stoul(*text);
  return n <= max ? std::optional(n) : std::nullopt;
}

}  // namespace

void TestServer::Impl::role_storm(std::size_t count) {
  if (world.roles.empty()) return;
  const std::size_t roles = world.roles.size();
  // The roles the test account holds: their pushes are the ones that change
  // what the program may do, so they come all along the storm, not at its end.
  std::vector<std::size_t> held;
  if (const models::UserEntry* me = world.user(world.test_user_id))
    for (std::size_t r = 0; r < roles; ++r)
      if (std::ranges::find(me->role_ids, world.roles[r].id) != me->role_ids.end()) held.push_back(r);
  // The others from the far end of the list towards its head, so the last
  // push is the first role, which a roles screen shows at the top.
  for (std::size_t i = 0; i < count; ++i) {
    const bool held_turn = !held.empty() && i + 1 < count && i % kHeldEvery == kHeldEvery - 1;
    models::Role& role =
        world.roles[held_turn ? held[(i / kHeldEvery) % held.size()] : (count - 1 - i) % roles];
    role.name = fmt::format("{} #{}", unmarked(role.name), i + 1);
    broadcast(models::RoleUpdated{role});
  }
}

models::Message TestServer::Impl::push_big_message(std::size_t bytes) {
  constexpr std::string_view kLine = "the build is broken again and the review needs another pass, ";
  const models::UserEntry& author = push_author();
  models::Message m;
  m.id = dice.uuid();
  m.channel_id = push_channel_id();
  m.author_id = author.id;
  m.author_name = author.username;
  m.created_at = now_text();
  m.content.reserve(bytes + kLine.size());
  for (std::size_t n = 1; m.content.size() < bytes; ++n) m.content.append(kLine).append(n % 16 ? "" : "\n");
  m.content.resize(bytes);
  post(m);
  return m;
}

models::Message TestServer::Impl::push_emoji_message(std::size_t count) {
  // Emoji of one and of several code points, each with an acute, a
  // diaeresis and a low line over or under it.
  constexpr std::array<std::string_view, 6> kEmoji = {
      "\U0001F600",   "\U0001F44D\U0001F3FD",       "\U0001F389",
      "\u2764\uFE0F", "\U0001F468\u200D\U0001F373", "\U0001F680"};
  constexpr std::string_view kMarks = "\u0301\u0308\u0332";
  const models::UserEntry& author = push_author();
  models::Message m;
  m.id = dice.uuid();
  m.channel_id = push_channel_id();
  m.author_id = author.id;
  m.author_name = author.username;
  m.created_at = now_text();
  m.content = "emoji storm: ";
  for (std::size_t i = 0; i < count; ++i) m.content.append(kEmoji[i % kEmoji.size()]).append(kMarks);
  post(m);
  return m;
}

models::CustomEmoji TestServer::Impl::push_new_emoji() {
  models::CustomEmoji emoji{dice.uuid(), fmt::format("added_{}", world.emojis.size() + 1), false,
                            world.test_user_id, now_text()};
  world.emojis.push_back(emoji);
  broadcast(models::EmojiCreated{emoji});
  return emoji;
}

void TestServer::Impl::set_presence_churn(std::size_t per_second) {
  churn_rate = per_second;
  ++churn_generation;
  if (per_second > 0) schedule_churn(churn_generation, std::chrono::steady_clock::now(), 0);
}

void TestServer::Impl::schedule_churn(std::uint64_t generation, std::chrono::steady_clock::time_point since,
                                      std::uint64_t sent) {
  scheduler.after(kChurnTick, [this, generation, since, sent]() mutable {
    std::lock_guard lock(mutex);
    if (generation != churn_generation || stopping) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    const auto due = static_cast<std::uint64_t>(seconds * static_cast<double>(churn_rate));
    for (; sent < due; ++sent) churn_one();
    schedule_churn(generation, since, sent);
  });
}

void TestServer::Impl::churn_one() {
  // The extra members when there are any (they come after the seeded ones and before the banned).
  const std::size_t end = world.users.size() - options.seed.extra_banned;
  const std::size_t first = options.seed.extra_members > 0 ? end - options.seed.extra_members : 1;
  if (end <= first) return;
  models::UserEntry& who = world.users[first + dice.below(end - first)];
  if (who.id == world.test_user_id || who.banned || hidden(who) || has_socket(who.id)) return;
  if (who.online && dice.chance(1, 4)) {
    change_status(who, who.status == "away" ? "online" : "away");
  } else if (who.online) {
    who.online = false;
    broadcast(models::UserOffline{who.id, who.voice_channel_id.has_value()});
  } else {
    who.online = true;
    broadcast(models::UserOnline{who.id, who.username, who.role, who.mobile});
  }
}

const std::string& TestServer::Impl::avatar_bomb() {
  auto found = pictures.find("avatar-bomb");
  if (found == pictures.end()) found = pictures.emplace("avatar-bomb", blank_png(kBombSide, kBombSide)).first;
  return found->second;
}

void TestServer::Impl::schedule_avatar_announce() {
  scheduler.after(options.avatar_bomb_interval, [this] {
    {
      std::lock_guard lock(mutex);
      broadcast(models::UserAvatarUpdated{{world.test_user_id}});
    }
    schedule_avatar_announce();
  });
}

void add_load_routes(Impl& impl) {
  impl.permitted_route(kAdminOnly, "GET", "/test/requests",
                       [](Impl& i, const Request&, const models::UserEntry&) {
                         return Reply::json(nlohmann::json(i.request_counts).dump());
                       });
  impl.permitted_route(kAdminOnly, "POST", "/test/role-storm",
                       [](Impl& i, const Request& r, const models::UserEntry&) {
                         const auto count = count_in(r, "count", kMaxStorm);
                         if (!count)
                           return Reply::text(fmt::format("count wants a number up to {}", kMaxStorm), 400);
                         i.role_storm(*count);
                         return Reply::json(fmt::format(R"({{"pushed":{}}})", *count));
                       });
  impl.permitted_route(
      kAdminOnly, "POST", "/test/emoji-bomb", [](Impl& i, const Request& r, const models::UserEntry&) {
        const auto count = count_in(r, "count", kMaxEmojiMessage);
        if (!count || *count == 0)
          return Reply::text(fmt::format("count wants a number from 1 to {}", kMaxEmojiMessage), 400);
        const models::Message m = i.push_emoji_message(*count);
        return Reply::json(fmt::format(R"({{"id":"{}","bytes":{}}})", m.id, m.content.size()));
      });
  impl.permitted_route(kAdminOnly, "POST", "/test/presence-churn",
                       [](Impl& i, const Request& r, const models::UserEntry&) {
                         const auto rate = count_in(r, "rate", kMaxChurn);
                         if (!rate)
                           return Reply::text(fmt::format("rate wants a number up to {}", kMaxChurn), 400);
                         i.set_presence_churn(*rate);
                         return Reply::json(fmt::format(R"({{"rate":{}}})", *rate));
                       });
  impl.permitted_route(
      kAdminOnly, "POST", "/test/message-bomb", [](Impl& i, const Request& r, const models::UserEntry&) {
        const auto bytes = count_in(r, "bytes", kMaxBigMessage);
        if (!bytes || *bytes == 0)
          return Reply::text(fmt::format("bytes wants a number from 1 to {}", kMaxBigMessage), 400);
        const models::Message m = i.push_big_message(*bytes);
        return Reply::json(fmt::format(R"({{"id":"{}","bytes":{}}})", m.id, m.content.size()));
      });
}

}  // namespace kestrune::testing::test_server
