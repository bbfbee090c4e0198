/*
 * Holds the explicit instantiations that the extern template lines in the header rely on, and
 * keeps json/debug_text.hpp out of that header by defining the diagnostic_text overloads here as
 * plain forwards to json::debug_text.
 */
#include "models/voice_signal.hpp"

#include "json/debug_text.hpp"

template kestrune::json::Result<kestrune::models::VoiceMsg> kestrune::json::from_str(std::string_view);
template kestrune::json::Result<kestrune::models::VoiceMsg> kestrune::json::from_value(const nlohmann::json&);
template kestrune::json::Result<kestrune::models::VoiceEvent> kestrune::json::from_value(
    const nlohmann::json&);

namespace kestrune::models {

std::string diagnostic_text(const VoiceMsg& reply) { return json::debug_text(reply); }
std::string diagnostic_text(const RemoteProducer& producer) { return json::debug_text(producer); }
std::string diagnostic_text(const NowPlaying& track) { return json::debug_text(track); }

}  // namespace kestrune::models
