/*
 * Defines the replies and events as variants of small structs, each paired with a describe()
 * overload that ties its JSON keys to its members. json::from_str and json::from_value reach those
 * overloads through argument-dependent lookup on json::Type, pick the alternative by the tag and
 * then fill it from the field list. The alternatives sit in two nested namespaces, so names such
 * as NewProducer and PeerLeft do not clash with the structs of the same name in
 * models/ws_event.hpp.
 */
#pragma once
// What the server's forwarding unit answers on "/ws" (`VoiceMsg`, tag
// "action") and the two voice events a signalling session reads (`VoiceEvent`,
// tag "event"). Both are read from objects only; the JSON values inside the
// replies stay unparsed for the transports to look into.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/read.hpp"
#include "json/record.hpp"
#include "models/stream.hpp"

namespace kestrune::models {

namespace voice_msg {

struct RtpCapabilities {
  nlohmann::json capabilities;
};
// The elements are read through the description of RemoteProducer; an empty list is a valid value.
struct JoinedVoice {
  std::vector<RemoteProducer> producers;
};
struct TransportCreated {
  std::string id;
  nlohmann::json ice_parameters;
  nlohmann::json ice_candidates;
  nlohmann::json dtls_parameters;
};
// The key here is "transport_id", while the reply that announces a transport calls it "id".
struct TransportConnected {
  std::string transport_id;
};
struct Produced {
  std::string id;
};
// Carries two identifiers: "id" is the reply's own, "producer_id" names the producer it belongs
// to. Mixing them up compiles, since both are strings.
struct Consumed {
  std::string id;
  std::string producer_id;
  nlohmann::json rtp_parameters;
};
// An error reply is an ordinary alternative: reading it succeeds, so a caller has to check for it
// separately from a failed json::Result.
struct Error {
  std::string message;
};

}  // namespace voice_msg

using VoiceMsg =
    std::variant<voice_msg::RtpCapabilities, voice_msg::JoinedVoice, voice_msg::TransportCreated,
                 voice_msg::TransportConnected, voice_msg::Produced, voice_msg::Consumed, voice_msg::Error>;

namespace voice_event {

// A narrower view of "new_producer" than models::NewProducer, which also has title, source_name
// and audio_only.
struct NewProducer {
  std::string producer_id;
  std::string peer_id;
  std::string channel_id;
  std::string kind;
  std::optional<std::string> source;
};
struct PeerLeft {
  std::string peer_id;
  std::string channel_id;
};

}  // namespace voice_event

using VoiceEvent = std::variant<voice_event::NewProducer, voice_event::PeerLeft>;

// `Produced { id: "p1" }`: the reply as error messages show it.
[[nodiscard]] std::string diagnostic_text(const VoiceMsg& reply);
// The type comes from another header, but its text is produced by the same json::debug_text as for
// replies.
[[nodiscard]] std::string diagnostic_text(const RemoteProducer& producer);
[[nodiscard]] std::string diagnostic_text(const NowPlaying& track);

// ---- JSON declarations ----

namespace voice_msg {
// The return type is deduced, so the body has to stay in the header, visible before a reader uses
// it.
constexpr auto describe(json::Type<RtpCapabilities>) {
  return json::variant_payload<RtpCapabilities>(
      "VoiceMsg::RtpCapabilities", json::required("capabilities", &RtpCapabilities::capabilities));
}
constexpr auto describe(json::Type<JoinedVoice>) {
  return json::variant_payload<JoinedVoice>("VoiceMsg::JoinedVoice",
                                            json::required("producers", &JoinedVoice::producers));
}
constexpr auto describe(json::Type<TransportCreated>) {
  using T = TransportCreated;
  // The id is a string, while the three parameter blocks are nlohmann::json members and keep
  // whatever structure the server sent.
  return json::variant_payload<T>("VoiceMsg::TransportCreated", json::required("id", &T::id),
                                  json::required("ice_parameters", &T::ice_parameters),
                                  json::required("ice_candidates", &T::ice_candidates),
                                  json::required("dtls_parameters", &T::dtls_parameters));
}
constexpr auto describe(json::Type<TransportConnected>) {
  return json::variant_payload<TransportConnected>(
      "VoiceMsg::TransportConnected", json::required("transport_id", &TransportConnected::transport_id));
}
constexpr auto describe(json::Type<Produced>) {
  return json::variant_payload<Produced>("VoiceMsg::Produced", json::required("id", &Produced::id));
}
constexpr auto describe(json::Type<Consumed>) {
  return json::variant_payload<Consumed>("VoiceMsg::Consumed", json::required("id", &Consumed::id),
                                         json::required("producer_id", &Consumed::producer_id),
                                         json::required("rtp_parameters", &Consumed::rtp_parameters));
}
constexpr auto describe(json::Type<Error>) {
  return json::variant_payload<Error>("VoiceMsg::Error", json::required("message", &Error::message));
}
// Found by argument-dependent lookup through the alternatives' namespace.
constexpr auto describe(json::Type<VoiceMsg>) {
  // Tags and alternatives pair up by position: "produced" is fifth here and Produced is fifth in
  // VoiceMsg. A new reply needs its entry at the same place in both lists.
  return json::tagged_union<VoiceMsg>("VoiceMsg", "action",
                                      {"rtp_capabilities", "joined_voice", "transport_created",
                                       "transport_connected", "produced", "consumed", "error"},
                                      /*array_form=*/false);
}
}  // namespace voice_msg

namespace voice_event {
constexpr auto describe(json::Type<NewProducer>) {
  using N = NewProducer;
  // Only "source" may be none; the other four keys are required.
  return json::variant_payload<N>("VoiceEvent::NewProducer", json::required("producer_id", &N::producer_id),
                                  json::required("peer_id", &N::peer_id),
                                  json::required("channel_id", &N::channel_id),
                                  json::required("kind", &N::kind), json::optional("source", &N::source));
}
constexpr auto describe(json::Type<PeerLeft>) {
  return json::variant_payload<PeerLeft>("VoiceEvent::PeerLeft",
                                         json::required("peer_id", &PeerLeft::peer_id),
                                         json::required("channel_id", &PeerLeft::channel_id));
}
// Has to stay in voice_event: the lookup searches the namespace of the alternatives, not the
// enclosing models namespace where the alias is declared.
constexpr auto describe(json::Type<VoiceEvent>) {
  return json::tagged_union<VoiceEvent>("VoiceEvent", "event", {"new_producer", "peer_left"},
                                        /*array_form=*/false);
}
}  // namespace voice_event

}  // namespace kestrune::models

// Keeps including files from instantiating the reader themselves; the matching definitions are in
// voice_signal.cpp, and a declaration without its definition there ends in a link error.
extern template kestrune::json::Result<kestrune::models::VoiceMsg> kestrune::json::from_str(std::string_view);
extern template kestrune::json::Result<kestrune::models::VoiceMsg> kestrune::json::from_value(
    const nlohmann::json&);
// Events are instantiated from a parsed JSON value alone, whereas replies also have the text form.
extern template kestrune::json::Result<kestrune::models::VoiceEvent> kestrune::json::from_value(
    const nlohmann::json&);
