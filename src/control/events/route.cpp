/*
 * Parses each socket frame once and sends it down one of four paths, tried in a fixed order: file
 * transfer, device link, push event, voice reply. The first two are recognised by the prefix of
 * "event", the others by whether the JSON reads as their model type. Burst carries the address,
 * state and engines for a run of frames and gathers in after_ what the push handlers postpone; its
 * destructor then passes that to finish_burst. Frames that fit no path are dropped, and only voice
 * replies without a usable session are logged.
 */
#include "events/route.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode_text.hpp"
#include "desktop/notify.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/transfer_signalling.hpp"
#include "events/handle_event.hpp"
#include "events/log.hpp"
#include "identity/device_link.hpp"
#include "identity/link_request.hpp"
#include "identity/local.hpp"
#include "json/read.hpp"
#include "models/voice_signal.hpp"
#include "state/app_state.hpp"

namespace kestrune::events {

namespace {

using Json = nlohmann::json;

// The top-level "event" prefixes of the frames that are no push events.
constexpr std::string_view kFilePrefix = "file_";
constexpr std::string_view kDeviceLinkPrefix = "device_link_";

// Bounds on what a server can put before the user: further requests are ignored while 5 are
// pending, and the network address is cut to 64 code points.
constexpr std::size_t kMaxPendingLinkRequests = 5;
constexpr std::size_t kMaxNetworkAddress = 64;

// A frame as a value, read within the strict reader's limits (nesting,
// UTF-8, number range), so what is handed on can be walked safely.
[[nodiscard]] std::optional<Json> parse(std::string_view text) {
  auto value = json::from_str<Json>(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

using json::text_member;

// The running transfer takes its frames; the transfers' UI side those of a
// transfer without a session (offers, resumes, cancels).
void route_file_transfer(Json frame, const std::string& address, const state::AppState& s,
                         engine_control::Engines& engines) {
  // Without a transfer_id there is neither a session nor a transfer to name, so the frame is
  // dropped.
  const auto transfer_id = text_member(frame, "transfer_id");
  if (!transfer_id) return;
  // The frame is passed here without a move because it is still needed below when no running
  // session accepts it.
  if (engines.transfers.sessions().deliver(*transfer_id, frame)) return;
  engine_control::transfers::on_signal(s, address, *transfer_id, std::move(frame));
}

void route_device_link(const Json& frame, const std::string& address, const state::AppState& s,
                       engine_control::Engines& engines) {
  const auto link_id = text_member(frame, "link_id");
  if (!link_id) return;
  const std::string event = text_member(frame, "event").value_or("");
  const auto& requests = s->account.link_requests;
  if (event == "device_link_request") {
    // A request is ignored when this device has no identity to share, when the list is full, or
    // when its link_id is already pending. A repeated announcement therefore neither adds an entry
    // nor notifies again.
    const auto& pending = requests.peek();
    if (!identity::has_identity(s->account.identity.peek()) || pending.size() >= kMaxPendingLinkRequests ||
        std::ranges::any_of(pending, [&](const identity::LinkRequest& r) { return r.link_id == *link_id; }))
      return;
    // The name comes from the frame, so it is cleaned before both the notification and the list
    // use it. The notification must come first, since the push_back moves the string away.
    std::string device = identity::device_link::clean_device(text_member(frame, "device").value_or(""));
    desktop::notify::sign_in_request(engines.notices, s->desktop.window_focused.peek(), device);
    requests.write()->push_back(
        identity::LinkRequest{address, *link_id, std::move(device),
                              std::string(base::unicode::first_code_points(
                                  text_member(frame, "ip").value_or(""), kMaxNetworkAddress)),
                              false});
  } else if (event == "device_link_cancel") {
    // A request the user is already answering stays.
    auto unanswered = [&](const identity::LinkRequest& r) { return r.link_id == *link_id && !r.answered; };
    // Write access is taken only if something will be removed; a cancel for an unknown or answered
    // link_id changes nothing.
    if (std::ranges::any_of(requests.peek(), unanswered)) std::erase_if(*requests.write(), unanswered);
  }
}

// Every media session needs to know when a producer or peer comes and goes.
[[nodiscard]] bool concerns_media_sessions(const models::WsEvent& event) {
  return std::holds_alternative<models::NewProducer>(event) ||
         std::holds_alternative<models::ProducerClosed>(event) ||
         std::holds_alternative<models::PeerLeft>(event);
}

// Replies belong to one session, unlike the producer and peer events that are broadcast to all of
// them. A reply that arrives after its session ended is logged and dropped.
void route_voice_reply(Json reply, engine_control::Engines& engines) {
  const auto session_id = text_member(reply, "session_id");
  if (!session_id) {
    logger.warn("ws: voice message missing session_id");
    return;
  }
  if (!engines.audio.media_sessions->deliver(*session_id, reply))
    logger.warn("ws: voice message for unknown/ended session {}", *session_id);
}

void route_one(std::string_view text, const std::string& address, const state::AppState& state,
               engine_control::Engines& engines, AfterBurst& after) {
  auto frame = parse(text);
  if (!frame) return;
  // A missing "event" becomes an empty string, which matches neither prefix, so such a frame can
  // still be read as a voice reply.
  const std::string event = text_member(*frame, "event").value_or("");
  if (event.starts_with(kFilePrefix)) return route_file_transfer(std::move(*frame), address, state, engines);
  if (event.starts_with(kDeviceLinkPrefix)) return route_device_link(*frame, address, state, engines);
  if (auto push = json::from_value<models::WsEvent>(*frame)) {
    // The sessions get the raw frame before handle_event consumes the parsed event, so they hear
    // of a producer or peer before the state changes.
    if (concerns_media_sessions(*push)) engines.audio.media_sessions->broadcast(*frame);
    handle_event(std::move(*push), address, state, after);
    return;
  }
  // The conversion only tests that the frame has the shape of a voice message; the session
  // receives the original JSON, not the converted value.
  if (json::from_value<models::VoiceMsg>(*frame)) route_voice_reply(std::move(*frame), engines);
}

}  // namespace

Burst::Burst(std::string address, state::AppState state, engine_control::Engines& engines)
    : address_(std::move(address)), state_(std::move(state)), engines_(engines) {}

// The destructor body runs before the members are destroyed, so the address, state and gathered
// work are still valid here.
Burst::~Burst() { finish_burst(after_, address_, state_); }

void Burst::route(std::string_view text) { route_one(text, address_, state_, engines_, after_); }

// The local burst ends with this function, so its postponed work is passed to finish_burst before
// the caller continues.
void route_text(std::string_view text, const std::string& address, const state::AppState& state) {
  Burst burst(address, state, engine_control::engines(state));
  burst.route(text);
}

}  // namespace kestrune::events
