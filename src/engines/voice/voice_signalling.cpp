/*
 * Carries the request and reply side of a voice call over a text queue and a JSON inbox. Requests
 * are queued without waiting, and a separate wait then reads the inbox until the matching reply
 * arrives. All waits pull through next_signal, so the stop signal can end any of them, and what a
 * wait does not take goes to the shared backlog in arrival order for the session to handle later.
 * The remaining functions pick values out of replies and build the JSON parameters that requests
 * carry.
 */
#include "voice/voice_signalling.hpp"

#include <fmt/format.h>

#include "json/read.hpp"
#include "rt/combinators.hpp"
#include "voice/log.hpp"

namespace kestrune::voice {

using rtc::Fingerprint;
using rtc::fingerprint_text;
namespace {

constexpr std::string_view kCancelled = "voice session cancelled";
constexpr std::string_view kClosed = "sig channel closed";

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The sizes are equal here, so one index serves both texts. The cast to unsigned char is needed
  // because std::tolower is undefined for negative values other than EOF, which a plain char above
  // 127 can be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Waits on the stop signal and the inbox together, so a silent server cannot keep a stopped
// session waiting. There is no time limit here; a caller that needs one has to add it around the
// wait.
rt::Task<std::pair<Woke, nlohmann::json>> next_signal(SignalInbox& inbox, StopSignal& stop) {
  auto first = co_await rt::select(stop.recv(), inbox.recv());
  if (first.index() == 0) co_return std::pair{Woke::stopped, nlohmann::json()};
  auto& value = std::get<1>(first);
  // An empty result from the inbox means it is closed and no further value will come, which
  // callers must treat as final instead of looping again.
  if (!value) co_return std::pair{Woke::closed, nlohmann::json()};
  co_return std::pair{Woke::value, std::move(*value)};
}

std::optional<models::VoiceMsg> read_voice_msg(const nlohmann::json& value) {
  auto reply = json::from_value<models::VoiceMsg>(value);
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

void send_ws(const std::optional<OutgoingQueue>& queue, nlohmann::json value) {
  if (!queue) return;
  std::string text;
  // dump throws on text that is not valid UTF-8. Catching it here drops that one request and keeps
  // the exception out of the caller.
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception&) {
    return;
  }
  queue->send(std::move(text));
}

// Takes the first message that parses, whatever its kind, so a server error is returned as a value
// too. The caller checks the kind, for instance through extract_transport, which turns a wrong one
// into an error.
rt::Task<Result<models::VoiceMsg>> next_voice_msg(SignalInbox& inbox, StopSignal& stop, Backlog& backlog) {
  for (;;) {
    auto [woke, value] = co_await next_signal(inbox, stop);
    if (woke == Woke::stopped) co_return fail(Error::cancelled(std::string(kCancelled)));
    if (woke == Woke::closed) co_return fail(std::string(kClosed));
    if (auto reply = read_voice_msg(value)) co_return std::move(*reply);
    // Parsing only read the value, so it can still be moved whole into the backlog.
    backlog.push_back(std::move(value));
  }
}

// The id is taken by value so that the coroutine frame owns it across suspensions. The inbox, stop
// signal and backlog are references and must outlive the task.
rt::Task<Result<void>> await_transport_connected(SignalInbox& inbox, StopSignal& stop, Backlog& backlog,
                                                 std::string transport_id) {
  for (;;) {
    auto [woke, value] = co_await next_signal(inbox, stop);
    if (woke == Woke::stopped) co_return fail(Error::cancelled(std::string(kCancelled)));
    if (woke == Woke::closed) co_return fail(std::string(kClosed));
    if (auto reply = read_voice_msg(value)) {
      // The id has to match as well as the kind: while waiting for "t1", a connected message for
      // "t2" goes to the backlog and the wait goes on.
      if (auto* c = std::get_if<models::voice_msg::TransportConnected>(&*reply);
          c && c->transport_id == transport_id)
        co_return Result<void>();
    }
    backlog.push_back(std::move(value));
  }
}

rt::Task<Result<std::optional<nlohmann::json>>> await_consumed(SignalInbox& inbox, StopSignal& stop,
                                                               Backlog& backlog, std::string producer_id) {
  for (;;) {
    auto [woke, value] = co_await next_signal(inbox, stop);
    if (woke == Woke::stopped) co_return fail(Error::cancelled(std::string(kCancelled)));
    // Unlike the other waits, a closed inbox is a success without parameters here, so the only
    // failure this wait returns is cancellation.
    if (woke == Woke::closed) co_return std::optional<nlohmann::json>();
    if (auto reply = read_voice_msg(value)) {
      // A consumed reply for another producer is left for the backlog, so it is not lost when
      // several consumes are under way.
      if (auto* c = std::get_if<models::voice_msg::Consumed>(&*reply); c && c->producer_id == producer_id)
        co_return std::optional<nlohmann::json>(std::move(c->rtp_parameters));
      if (auto* e = std::get_if<models::voice_msg::Error>(&*reply)) {
        logger.warn("voice: consume {} failed: {}", producer_id, e->message);
        co_return std::optional<nlohmann::json>();
      }
    }
    backlog.push_back(std::move(value));
  }
}

Error unexpected(std::string_view expected, const models::VoiceMsg& reply) {
  if (auto* e = std::get_if<models::voice_msg::Error>(&reply))
    return Error::protocol(fmt::format("expected {}, server error: {}", expected, e->message));
  return Error::protocol(fmt::format("expected {}, got {}", expected, models::diagnostic_text(reply)));
}

// Owns the reply so that its JSON parts can be moved out instead of copied. On a mismatch nothing
// has been moved yet, so the error text can still describe the whole reply.
Result<TransportInfo> extract_transport(models::VoiceMsg reply) {
  auto* t = std::get_if<models::voice_msg::TransportCreated>(&reply);
  if (t == nullptr) return std::unexpected(unexpected("transport_created", reply));
  return TransportInfo{std::move(t->id), std::move(t->ice_parameters), std::move(t->ice_candidates),
                       std::move(t->dtls_parameters)};
}

std::optional<std::uint64_t> find_payload_type(const nlohmann::json& capabilities,
                                               std::string_view mime_type) {
  if (!capabilities.is_object()) return std::nullopt;
  auto codecs = capabilities.find("codecs");
  if (codecs == capabilities.end() || !codecs->is_array()) return std::nullopt;
  for (const auto& codec : *codecs) {
    if (!codec.is_object()) continue;
    auto mime = codec.find("mimeType");
    if (mime == codec.end() || !mime->is_string() ||
        !equal_ignoring_ascii_case(mime->get_ref<const std::string&>(), mime_type))
      continue;
    // The preferred key wins when both are present: a codec with preferredPayloadType 111 and
    // payloadType 96 gives 111. If neither holds a non-negative integer, the search goes on to the
    // next codec with the same type.
    for (const char* key : {"preferredPayloadType", "payloadType"}) {
      auto pt = codec.find(key);
      if (pt != codec.end() && is_non_negative_integer(*pt)) return pt->get<std::uint64_t>();
    }
  }
  return std::nullopt;
}

// Describes the one Opus stream that is sent. The payload type and ssrc must be those the RTP
// packets really carry, since the receiving side matches packets by them. Arrays are spelled out
// because nlohmann turns a brace list of string-keyed pairs into an object, and an empty brace
// list would not give an array.
nlohmann::json produce_params(std::uint64_t payload_type, std::uint32_t ssrc) {
  return {
      {"mid", "a0"},
      {"codecs", nlohmann::json::array({{{"mimeType", "audio/opus"},
                                         {"payloadType", payload_type},
                                         {"clockRate", 48000},
                                         {"channels", 2},
                                         {"parameters", {{"useinbandfec", 1}}},
                                         {"rtcpFeedback", nlohmann::json::array()}}})},
      {"headerExtensions", nlohmann::json::array()},
      {"encodings", nlohmann::json::array({{{"ssrc", ssrc}}})},
      {"rtcp", {{"cname", "kestrune"}, {"reducedSize", true}}},
  };
}

// Close to the produce parameters but not interchangeable: a capability names its number
// preferredPayloadType and carries a kind, and it has no ssrc or mid because no stream exists yet.
nlohmann::json consumer_capabilities(std::uint64_t payload_type) {
  return {
      {"codecs", nlohmann::json::array({{{"kind", "audio"},
                                         {"mimeType", "audio/opus"},
                                         {"preferredPayloadType", payload_type},
                                         {"clockRate", 48000},
                                         {"channels", 2},
                                         {"parameters", {{"useinbandfec", 1}}},
                                         {"rtcpFeedback", nlohmann::json::array()}}})},
      {"headerExtensions", nlohmann::json::array()},
  };
}

// Only queues the request. The answer is picked up by await_consumed, which recognises it by the
// same producer id.
void consume_request(const std::optional<OutgoingQueue>& queue, std::string_view session_id,
                     std::string_view transport_id, std::string_view producer_id,
                     const nlohmann::json& rtp_capabilities) {
  send_ws(queue, {{"action", "consume"},
                  {"session_id", session_id},
                  {"transport_id", transport_id},
                  {"producer_id", producer_id},
                  {"rtp_capabilities", rtp_capabilities}});
}

nlohmann::json fingerprint_json(const Fingerprint& local) {
  return {
      {"role", "client"},
      {"fingerprints",
       nlohmann::json::array({{{"algorithm", local.algorithm}, {"value", fingerprint_text(local.digest)}}})}};
}

// Lets an optional deadline be one arm of a select: with no instant set, that arm simply never
// wins.
rt::Task<void> sleep_until_opt(std::optional<rt::Instant> at) {
  if (at) {
    co_await rt::sleep_until(*at);
    co_return;
  }
  // The sender needs a name even though it is unused, because dropping it would close the channel
  // and wake the receiver.
  auto [never_sent, never] = rt::oneshot<>();
  co_await never.recv();  // the sender lives in this frame: it never fires
}

}  // namespace kestrune::voice
