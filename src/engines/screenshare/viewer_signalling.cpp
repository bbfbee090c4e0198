/*
 * Runs the signalling exchange that sets up receiving a share. open_receive_transport asks for the
 * server's codecs, has a transport created, builds the local WebRTC side from the answer and sends
 * its fingerprint. The two await functions then look for one particular reply each, and put
 * unrelated messages on a backlog for other readers. The SSRC helpers read stream identifiers from
 * a consumer's RTP parameters, giving nothing when the JSON has another shape.
 */
#include "screenshare/viewer_signalling.hpp"

#include "rtc/rtc.hpp"
#include "screenshare/share_rtc.hpp"
#include "screenshare/viewer_log.hpp"

namespace kestrune::screenshare::viewer {

namespace {

using voice::Woke;

// The pointer leads into the caller's JSON and is valid only as long as that is. A missing, empty
// or wrongly typed "encodings" gives null.
const nlohmann::json* first_encoding(const nlohmann::json& rtp_parameters) {
  if (!rtp_parameters.is_object()) return nullptr;
  auto encodings = rtp_parameters.find("encodings");
  if (encodings == rtp_parameters.end() || !encodings->is_array() || encodings->empty()) return nullptr;
  const auto& first = (*encodings)[0];
  return first.is_object() ? &first : nullptr;
}

// Accepts null, so the result of first_encoding can be passed on unchecked.
std::optional<std::uint32_t> ssrc_of(const nlohmann::json* object) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  auto ssrc = object->find("ssrc");
  if (ssrc == object->end() || !voice::is_non_negative_integer(*ssrc)) return std::nullopt;
  return static_cast<std::uint32_t>(ssrc->get<std::uint64_t>());
}

}  // namespace

// The steps depend on each other: the codecs give the payload types, the created transport gives
// the remote side, and the bound socket gives the local address; the WebRTC object needs all
// three. The strings are taken by value because they must outlive the suspensions.
rt::Task<Result<ReceiveTransport>> open_receive_transport(Signalling link, std::string session_id,
                                                          std::string channel_id, std::string video_mid,
                                                          OpusNeed opus, bool rtx) {
  // Waits for the next voice message under a time limit; `what` names the awaited reply. The
  // backlog is passed along, so messages set aside earlier can be taken into account.
  const auto next_reply = [&](std::string what) {
    return within_limit<models::VoiceMsg>(std::move(what),
                                          voice::next_voice_msg(link.inbox, link.stop, link.backlog));
  };
  // The fields both requests share; each request copies them and adds its own action.
  const nlohmann::json ask = {{"session_id", session_id}, {"channel_id", channel_id}, {"kind", "video"}};

  nlohmann::json request = ask;
  request["action"] = "get_rtp_capabilities";
  voice::send_ws(link.ws, request);
  KESTRUNE_CO_TRY(auto caps, co_await next_reply("rtp_capabilities"));
  auto* capabilities = std::get_if<models::voice_msg::RtpCapabilities>(&caps);
  if (capabilities == nullptr) co_return std::unexpected(voice::unexpected("rtp_capabilities", caps));
  ReceiveTransport out;
  std::optional<std::uint64_t> opus_pt;
  // Unused skips the lookup, so no Opus payload type is set even if the server offers one.
  // Required fails without one, and any other need goes on with video alone.
  if (opus != OpusNeed::Unused) opus_pt = voice::find_payload_type(capabilities->capabilities, "audio/opus");
  if (opus == OpusNeed::Required && !opus_pt) co_return fail("no Opus codec in server capabilities");
  const auto h264_pt = voice::find_payload_type(capabilities->capabilities, "video/h264");
  // Codec checks come before the transport is requested, so a failure here leaves none behind on
  // the server.
  if (!h264_pt) co_return fail("no H.264 codec in server capabilities");
  out.h264_pt = static_cast<std::uint8_t>(*h264_pt);
  if (opus_pt) out.opus_pt = static_cast<std::uint8_t>(*opus_pt);

  request = ask;
  request["action"] = "create_recv_transport";
  voice::send_ws(link.ws, request);
  KESTRUNE_CO_TRY(auto created, co_await next_reply("transport_created"));
  KESTRUNE_CO_TRY(out.info, voice::extract_transport(std::move(created)));

  KESTRUNE_CO_TRY(out.socket, rtc::bind_video_udp_socket());
  KESTRUNE_CO_TRY(out.local, rtc::local_address(*out.socket));
  // Retransmissions are expected on the payload type right after H.264's: 102 for video means 103
  // for them.
  const auto rtx_pt =
      rtx ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(out.h264_pt + 1)) : std::nullopt;
  KESTRUNE_CO_TRY(out.rtc, rtc::build_video_rtc(out.local, out.info, video_mid, std::nullopt, out.h264_pt,
                                                rtx_pt, out.opus_pt));

  // Sent only now because the fingerprint comes from the WebRTC object just built. The answer is
  // not awaited here; await_connected_or_refused does that, given this transport's id.
  voice::send_ws(link.ws, {{"action", "connect_transport"},
                           {"session_id", session_id},
                           {"transport_id", out.info.id},
                           {"dtls_parameters", voice::fingerprint_json(out.rtc->local_fingerprint())}});
  co_return out;
}

