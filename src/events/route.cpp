/*
 * Sends each websocket text frame down one route, chosen first by two markers in the raw text and
 * then by whether it reads as a WsEvent or a VoiceMsg. File and device-link frames end in their
 * own route even when that finds nothing to do. Running transfers and media sessions receive JSON
 * through inboxes looked up under their registry's mutex; the other paths work on the lists in the
 * application state. A frame without the id its route needs is dropped.
 */
#include "events/route.hpp"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode_text.hpp"
#include "desktop/notify.hpp"
#include "events/handle_event.hpp"
#include "events/log.hpp"
#include "identity/device_link.hpp"
#include "identity/link_request.hpp"
#include "identity/local.hpp"
#include "json/read.hpp"
#include "models/voice_signal.hpp"
#include "state/app_state.hpp"
#include "transfer/history.hpp"
#include "transfer/signalling.hpp"
#include "transfer/state.hpp"

namespace kestrune::events {

namespace {

using Json = nlohmann::json;

// Sought anywhere in the raw text; a frame that carries one never falls
// through to the other routes.
constexpr std::string_view kFileMarker = R"("event":"file_)";
constexpr std::string_view kDeviceLinkMarker = R"("event":"device_link_)";

// Counts the whole list, answered requests included: with five entries in it, a sixth is ignored
// without a notification.
constexpr std::size_t kMaxPendingLinkRequests = 5;
// Measured in code points, not bytes, so the cut cannot split a UTF-8 character.
constexpr std::size_t kMaxNetworkAddress = 64;

