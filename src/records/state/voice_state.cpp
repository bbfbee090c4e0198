// The call's record for resuming it and a member's playback preference.

#include "state/voice_state.hpp"
#include "state/internal.hpp"

namespace kestrune::state {

void VoiceState::release_voice_server() {
  // Nothing is set when no server is joined.
  if (voice_server.peek()) voice_server.set(std::nullopt);
}

std::optional<voice_resume::VoiceResume> VoiceState::voice_resume_record() const {
  // Server and channel are both needed, so a call known only by half gives none. `at` is stamped
  // here, which starts the record's 600 seconds afresh.
  const auto& server = voice_server.peek();
  const auto& channel = voice_channel.peek();
  if (!server || !channel) return std::nullopt;
  return voice_resume::VoiceResume{
      .address = *server,
      .channel_id = *channel,
      .channel_name = voice_channel_name.peek(),
      .server_name = voice_server_name.peek(),
      .muted = self_muted.peek(),
      .deafened = self_deafened.peek(),
      .at = detail::unix_now_secs(),
      .deliberate = false,
  };
}

void VoiceState::save_voice_resume() const {
  // Outside a call nothing is written, and a record saved earlier stays in its file. The
  // voice_resume field is not touched.
  if (auto record = voice_resume_record()) voice_resume::save(*record);
}

void VoiceState::drop_voice_resume() const {
  voice_resume.set(std::nullopt);
  voice_resume::clear();
}

models::UserAudioPref VoiceState::user_audio(std::string_view user_id) const {
  const auto& volumes = user_volumes.read();
  auto found = volumes.find(std::string(user_id));
  // A member without an entry gets the default preference, and no entry is made for them.
  return found == volumes.end() ? models::UserAudioPref{} : found->second;
}

}  // namespace kestrune::state
