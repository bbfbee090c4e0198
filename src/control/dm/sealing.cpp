/*
 * Turns envelopes into messages for the screens and text or emoji into sealed payloads, and keeps
 * shown reactions and unread marks in step with the servers. Incoming envelopes pass authentic
 * before decrypt, whether they come singly through open_envelope or as a history page through
 * open_page. decrypt relies on that order: it checks the held keys for reaction sets, not for the
 * message itself. Outgoing payloads are sealed with the current keyring to the peer's published
 * key. Both user actions change the local state first; react puts it back on failure, while
 * mark_read records the route for a later attempt.
 */
#include "dm/sealing.hpp"

#include <algorithm>
#include <chrono>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/dm_key_store.hpp"
#include "api/client.hpp"
#include "base/unicode_text.hpp"
#include "crypto/secret_text.hpp"
#include "desktop/notify.hpp"
#include "dm/log.hpp"
#include "dm/lookups.hpp"
#include "dm/sending.hpp"
#include "engine_control/desktop_links.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::dm {

namespace {

// Reads `count` digits at `pos` into `out`.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  // The bounds test lives here, so a caller may pass a text that is too short. Signs and spaces
  // are refused like other non-digits.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

std::vector<std::string> filtered_reactions(std::vector<std::string> emoji) {
  std::vector<std::string> kept;
  for (std::string& entry : emoji) {
    if (base::unicode::trim(entry).empty()) continue;
    // An entry longer than the limit is dropped whole, not cut, since a cut could leave a
    // different emoji.
    if (base::unicode::first_code_points(entry, kMaxReactionChars).size() != entry.size()) continue;
    if (std::ranges::find(kept, entry) != kept.end()) continue;
    kept.push_back(std::move(entry));
    // Counts kept entries, so blanks and repeats do not use up the limit.
    if (kept.size() == kMaxReactions) break;
  }
  return kept;
}

// Gives the published key only. A pinned key is accepted when reading (held_peer_keys) but is not
// used for sealing.
std::optional<std::string> peer_key_of(const state::AppState& state, const models::DmRoute& route) {
  auto peer = state->dm.peer(route);
  if (!peer) return std::nullopt;
  return peer->public_key;
}

}  // namespace

std::optional<std::int64_t> server_time_ms(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must come before text[4] and the other direct indexing; the first digits call
  // checks its own range.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || text[10] != ' ' || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
    return std::nullopt;
  std::int64_t millis = 0;
  std::size_t pos = 19;
  if (pos < text.size()) {
    // An optional fraction of one to nine digits; only its milliseconds count.
    if (text[pos] != '.') return std::nullopt;
    const std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t count = pos - start;
    if (count == 0 || count > 9 || pos != text.size()) return std::nullopt;
    // Pads or cuts the fraction to three digits: ".5" gives 500 and ".1239" gives 123.
    for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < count ? text[start + i] - '0' : 0);
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses dates such as 30 February. Second 60 is let through for a leap second and counts
  // as the first second of the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  // For "1970-01-02 00:00:01.5", one day is 1440 minutes or 86400000 ms, and 1000 and 500 are
  // added, giving 86401500.
  return ((static_cast<std::int64_t>(days) * 24 + hour) * 60 + minute) * 60000 + second * 1000 + millis;
}

bool authentic(const models::DmEnvelope& envelope, std::string_view own_id,
               const std::vector<std::string>& held) {
  // The own side proves nothing about the peer, so the other side's key is compared. With an empty
  // held list the answer is false.
  const std::string& peer_side = envelope.sender_id == own_id ? envelope.recipient_key : envelope.sender_key;
  return std::ranges::find(held, peer_side) != held.end();
}

