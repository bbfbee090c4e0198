#pragma once
// The voice session's conversation with the forwarding unit over "/ws":
// queuing requests, waiting for a reply of one kind while setting everything
// else aside in the session's backlog, and the parameter objects of the
// "produce", "consume" and "connect_transport" requests. JSON objects built
// here have their keys in ascending byte order (nlohmann's std::map).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "models/voice_signal.hpp"
#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "rtc/dtls.hpp"

namespace kestrune::voice {

using OutgoingQueue = rt::Sender<std::string>;
using SignalInbox = rt::Receiver<nlohmann::json>;
using StopSignal = rt::OneshotReceiver<>;
using Backlog = std::deque<nlohmann::json>;

// The transport the forwarding unit created, out of a "transport_created" reply.
struct TransportInfo {
  std::string id;
  nlohmann::json ice_parameters;
  nlohmann::json ice_candidates;
  nlohmann::json dtls_parameters;
};

// A JSON integer of at least 0 (not a float such as 111.0).
[[nodiscard]] inline bool is_non_negative_integer(const nlohmann::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// One turn of a signalling wait: the next inbox value, or why there is none.
enum class Woke : std::uint8_t { value, stopped, closed };
[[nodiscard]] rt::Task<std::pair<Woke, nlohmann::json>> next_signal(SignalInbox& inbox, StopSignal& stop);
// The value as a message of the forwarding unit; none for anything else. The
// value itself stays as it came, for the backlog.
[[nodiscard]] std::optional<models::VoiceMsg> read_voice_msg(const nlohmann::json& value);

// Compact JSON onto the queue; without a queue, on a closed one or when the
// value cannot be written, the request is lost silently.
void send_ws(const std::optional<OutgoingQueue>& queue, nlohmann::json value);

// The three waits. Each ends with the cancelled error "voice session
// cancelled" when the stop signal fires; values they do not take go to the
// back of the backlog. A server's error reply is a protocol error.
[[nodiscard]] rt::Task<Result<models::VoiceMsg>> next_voice_msg(SignalInbox& inbox, StopSignal& stop,
                                                                Backlog& backlog);
[[nodiscard]] rt::Task<Result<void>> await_transport_connected(SignalInbox& inbox, StopSignal& stop,
                                                               Backlog& backlog, std::string transport_id);
// The consumer's "rtp_parameters", or none after an "error" reply or a closed inbox.
[[nodiscard]] rt::Task<Result<std::optional<nlohmann::json>>> await_consumed(SignalInbox& inbox,
                                                                             StopSignal& stop,
                                                                             Backlog& backlog,
                                                                             std::string producer_id);

// "expected {}, server error: {}" for an "error" reply, else "expected {}, got {}".
[[nodiscard]] Error unexpected(std::string_view expected, const models::VoiceMsg& reply);
[[nodiscard]] Result<TransportInfo> extract_transport(models::VoiceMsg reply);

// The payload type of the first codec whose "mimeType" matches without case.
[[nodiscard]] std::optional<std::uint64_t> find_payload_type(const nlohmann::json& capabilities,
                                                             std::string_view mime_type);
[[nodiscard]] nlohmann::json produce_params(std::uint64_t payload_type, std::uint32_t ssrc);
[[nodiscard]] nlohmann::json consumer_capabilities(std::uint64_t payload_type);
void consume_request(const std::optional<OutgoingQueue>& queue, std::string_view session_id,
                     std::string_view transport_id, std::string_view producer_id,
                     const nlohmann::json& rtp_capabilities);
// {"fingerprints": [{"algorithm", "value": "AB:CD:..."}], "role": "client"}
[[nodiscard]] nlohmann::json fingerprint_json(const rtc::Fingerprint& local);

// Completes at the instant; without one it never completes.
[[nodiscard]] rt::Task<void> sleep_until_opt(std::optional<rt::Instant> at);

}  // namespace kestrune::voice
