// Load for the benchmarks that measure the program at size: a storm of role
// pushes, a message of megabytes, an avatar of 64 million pixels, and the
// count of requests each route answered. Administrators reach them over
// HTTP too, so a person can try them against a program by hand.

#include "support/test_server/impl.hpp"

#include <fmt/format.h>

#include "support/test_server/images.hpp"

namespace kestrune::testing::test_server {
namespace {

using Impl = TestServer::Impl;

constexpr std::uint32_t kBombSide = 8000;
constexpr std::size_t kMaxStorm = 1'000'000;
constexpr std::size_t kMaxBigMessage = 64u << 20;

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
  // From the far end of the list towards its head, so the last push is the
  // first role, which a roles screen shows at the top.
  for (std::size_t i = 0; i < count; ++i) {
    models::Role& role = world.roles[(count - 1 - i) % roles];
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
      kAdminOnly, "POST", "/test/message-bomb", [](Impl& i, const Request& r, const models::UserEntry&) {
        const auto bytes = count_in(r, "bytes", kMaxBigMessage);
        if (!bytes || *bytes == 0)
          return Reply::text(fmt::format("bytes wants a number from 1 to {}", kMaxBigMessage), 400);
        const models::Message m = i.push_big_message(*bytes);
        return Reply::json(fmt::format(R"({{"id":"{}","bytes":{}}})", m.id, m.content.size()));
      });
}

}  // namespace kestrune::testing::test_server
