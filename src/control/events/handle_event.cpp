#include "events/handle_event.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "events/chat_events.hpp"
#include "events/member_events.hpp"
#include "events/structure_events.hpp"
#include "events/voice_events.hpp"
#include "state/app_state.hpp"
#include "state/server_activity.hpp"

namespace kestrune::events {

namespace {

using state::server_activity::ServerActivity;

// Changes the server's activity record when it has one; a server without a
// record notifies nobody.
template <class F>
void change_activity(const state::AppState& s, const std::string& address, F&& change) {
  if (!s->server.server_activity.peek().contains(address)) return;
  auto records = s->server.server_activity.write();
  std::forward<F>(change)(records->at(address));
}

// Step 1: the activity record follows the events of every server.
struct ActivityUpkeep {
  const std::string& address;
  const state::AppState& s;
  AfterBurst& after;

  template <class F>
  void change(F&& f) const {
    change_activity(s, address, std::forward<F>(f));
  }

  void operator()(const models::PeerLeft& e) const {
    if (!e.replaced) change([&](ServerActivity& a) { a.left(e.peer_id, e.channel_id); });
  }
  void operator()(const models::UserOnline& e) const {
    change([&](ServerActivity& a) {
      a.statuses[e.user_id] = "online";
      auto [member, added] = a.members.try_emplace(e.user_id, e.username, false);
      if (!added) member->second.first = e.username;
    });
  }
  void operator()(const models::UserOffline& e) const {
    change([&](ServerActivity& a) {
      a.statuses.erase(e.user_id);
      if (!e.keep_voice) a.in_voice.erase(e.user_id);
    });
  }
  void operator()(const models::UserJoinedVoice& e) const {
    change([&](ServerActivity& a) { a.in_voice[e.user_id] = e.channel_id; });
  }
  void operator()(const models::UserLeftVoice& e) const {
    change([&](ServerActivity& a) { a.left(e.user_id, e.channel_id); });
  }
  void operator()(const models::UserPresenceUpdated& e) const {
    change([&](ServerActivity& a) {
      if (auto it = a.statuses.find(e.user_id); it != a.statuses.end()) it->second = e.status;
    });
  }
  void operator()(const models::ChannelCreated& e) const {
    if (e.kind == "voice") after.refresh_activity = true;
  }
  void operator()(const models::ChannelUpdated& e) const {
    change([&](ServerActivity& a) {
      if (e.kind == "voice")
        a.voice_channels[e.id] = {e.name, e.position};
      else
        a.channel_deleted(e.id);
    });
  }
  void operator()(const models::ChannelDeleted& e) const {
    change([&](ServerActivity& a) { a.channel_deleted(e.id); });
  }
  void operator()(const models::UserAvatarUpdated& e) const {
    change([&](ServerActivity& a) {
      if (auto it = a.members.find(e.user_id); it != a.members.end()) it->second.second = true;
    });
  }
  void operator()(const models::UsernameUpdated& e) const {
    change([&](ServerActivity& a) {
      if (auto it = a.members.find(e.user_id); it != a.members.end()) it->second.first = e.username;
    });
  }
  void operator()(const models::UserBanned& e) const { forget_member(e.user_id); }
  void operator()(const models::UserDeleted& e) const { forget_member(e.user_id); }
  void operator()(const auto&) const {}

  void forget_member(const std::string& user_id) const {
    change([&](ServerActivity& a) {
      a.in_voice.erase(user_id);
      a.statuses.erase(user_id);
    });
  }
};

// Step 2: what the screens show of a server whether or not it is open: its
// name (the DM list and header, notifications, the voice card), the members'
// pictures, and the user's own name and status text there.
struct EveryServerUpkeep {
  const std::string& address;
  const state::AppState& s;

  [[nodiscard]] bool is_own(const std::string& user_id) const {
    return own_user_id(s->server.auth_for(address)) == user_id;
  }

  void operator()(const models::ServerUpdated& e) const {
    if (s->voice.voice_server.peek() == address) s->voice.voice_server_name.set(e.name);
    const auto& labels = s->dm.server_labels.peek();
    if (auto it = labels.find(address); it != labels.end() && it->second == e.name) return;
    s->dm.server_labels.update([&](auto& all) { all.insert_or_assign(address, e.name); });
  }
  void operator()(const models::UserAvatarUpdated& e) const {
    ++(*s->members.user_avatar_versions.write())[e.user_id];
  }
  // The own new name follows into that server's saved sign-in (and so into
  // servers.json), which the user card shows once the server is open.
  void operator()(const models::UsernameUpdated& e) const {
    if (!is_own(e.user_id)) return;
    auto is_entry = [&](const models::ServerEntry& entry) {
      return entry.address == address && entry.auth && entry.auth->username != e.username;
    };
    if (std::ranges::none_of(s->server.servers.peek(), is_entry)) return;
    auto servers = s->server.servers.write();
    std::ranges::find_if(*servers, is_entry)->auth->username = e.username;
  }
  // The own status text as the server now holds it: set here or on another
  // of the user's devices, it is the one the user card and the status picker
  // show.
  void operator()(const models::UserStatusTextUpdated& e) const {
    if (is_own(e.user_id) && s->presence.status_text.peek() != e.text) s->presence.status_text.set(e.text);
  }
  void operator()(const auto&) const {}
};

// The events about the user's call or read marks, complete for every server.
template <class E>
constexpr bool kForEveryServer =
    std::is_same_v<E, models::VoiceMoved> || std::is_same_v<E, models::VoiceElsewhere> ||
    std::is_same_v<E, models::ChannelRead>;

}  // namespace

std::optional<std::string> own_user_id(const std::optional<models::AuthResponse>& auth) {
  if (!auth || auth->user_id.empty()) return std::nullopt;
  return auth->user_id;
}

bool is_own_user(const state::AppState& s, const std::string& user_id) {
  return own_user_id(s->server.current_auth()) == user_id;
}

bool is_voice_channel(const state::AppState& s, const std::string& channel_id) {
  const auto& vc = s->voice.voice_channel.peek();
  return vc && *vc == channel_id;
}

void handle_event(models::WsEvent event, const std::string& address, const state::AppState& state,
                  AfterBurst& after) {
  std::visit(ActivityUpkeep{address, state, after}, event);
  std::visit(EveryServerUpkeep{address, state}, event);

  const bool handled = std::visit(
      [&]<class E>(E& e) {
        if constexpr (kForEveryServer<E>) {
          on_any_server(e, address, state);
          return true;
        } else {
          return false;
        }
      },
      event);
  if (handled) return;

  const auto& open = state->server.active_server.peek();
  if (!open || *open != address) {
    handle_background_event(std::move(event), address, state);
    return;
  }

  const auto& voice_server = state->voice.voice_server.peek();
  const EventContext ctx{address, state, voice_server && *voice_server == address, after};
  std::visit(
      [&]<class E>(E& e) {
        if constexpr (!kForEveryServer<E>) on_open_server(std::move(e), ctx);
      },
      event);
}

}  // namespace kestrune::events