state::DmMsg decrypt(const dm_crypto::Keyring& keys, std::string_view address, std::string_view own_id,
                     const models::DmEnvelope& envelope, const std::vector<std::string>& held) {
  state::DmMsg msg;
  msg.id = envelope.id;
  msg.address = std::string(address);
  msg.peer_id = envelope.sender_id == own_id ? envelope.recipient_id : envelope.sender_id;
  msg.edited = envelope.edited_at.has_value();

  std::optional<Payload> payload;
  // Failing to open and failing to parse both leave payload empty and end in the same textless
  // message. The plaintext is wiped in either case once it has been read.
  if (auto plain = dm_crypto::open(keys, envelope.sender_key, envelope.recipient_key, envelope.nonce,
                                   envelope.ciphertext)) {
    if (auto read = json::from_str<Payload>(*plain)) payload = std::move(*read);
    crypto::secret::wipe(*plain);
  }
  const std::optional<std::int64_t> server = server_time_ms(envelope.created_at);
  if (!payload) {
    // Without a payload there is no proof of who sealed it, so the side comes from the server's
    // sender id and the time from the server, or 0 if that is unreadable.
    msg.mine = envelope.sender_id == own_id;
    msg.at = server.value_or(0);
    return msg;
  }
  msg.text = std::move(payload->t);
  msg.seals.push_back(envelope.nonce);
  // From here on the side follows the key that sealed the message, not the ids the server states.
  msg.mine = keys.owns(envelope.sender_key);
  // Limits how far a sender's clock can move a message in the list. With a server time of 1000000
  // and a ts of 1600000, the result is 1300000. Without a usable server time there is nothing to
  // clamp against and ts stands.
  msg.at = server && *server != 0 ? std::clamp(payload->ts, *server - kClockSkewMs, *server + kClockSkewMs)
                                  : payload->ts;
  // Each of the two users holds one set: entries past that are not opened.
  if (envelope.reactions.size() > kMaxReactionSets)
    logger.warn("dm: message {} on {} came with {} reaction sets; only the first {} are read", envelope.id,
                address, envelope.reactions.size(), kMaxReactionSets);
  const std::size_t sets = std::min(envelope.reactions.size(), kMaxReactionSets);
  for (const models::DmReactionEnvelope& entry : std::span(envelope.reactions).first(sets)) {
    // A set that does not open is skipped without losing the message. If both entries belong to
    // the same side, the later one replaces the earlier.
    auto set = open_reaction(keys, envelope.id, entry);
    if (!set) continue;
    // A peer's set counts only when a held key of the peer sealed it.
    if (!set->first && std::ranges::find(held, entry.sender_key) == held.end()) continue;
    (set->first ? msg.my_reactions : msg.peer_reactions) = std::move(set->second);
  }
  return msg;
}

std::optional<state::DmMsg> open_envelope(const state::AppState& state, std::string_view address,
                                          const models::DmEnvelope& envelope) {
  const auto& keyring = state->dm.keyring.peek();
  if (!keyring) return std::nullopt;
  auto own_id = my_user_id(state, address);
  if (!own_id) return std::nullopt;
  // The route names the other party, whichever direction the message went, because pins and peers
  // are looked up by it.
  const models::DmRoute route{std::string(address),
                              envelope.sender_id == *own_id ? envelope.recipient_id : envelope.sender_id};
  const std::vector<std::string> held = held_peer_keys(state->dm, route);
  if (!authentic(envelope, *own_id, held)) {
    logger.warn("dm: dropped message {} on {}: not sealed with {}'s key", envelope.id, address,
                route.user_id);
    return std::nullopt;
  }
  return decrypt(*keyring, address, *own_id, envelope, held);
}

