// The chat pane with 50 messages open on a server of 1,000, 10,000 and
// 100,000 members, where the authors have avatars and coloured roles: its
// first render, one member coming online, and many member changes in a row
// (a presence burst). Counters: components rendered and page edits in the
// step measured.
//
// Measured on the shared build machine (Release, ms per step; renders):
//                               before             after
//   first render  1,000         5.0  (49)          5.5  (49)
//                 100,000     388    (49)        111    (49)
//   one online    1,000         2.8  (42)          0.12 (0)
//                 100,000     173    (42)          5.5  (1, not a row)
//   burst of 100  1,000       156    (4,101)       6.4  (1)
//                 100,000  18,144    (4,101)     441    (1)
// Before, every member change rendered the pane and every row on the page,
// and each row walked the member list for its avatar.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/chat/chat_pane.hpp"
#include "rt/runtime.hpp"
#include "server_seed.hpp"
#include "state/app_state.hpp"
#include "support/own_engines.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"

namespace chat = kestrune::components::chat;
namespace models = kestrune::models;
namespace ui = kestrune::ui;

namespace {

constexpr int kRoles = 10;
constexpr int kMessages = 50;
constexpr int kAuthors = 12;
constexpr int kBurst = 100;

void seed(const kestrune::state::AppState& s, int count) {
  kestrune::bench::seed_active_server(s, models::AuthResponse{"tok", "u0", "member-0", "member"},
                                      {"send_messages"});
  s->server.server_data_loaded.set(true);
  s->members.roles.set(kestrune::bench::numbered_roles(kRoles, "Role"));
  auto users = kestrune::bench::numbered_members(count, [](int i) -> std::vector<std::string> {
    return {fmt::format("r{}", i % (kRoles + 2)), fmt::format("r{}", (i + 3) % kRoles)};
  });
  for (auto& u : users) {
    u.has_avatar = true;
    u.status = "online";
  }
  s->members.online_users.set(std::move(users));
  models::Channel general;
  general.id = "c1";
  general.name = "general";
  general.kind = "text";
  s->chat.channels.set({general});
  s->chat.active_channel.set("c1");
  s->chat.pending_read_channel.set("c1");
  std::vector<models::Message> messages;
  for (int i = 0; i < kMessages; ++i) {
    models::Message m;
    m.id = fmt::format("x{}", i);
    m.channel_id = "c1";
    // Authors from across the list, so a walk of it meets them late.
    const int author = (i % kAuthors) * (count / kAuthors);
    m.author_id = fmt::format("u{}", author);
    m.author_name = fmt::format("member-{}", author);
    m.content = "hello there";
    m.created_at = fmt::format("2024-03-05 14:{:02}:00", i);
    messages.push_back(std::move(m));
  }
  s->chat.messages.set(std::move(messages));
}

// range(0): members; range(1): 0 the first render, 1 a member (not an
// author) coming online, 2 a burst of presence changes, each settled.
void ChatPaneMembers(benchmark::State& state) {
  kestrune::testing::TempDir dir;
  kestrune::testing::ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  kestrune::rt::Runtime runtime(kestrune::rt::RuntimeOptions{1, 1});
  const int count = static_cast<int>(state.range(0));
  const auto step = state.range(1);
  for (auto _ : state) {
    state.PauseTiming();  // only the step is timed
    auto dom = std::make_unique<ui::HeadlessDom>();
    std::optional<kestrune::state::AppState> held;
    {
      ui::Scope::Enter root(dom->runtime().root_scope());
      held.emplace(kestrune::state::AppState::create(false));
    }
    const auto& s = *held;
    const auto attached_engines = kestrune::testing::own_engines(s);
    seed(s, count);
    const auto pane = [&] { return ui::component(chat::ChatPane, s); };
    if (step != 0) dom->mount(pane());
    dom->reset_edit_count();
    const auto renders = dom->renderer().stats().renders;
    state.ResumeTiming();
    if (step == 0) {
      dom->mount(pane());
    } else if (step == 1) {
      s->members.online_users.update([](std::vector<models::OnlineUser>& all) { all[1].online = true; });
      dom->settle();
    } else {
      for (int i = 0; i < kBurst; ++i) {
        s->members.online_users.update([i](std::vector<models::OnlineUser>& all) {
          auto& u = all[static_cast<std::size_t>(i * 7 + 1) % all.size()];
          u.status = u.status == "online" ? "away" : "online";
        });
        dom->settle();
      }
    }
    state.PauseTiming();
    state.counters["renders"] = static_cast<double>(dom->renderer().stats().renders - renders);
    state.counters["edits"] = static_cast<double>(dom->edit_count());
    state.counters["rows"] = static_cast<double>(dom->find_all(ui::by_class("message")).size());
    held.reset();
    dom.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(ChatPaneMembers)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