void HeldConsumers::close() {
  for (const auto& id : ids_) voice::send_ws(ws_, {{"action", "close_consumer"}, {"consumer_id", id}});
  // Forgetting the ids makes a second close() send nothing.
  ids_.clear();
}

// Three outcomes: the consumer, an empty optional when the server refuses or the inbox closes, and
// an error only when the session is stopped. A caller can thus carry on without this one stream.
rt::Task<Result<std::optional<Consumed>>> await_consumed(voice::Backlog& backlog, voice::SignalInbox& inbox,
                                                         voice::StopSignal& stop, std::string producer_id) {
  for (;;) {
    auto [woke, value] = co_await voice::next_signal(inbox, stop);
    if (woke == Woke::stopped) co_return fail(Error::cancelled("viewer session cancelled"));
    if (woke == Woke::closed) co_return std::optional<Consumed>();
    if (auto reply = voice::read_voice_msg(value)) {
      // A reply for another producer is not taken; it falls through to the backlog below.
      if (auto* c = std::get_if<models::voice_msg::Consumed>(&*reply); c && c->producer_id == producer_id)
        co_return std::optional<Consumed>(
            Consumed{std::move(c->id), std::move(c->producer_id), std::move(c->rtp_parameters)});
      if (auto* e = std::get_if<models::voice_msg::Error>(&*reply)) {
        log().warn("screenshare: viewer consume {} failed: {}", producer_id, e->message);
        co_return std::optional<Consumed>();
      }
    }
    backlog.push_back(std::move(value));
  }
}

// Here a closed inbox is an error, unlike in await_consumed, since nothing can be received without
// the transport. It sets no time limit itself: it ends on a matching reply, an error reply,
// closure or stop.
rt::Task<Result<void>> await_connected_or_refused(voice::Backlog& backlog, voice::SignalInbox& inbox,
                                                  voice::StopSignal& stop, std::string transport_id) {
  for (;;) {
    auto [woke, value] = co_await voice::next_signal(inbox, stop);
    if (woke == Woke::stopped) co_return fail(Error::cancelled("voice session cancelled"));
    if (woke == Woke::closed) co_return fail("sig channel closed");
    if (auto reply = voice::read_voice_msg(value)) {
      if (auto* c = std::get_if<models::voice_msg::TransportConnected>(&*reply);
          c && c->transport_id == transport_id)
        co_return Result<void>();
      if (auto* e = std::get_if<models::voice_msg::Error>(&*reply))
        co_return fail(Error::protocol(fmt::format("connect_transport failed: {}", e->message)));
    }
    // Kept in order of arrival, so signals meant for others are not lost while this wait consumes
    // the inbox.
    backlog.push_back(std::move(value));
  }
}

std::optional<std::uint32_t> consumed_ssrc(const nlohmann::json& rtp_parameters) {
  return ssrc_of(first_encoding(rtp_parameters));
}

// The retransmission SSRC is nested in the first encoding: {"ssrc": 1111, "rtx": {"ssrc": 2222}}
// gives 2222 here and 1111 from consumed_ssrc. Without "rtx" there is no value.
std::optional<std::uint32_t> consumed_rtx_ssrc(const nlohmann::json& rtp_parameters) {
  const auto* first = first_encoding(rtp_parameters);
  if (first == nullptr) return std::nullopt;
  auto rtx = first->find("rtx");
  if (rtx == first->end()) return std::nullopt;
  return ssrc_of(&*rtx);
}

}  // namespace kestrune::screenshare::viewer