// A frame as a value, read within the strict reader's limits (nesting,
// UTF-8, number range), so what is handed on can be walked safely.
[[nodiscard]] std::optional<Json> parse(std::string_view text) {
  auto value = json::from_str<Json>(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The member as text, or none when it is missing or of another type.
[[nodiscard]] std::optional<std::string> text_member(const Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A running session takes the frame whatever its event is, and the rows are then left alone here.
// Only a transfer without a session reaches the offer, resume and cancel cases below.
void route_file_transfer(std::string_view text, const std::string& address, const state::AppState& s) {
  auto value = parse(text);
  if (!value) return;
  const std::string event = text_member(*value, "event").value_or("");
  const auto transfer_id = text_member(*value, "transfer_id");
  if (!transfer_id) return;
  {
    auto& running = *s->transfers.sessions;
    // Held from the lookup through the send, so the entry found cannot be removed in between by
    // code that takes the same mutex. The block ends before the cases below, which run without the
    // lock.
    std::lock_guard lock(running.mutex);
    if (auto it = running.by_id.find(*transfer_id); it != running.by_id.end()) {
      (void)it->second.inbox.send(std::move(*value));
      return;
    }
  }
  const auto& rows = s->transfers.rows;
  if (event == "file_offer") {
    transfer::on_offer(s, address, *transfer_id, std::move(*value));
  } else if (event == "file_resume") {
    const std::string peer = text_member(*value, "from_user").value_or("");
    // A resume is honoured only for a transfer we were sending, to this same peer over this same
    // server, and that is now interrupted. A missing "from_user" is compared as empty text.
    const bool resumable = std::ranges::any_of(rows.peek(), [&](const transfer::Transfer& t) {
      return t.id == *transfer_id && t.direction == transfer::Direction::Send && t.server == address &&
             t.peer_id == peer && t.status.state == transfer::State::Interrupted;
    });
    if (resumable) transfer::resume(s, *transfer_id);
  } else if (event == "file_cancel") {
    const auto& list = rows.peek();
    auto row = std::ranges::find(list, *transfer_id, &transfer::Transfer::id);
    if (row == list.end()) return;
    const auto state = row->status.state;
    const auto direction = row->direction;
    // An offer not yet taken up ends as cancelled with the peer's reason, if it gave one. A
    // receive that is waiting becomes interrupted instead, and rows in other states keep their
    // status.
    if (state == transfer::State::Offered)
      transfer::set_status(rows, *transfer_id, transfer::Status::cancelled(text_member(*value, "reason")));
    else if (state == transfer::State::Waiting && direction == transfer::Direction::Receive)
      transfer::set_status(rows, *transfer_id, transfer::Status::of(transfer::State::Interrupted));
  }
}

void route_device_link(std::string_view text, const std::string& address, const state::AppState& s) {
  auto value = parse(text);
  if (!value) return;
  const auto link_id = text_member(*value, "link_id");
  if (!link_id) return;
  const std::string event = text_member(*value, "event").value_or("");
  const auto& requests = s->account.link_requests;
  if (event == "device_link_request") {
    const auto& pending = requests.peek();
    // Ignored without an identity on this device, when the list is full, or when the link id is
    // already listed, so a repeated announcement neither notifies twice nor adds a second entry.
    if (!identity::has_identity(s->account.identity.peek()) || pending.size() >= kMaxPendingLinkRequests ||
        std::ranges::any_of(pending, [&](const identity::LinkRequest& r) { return r.link_id == *link_id; }))
      return;
    std::string device = identity::device_link::clean_device(text_member(*value, "device").value_or(""));
    // Must come before the push below, which moves the cleaned name into the list.
    desktop::notify::sign_in_request(s->desktop.window_focused.peek(), device);
    requests.write()->push_back(
        identity::LinkRequest{address, *link_id, std::move(device),
                              std::string(base::unicode::first_code_points(
                                  text_member(*value, "ip").value_or(""), kMaxNetworkAddress)),
                              false});
  } else if (event == "device_link_cancel") {
    // A request the user is already answering stays.
    auto unanswered = [&](const identity::LinkRequest& r) { return r.link_id == *link_id && !r.answered; };
    // Looks before writing, so a cancel that matches nothing does not touch the signal.
    if (std::ranges::any_of(requests.peek(), unanswered)) std::erase_if(*requests.write(), unanswered);
  }
}

// Every media session needs to know when a producer or peer comes and goes.
void copy_to_media_sessions(std::string_view text, const state::AppState& s) {
  auto value = parse(text);
  if (!value) return;
  auto& sessions = *s->voice.media_sessions;
  std::lock_guard lock(sessions.mutex);
  // Passed without a move because the next inbox needs the same value; route_voice_reply has a
  // single receiver and can move it.
  for (auto& [id, inbox] : sessions.inboxes) (void)inbox.send(*value);
}

// Only these three kinds are copied to the media sessions; other events go to handle_event alone.
[[nodiscard]] bool concerns_media_sessions(const models::WsEvent& event) {
  return std::holds_alternative<models::NewProducer>(event) ||
         std::holds_alternative<models::ProducerClosed>(event) ||
         std::holds_alternative<models::PeerLeft>(event);
}

void route_voice_reply(std::string_view text, const state::AppState& s) {
  auto value = parse(text);
  if (!value) return;
  const auto session_id = text_member(*value, "session_id");
  if (!session_id) {
    logger.warn("ws: voice message missing session_id");
    return;
  }
  auto& sessions = *s->voice.media_sessions;
  // Covers both the lookup and the send, as in route_file_transfer, so the inbox stays registered
  // while it is used.
  std::lock_guard lock(sessions.mutex);
  auto it = sessions.inboxes.find(*session_id);
  if (it == sessions.inboxes.end()) {
    logger.warn("ws: voice message for unknown/ended session {}", *session_id);
    return;
  }
  (void)it->second.send(std::move(*value));
}

}  // namespace

void route_text(std::string_view text, const std::string& address, const state::AppState& state) {
  if (text.find(kFileMarker) != std::string_view::npos) return route_file_transfer(text, address, state);
  if (text.find(kDeviceLinkMarker) != std::string_view::npos) return route_device_link(text, address, state);
  if (auto event = json::from_str<models::WsEvent>(text)) {
    // The copy is made from the raw text and comes first, since the next call moves the event
    // away.
    if (concerns_media_sessions(*event)) copy_to_media_sessions(text, state);
    handle_event(std::move(*event), address, state);
    return;
  }
  // Reading it as a VoiceMsg is only a test of shape; the route parses the text again to hand the
  // session plain JSON. Text that fits neither type is dropped silently.
  if (json::from_str<models::VoiceMsg>(text)) route_voice_reply(text, state);
}

}  // namespace kestrune::events
