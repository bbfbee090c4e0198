#pragma once
// An application state with two signed-in servers ("a" open, as "me"; "b" in
// the background, as "me-b"), frames pushed through the router as the socket
// loop hands them over, and the notification sounds that were asked for.

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "events/route.hpp"
#include "media/notify_sound.hpp"
#include "state/state_fixture.hpp"
#include "support/played_sounds.hpp"

namespace kestrune::testing {

using Json = nlohmann::json;

// A push-event frame: the payload with its tag.
inline std::string frame(const std::string& tag, Json payload = Json::object()) {
  payload["event"] = tag;
  return payload.dump();
}

inline Json message(const std::string& id, const std::string& channel, const std::string& author,
                    const std::string& content = "hi") {
  return {{"id", id},
          {"channel_id", channel},
          {"author_id", author},
          {"author_name", "name-" + author},
          {"content", content},
          {"created_at", "2024-01-01 10:00:00"}};
}

inline std::string token_of(const std::string& id) { return "<@" + id + ">"; }

class EventsTest : public StateTest {
 protected:
  void SetUp() override {
    base::log::install(base::log::Filter::parse("debug").value(),
                       std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
    sign_in_two_servers();
  }
  void TearDown() override { base::log::install(base::log::Filter::defaults(false)); }

  void push(const std::string& text, const std::string& address = "a") {
    events::route_text(text, address, s);
    settle();
  }
  void push(const std::string& tag, Json payload, const std::string& address) {
    push(frame(tag, std::move(payload)), address);
  }

  // How often the sound with this key was played since the last forget_sounds.
  int sounds(const std::string& sound) {
    const auto& events = models::notify_sound::SOUND_EVENTS;
    const auto info = std::ranges::find(events, sound, &models::notify_sound::SoundEventInfo::key);
    if (info == events.end()) {
      ADD_FAILURE() << "no sound " << sound;
      return -1;
    }
    return played_.count(info->event);
  }
  void forget_sounds() { played_.clear(); }
  [[nodiscard]] std::string logged() const { return log_.str(); }

  void join_voice_here(const std::string& address, const std::string& channel) {
    s->voice.voice_server.set(address);
    s->voice.voice_channel.set(channel);
  }
  void add_members(std::vector<models::OnlineUser> members) {
    s->members.online_users.set(std::move(members));
  }

 private:
  std::ostringstream log_;
  PlayedSounds played_{s};
};

}  // namespace kestrune::testing