rt::Task<std::vector<state::DmMsg>> open_page(state::AppState state, models::DmRoute route,
                                              std::vector<nlohmann::json> page) {
  if (!state->dm.keyring.peek()) co_return {};
  auto own_id = my_user_id(state, route.address);
  if (!own_id) co_return {};
  // Copies for the pool: the state is touched on the UI thread only.
  auto open_all = [keys = *state->dm.keyring.peek(), own = std::move(*own_id), route,
                   held = held_peer_keys(state->dm, route), page = std::move(page)] {
    std::vector<state::DmMsg> opened;
    for (const nlohmann::json& value : page) {
      auto envelope = json::from_value<models::DmEnvelope>(value);
      if (!envelope) {
        logger.warn("dm: unreadable message from {}: {}", route.address, envelope.error().message());
        continue;
      }
      // A message of another conversation is not this page's to show.
      const std::string& peer = envelope->sender_id == own ? envelope->recipient_id : envelope->sender_id;
      if (peer != route.user_id) continue;
      if (!authentic(*envelope, own, held)) {
        logger.warn("dm: dropped message {} on {}: not sealed with {}'s key", envelope->id, route.address,
                    peer);
        continue;
      }
      // An envelope that passes the check but does not open still yields an entry, so the page
      // shows that a message exists there.
      opened.push_back(decrypt(keys, route.address, own, *envelope, held));
    }
    return opened;
  };
  co_return co_await rt::spawn_blocking(std::move(open_all));
}

Result<dm_crypto::Sealed> seal_for(const state::AppState& state, const models::DmRoute& route,
                                   std::string_view text, std::int64_t ts) {
  if (!state->dm.keyring.peek()) return fail("DMs are locked");
  // The peer's key is looked up separately from this copy; both must be present before any
  // plaintext is built.
  const dm_crypto::Keyring keyring = *state->dm.keyring.peek();
  auto peer_key = peer_key_of(state, route);
  if (!peer_key) return fail("This user has no DM key");
  std::string payload = json::to_string(Payload{std::string(text), ts});
  auto sealed = dm_crypto::seal(keyring, *peer_key, payload);
  // Wiped before the result is tested, so a failed seal leaves no plaintext behind either.
  crypto::secret::wipe(payload);
  if (!sealed) return fail("Encryption failed");
  return std::move(*sealed);
}

api::Sealed to_api(dm_crypto::Sealed sealed) {
  return api::Sealed{std::move(sealed.sender_key), std::move(sealed.recipient_key), std::move(sealed.nonce),
                     std::move(sealed.ciphertext)};
}

std::optional<std::pair<bool, std::vector<std::string>>> open_reaction(
    const dm_crypto::Keyring& keys, std::string_view message_id, const models::DmReactionEnvelope& envelope) {
  auto plain =
      dm_crypto::open(keys, envelope.sender_key, envelope.recipient_key, envelope.nonce, envelope.ciphertext);
  if (!plain) return std::nullopt;
  auto payload = json::from_str<ReactionPayload>(*plain);
  crypto::secret::wipe(*plain);
  // The message id inside the sealed text ties the set to its message: a set sealed for message A
  // and delivered with message B is refused here.
  if (!payload || payload->m != message_id) return std::nullopt;
  // The side is decided by whether this keyring owns the sealing key; the envelope carries no such
  // claim that is used.
  return std::make_pair(keys.owns(envelope.sender_key), filtered_reactions(std::move(payload->r)));
}

void apply_reactions(
    const state::Field<std::map<state::ConversationKey, std::vector<state::DmMsg>>>& messages,
    std::string_view address, std::string_view message_id, bool mine, std::vector<std::string> emoji) {
  // Searches through peek and asks for write access only at the match, so an id that is not loaded
  // changes nothing. The server address is compared as well, because ids are told apart per server
  // here. It returns right after the write and does not go on walking the list.
  for (const auto& [key, list] : messages.peek()) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id != message_id || list[i].address != address) continue;
      auto guard = messages.write();
      state::DmMsg& target = guard->at(key)[i];
      (mine ? target.my_reactions : target.peer_reactions) = std::move(emoji);
      return;
    }
  }
}

