#pragma once
// Sealed direct messages turned into what the screens show, and back, with
// the two small actions on a conversation besides writing: reacting to a
// message and reading it.
//
//   KESTRUNE_CO_TRY(auto sealed, dm::seal_for(state, route, text, now_ms));   // post with api::sealed_json
//   if (auto msg = dm::open_envelope(state, address, envelope)) dm::insert_sorted(list, std::move(*msg));
//
// A message, an edit or a reaction set is shown only when the key on the
// peer's side of its envelope is a key this device holds for that route's
// peer (published or pinned): no server can make a text appear to come from
// a peer, nor move an envelope into another conversation. UI thread, except
// decrypt and open_reaction, which are pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/answers.hpp"
#include "base/error.hpp"
#include "dm_crypto/keyring.hpp"
#include "dm_crypto/sealed.hpp"
#include "json/record.hpp"
#include "models/dm_envelope.hpp"
#include "models/dm_local.hpp"
#include "rt/task.hpp"
#include "state/dm_state.hpp"
#include "state/handle.hpp"

namespace kestrune::dm {

// The plaintext of a message or an edit: {"t":text,"ts":sender's time in ms}.
struct Payload {
  std::string t;
  std::int64_t ts = 0;
  bool operator==(const Payload&) const = default;
};
constexpr auto describe(json::Type<Payload>) {
  return json::record<Payload>("Payload", json::required("t", &Payload::t),
                               json::required("ts", &Payload::ts));
}

// The plaintext of one user's reaction set: {"m":message id,"r":[emoji...]}.
struct ReactionPayload {
  std::string m;
  std::vector<std::string> r;
  bool operator==(const ReactionPayload&) const = default;
};
constexpr auto describe(json::Type<ReactionPayload>) {
  return json::record<ReactionPayload>("ReactionPayload", json::required("m", &ReactionPayload::m),
                                       json::required("r", &ReactionPayload::r));
}

inline constexpr std::size_t kMaxReactions = 20;
// One set per user, and a conversation has two: an envelope's further sets are not opened.
inline constexpr std::size_t kMaxReactionSets = 2;
inline constexpr std::size_t kMaxReactionChars = 16;
// A readable message's time is its sender's, kept within this of the server's.
inline constexpr std::int64_t kClockSkewMs = 300000;

// Milliseconds since 1970 of a server time "YYYY-MM-DD HH:MM:SS[.fraction]" (UTC); none otherwise.
[[nodiscard]] std::optional<std::int64_t> server_time_ms(std::string_view text);

// Whether the envelope's peer-side key is one of `held` (dm::held_peer_keys
// of its route): the recipient's for a message this user sent, else the sender's.
[[nodiscard]] bool authentic(const models::DmEnvelope& envelope, std::string_view own_id,
                             const std::vector<std::string>& held);

// One shown message of an envelope; an envelope no key opens gives one
// without text (and without seals). Reaction sets are opened too, at most
// kMaxReactionSets; a peer's set counts only when sealed with one of `held`.
// Pure: safe off the UI thread.
[[nodiscard]] state::DmMsg decrypt(const dm_crypto::Keyring& keys, std::string_view address,
                                   std::string_view own_id, const models::DmEnvelope& envelope,
                                   const std::vector<std::string>& held);

// decrypt with the state's keyring, own id and held keys, after the
// authenticity check; none (and a warning) for an envelope that fails it,
// none without a keyring or a sign-in.
[[nodiscard]] std::optional<state::DmMsg> open_envelope(const state::AppState& state,
                                                        std::string_view address,
                                                        const models::DmEnvelope& envelope);

// One page of the route's history as the server answered it, read and opened
// on the blocking pool (a page may hold many sealed payloads): the messages of
// the route's conversation that pass the authenticity check, in page order.
// Unreadable entries and other conversations' messages are left out (logged).
// Empty without a keyring or a sign-in.
[[nodiscard]] rt::Task<std::vector<state::DmMsg>> open_page(state::AppState state, models::DmRoute route,
                                                            std::vector<nlohmann::json> page);

// {"t": text, "ts": ts} sealed to the peer's key on the route's server.
// Errors: "DMs are locked", "This user has no DM key", "Encryption failed".
[[nodiscard]] Result<dm_crypto::Sealed> seal_for(const state::AppState& state, const models::DmRoute& route,
                                                 std::string_view text, std::int64_t ts);

// The REST body form of a sealed payload.
[[nodiscard]] api::Sealed to_api(dm_crypto::Sealed sealed);

// (mine, emoji) of a sealed reaction set on `message_id`: none when it does
// not open, does not read, or names another message. Blank, overlong and
// repeated entries are dropped, then the first 20 kept.
[[nodiscard]] std::optional<std::pair<bool, std::vector<std::string>>> open_reaction(
    const dm_crypto::Keyring& keys, std::string_view message_id, const models::DmReactionEnvelope& envelope);

// Puts one side's set on the first loaded message with that id on that server.
void apply_reactions(
    const state::Field<std::map<state::ConversationKey, std::vector<state::DmMsg>>>& messages,
    std::string_view address, std::string_view message_id, bool mine, std::vector<std::string> emoji);

// Adds or removes one emoji of this user's set on the message: shown at once,
// put back when the server refuses. Errors are the user's sentences.
[[nodiscard]] rt::Task<Result<void>> react(state::DmMsg message, std::string emoji, state::AppState state,
                                           bool add);

// Clears the conversation's unread routes, withdraws its notification and
// tells each server in a task of the calling scope; a failed mark waits in
// pending_reads for the link's next start.
void mark_read(const state::AppState& state, const state::Conversation& conversation);

}  // namespace kestrune::dm
