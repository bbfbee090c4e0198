// Voice: the fakes' forwarding unit behind the event socket, the members'
// voice states pushed as they join, leave, mute and are disconnected by a
// moderator, and a seeded member in Lounge who speaks (a voiced tone in
// phrases with pauses between), so a caller hears someone and sees who is
// speaking; another member there shares a screen (listed with a preview, see
// data_routes.cpp), which ends when that member leaves the call.

#include "support/test_server/impl.hpp"

#include <cmath>
#include <numbers>

#include "media/opus.hpp"

namespace kestrune::testing::test_server {
namespace {

using Impl = TestServer::Impl;

// One phrase and the pause after it, in 20 ms frames.
constexpr std::size_t kPhraseFrames = 80;
constexpr std::size_t kPauseFrames = 70;

// A voiced sound: a fundamental gliding around 180 Hz with a few harmonics,
// its loudness rising and falling at a syllable's pace, then silence. Encoded
// once at start (a few milliseconds).
std::vector<std::string> spoken_phrase() {
  auto encoder = media::OpusEncoderHandle::create(/*dtx=*/false);
  if (!encoder) return {};
  std::vector<std::string> frames;
  std::vector<float> pcm(media::kFrame20);
  std::array<std::uint8_t, 1275> packet{};
  double phase = 0;
  for (std::size_t f = 0; f < kPhraseFrames + kPauseFrames; ++f) {
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      const double t = static_cast<double>(f * pcm.size() + i) / media::kRate;
      float sample = 0;
      if (f < kPhraseFrames) {
        const double pitch = 180 + 25 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * pitch / media::kRate;
        const double syllables = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4.0 * t);
        const double voice = std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase);
        // Faded in and out over 100 ms so the phrase starts and ends without a click.
        const double edge = std::min({1.0, t / 0.1, (kPhraseFrames * 0.02 - t) / 0.1});
        sample = static_cast<float>(0.18 * syllables * voice * std::max(0.0, edge));
      }
      pcm[i] = sample;
    }
    const int bytes = encoder->encode(pcm, packet);
    if (bytes <= 0) return {};
    frames.emplace_back(reinterpret_cast<const char*>(packet.data()), static_cast<std::size_t>(bytes));
  }
  return frames;
}

}  // namespace

void add_voice(Impl& impl) {
  impl.sfu = std::make_unique<FakeSfu>(*impl.server, FakeSfu::Options{.own_socket = false});
  // The first member of the first voice channel in use who is not muted speaks.
  for (const auto& channel : impl.world.channels) {
    if (channel.kind != "voice") continue;
    for (const auto& user : impl.world.users) {
      if (user.voice_channel_id != channel.id || user.muted || user.deafened) continue;
      impl.speaker_id = user.id;
      impl.sfu->add_speaker(user.id, channel.id, spoken_phrase());
      return;
    }
  }
}

bool TestServer::Impl::voice_request(ConnectionId id, models::UserEntry& who, const nlohmann::json& message) {
  const std::string action = text_of(message, "action").value_or("");
  if (action == "set_voice_state") {
    const auto flag = [&](const char* key) {
      auto found = message.find(key);
      return found != message.end() && found->is_boolean() && found->get<bool>();
    };
    who.muted = flag("muted");
    who.deafened = flag("deafened");
    if (who.voice_channel_id) broadcast(models::VoiceStateUpdated{who.id, who.muted, who.deafened});
    return true;
  }
  if (action == "join_voice" && voice_joins_held) return true;
  if (action == "join_voice") {
    const auto channel_id = text_of(message, "channel_id");
    const models::Channel* channel = channel_id ? world.channel(*channel_id) : nullptr;
    if (!channel || channel->kind != "voice" || !can_see(who, *channel)) {
      nlohmann::json refusal = {{"action", "error"}, {"message", "There is no such voice channel."}};
      if (message.contains("session_id")) refusal["session_id"] = message["session_id"];
      server->send_text(id, refusal.dump());
      return true;
    }
    if (who.voice_channel_id && who.voice_channel_id != channel->id) leave_voice(who);
    const bool again = who.voice_channel_id == channel->id;
    who.voice_channel_id = channel->id;
    voice_sockets.insert(id);
    broadcast(models::UserJoinedVoice{who.id, channel->id, again});
    if (!again) broadcast(models::VoiceStateUpdated{who.id, who.muted, who.deafened});
  } else if (action == "leave_voice") {
    voice_sockets.erase(id);
    leave_voice(who);
  } else if (action == "move_voice") {
    move_voice(who, text_of(message, "user_id").value_or(""), text_of(message, "channel_id").value_or(""));
    return true;
  } else if (action == "kick_voice") {
    kick_voice(who, text_of(message, "user_id").value_or(""));
    return true;
  }
  return sfu->handle_text(id, who.id, message);
}

void TestServer::Impl::move_voice(const models::UserEntry& mover, const std::string& user_id,
                                  const std::string& channel_id) {
  models::UserEntry* target = member(user_id);
  const models::Channel* channel = world.channel(channel_id);
  if (!may(mover, "move_members") || !target || !target->voice_channel_id || !channel ||
      channel->kind != "voice" || target->voice_channel_id == channel_id)
    return;
  if (has_socket(target->id)) {
    // Their program rejoins where it is sent.
    send_to(target->id, models::VoiceMoved{channel->id, channel->name});
    return;
  }
  // A seeded member without a program just moves.
  target->voice_channel_id = channel->id;
  broadcast(models::UserJoinedVoice{target->id, channel->id, false});
}

void TestServer::Impl::kick_voice(const models::UserEntry& kicker, const std::string& user_id) {
  models::UserEntry* target = member(user_id);
  if (!may(kicker, "move_members") || !target || !target->voice_channel_id) return;
  leave_voice(*target);
}

bool TestServer::Impl::streaming(const models::LiveStream& stream) const {
  const models::UserEntry* sharer = world.user(stream.peer_id);
  return sharer && sharer->voice_channel_id.has_value();
}

void TestServer::Impl::leave_voice(models::UserEntry& who) {
  if (!who.voice_channel_id) return;
  const std::string channel_id = *who.voice_channel_id;
  // A seeded share ends with its sharer's call.
  for (const auto& stream : world.streams)
    if (stream.peer_id == who.id) broadcast(models::ProducerClosed{stream.producer_id, who.id, channel_id});
  who.voice_channel_id.reset();
  broadcast(models::UserLeftVoice{who.id, channel_id});
}

}  // namespace kestrune::testing::test_server