rt::Task<Result<void>> react(state::DmMsg message, std::string emoji, state::AppState state, bool add) {
  // The caller's message may be older than the state, so the loaded copy's set wins when there is
  // one. This set is both the base of the change and what is put back on failure.
  std::vector<std::string> before = message.my_reactions;
  for (const auto& [key, list] : state->dm.messages.peek())
    if (auto found = std::ranges::find_if(
            list, [&](const state::DmMsg& m) { return m.id == message.id && m.address == message.address; });
        found != list.end()) {
      before = found->my_reactions;
      break;
    }
  std::vector<std::string> next = before;
  if (add) {
    // Adding an emoji already present, or removing an absent one, succeeds without a request. The
    // limit is tested after this, so repeating one of 20 emoji is not an error.
    if (std::ranges::find(next, emoji) != next.end()) co_return Result<void>{};
    if (next.size() >= kMaxReactions)
      co_return fail(
          fmt::format("You can use at most {} different reactions on one message.", kMaxReactions));
    next.push_back(emoji);
  } else {
    const auto removed = std::erase(next, emoji);
    if (removed == 0) co_return Result<void>{};
  }
  // Shown before the first await, so the screen does not wait for the server.
  apply_reactions(state->dm.messages, message.address, message.id, true, next);

  const models::DmRoute route{message.address, message.peer_id};
  // Named and kept in this coroutine's frame, because its body uses the captured references across
  // awaits.
  auto send = [&]() -> rt::Task<Result<void>> {
    auto api = api_for(state, message.address);
    if (!api) co_return fail("Not logged in");
    // At most two rounds: a KeyChanged answer leads to heal_keys and one more try, and a second
    // KeyChanged ends with an error. Other errors end the loop at once.
    for (bool healed = false;;) {
      std::optional<api::Sealed> sealed;
      // The whole set is sent, not the one change. When the last emoji was removed, sealed stays
      // empty and the request is still made, which is how the set is cleared.
      if (!next.empty()) {
        // Keyring and peer key are read again in each round, so the retry seals with whatever the
        // state holds after heal_keys.
        if (!state->dm.keyring.peek()) co_return fail("DMs are locked");
        const dm_crypto::Keyring keyring = *state->dm.keyring.peek();
        auto peer_key = peer_key_of(state, route);
        if (!peer_key) co_return fail("This user has no DM key");
        std::string payload = json::to_string(ReactionPayload{message.id, next});
        auto set = dm_crypto::seal(keyring, *peer_key, payload);
        crypto::secret::wipe(payload);
        if (!set) co_return fail("Encryption failed");
        sealed = to_api(std::move(*set));
      }
      auto stored = co_await api->set_dm_reactions(message.peer_id, message.id, std::move(sealed));
      if (stored) co_return Result<void>{};
      if (stored.error().kind != api::DmSendError::Kind::KeyChanged)
        co_return fail("Couldn't update reaction: " + stored.error().message());
      if (healed) co_return fail(std::string(kKeysStillRejected));
      auto repaired = co_await account::heal_keys(state, route);
      if (!repaired) co_return repaired;
      healed = true;
    }
  };
  auto sent = co_await send();
  // Covers every failure of send, including a missing sign-in or a locked keyring, where no
  // request was made.
  if (!sent) apply_reactions(state->dm.messages, message.address, message.id, true, std::move(before));
  co_return sent;
}

void mark_read(const state::AppState& state, const state::Conversation& conversation) {
  // Queued only when the worker runs; otherwise there is nothing to withdraw.
  engine_control::notify::withdraw(state, desktop::notify::DmTarget{conversation.key});
  for (const models::DmRoute& route : state->dm.unread_routes(conversation)) {
    // Cleared before the server answers, so the unread mark disappears at once even when the
    // request is slow or fails.
    state->dm.unread.update([&](auto& routes) { routes.erase(route); });
    auto api = api_for(state, route.address);
    if (!api) continue;
    // The lambda captures nothing and takes its values as parameters: those are kept in the
    // coroutine's frame, while the lambda object itself is gone once this statement ends.
    ui::spawn([](state::AppState state, api::Api api, models::DmRoute route) -> rt::Task<void> {
      auto marked = co_await api.mark_dm_read(route.user_id);
      if (marked) co_return;
      logger.warn("mark DM read failed, will retry when the link reconnects: {}", marked.error().message());
      state->dm.pending_reads.update([&](auto& routes) { routes.insert(route); });
    }(state, std::move(*api), route));
  }
}

}  // namespace kestrune::dm
