/*
 * Sending and editing share one coroutine that seals the text, passes the result to the caller's
 * write and, when the server reports changed keys, repairs them and seals again. The callers
 * differ in their route: a new message picks one from the conversation, while an edit is bound to
 * the address and peer kept in the message. Sending also parses the server's answer and adds the
 * envelope to the state itself; editing and deleting leave the local list alone.
 */
#include "dm/sending.hpp"

#include "account/dm_key_store.hpp"
#include "api/client.hpp"
#include "dm/conversations.hpp"
#include "dm/events.hpp"
#include "dm/lookups.hpp"
#include "dm/sealing.hpp"
#include "json/read.hpp"
#include "models/dm_envelope.hpp"
#include "state/app_state.hpp"

namespace kestrune::dm {

namespace {

// Seals and writes through `write` (send or edit), with one key repair after a 409.
template <class Write>
rt::Task<Result<void>> sealed_write(state::AppState state, models::DmRoute route, std::string text,
                                    std::int64_t ts, Write write) {
  // At most two rounds run: `healed` turns true after a successful repair, so a second KeyChanged
  // ends in kKeysStillRejected. Sealing belongs inside the loop because the second round needs the
  // repaired keys, which is also why `text` is not moved into seal_for and `write` must be
  // callable twice.
  for (bool healed = false;;) {
    auto sealed = seal_for(state, route, text, ts);
    if (!sealed) co_return std::unexpected(sealed.error());
    auto written = co_await write(to_api(std::move(*sealed)));
    if (written) co_return Result<void>{};
    // The server's and the HTTP client's texts are shown as they are.
    if (written.error().kind != api::DmSendError::Kind::KeyChanged) co_return fail(written.error().message());
    if (healed) co_return fail(std::string(kKeysStillRejected));
    auto repaired = co_await account::heal_keys(state, route);
    if (!repaired) co_return repaired;
    healed = true;
  }
}

}  // namespace

rt::Task<Result<void>> send_text(state::AppState state, state::Conversation conversation, std::string text,
                                 std::int64_t ts) {
  auto route = pick_route(state, conversation);
  if (!route) co_return fail(std::string(kNoServerReachable));
  auto api = api_for(state, route->address);
  if (!api) co_return fail("Not logged in");
  std::optional<nlohmann::json> answer;
  // Capturing by reference holds across the suspensions because `route`, `api` and `answer` live
  // in this coroutine's frame, which waits for sealed_write to finish.
  auto write = [&](api::Sealed sealed) -> rt::Task<std::expected<void, api::DmSendError>> {
    auto sent = co_await api->send_dm(route->user_id, std::move(sealed));
    if (!sent) co_return std::unexpected(sent.error());
    answer = std::move(*sent);
    co_return std::expected<void, api::DmSendError>{};
  };
  auto written = co_await sealed_write(state, *route, std::move(text), ts, write);
  if (!written) co_return written;
  // `answer` is always filled here: sealed_write succeeds only after a write that stored it.
  auto envelope = json::from_value<models::DmEnvelope>(*answer);
  if (!envelope) co_return fail(envelope.error().message());
  apply_new_message(state, route->address, std::move(*envelope), false);
  co_return Result<void>{};
}

rt::Task<Result<void>> save_edit(state::AppState state, state::DmMsg message, std::string text,
                                 std::int64_t ts) {
  auto api = api_for(state, message.address);
  if (!api) co_return fail("Not logged in");
  const models::DmRoute route{message.address, message.peer_id};
  auto write = [&](api::Sealed sealed) {
    return api->edit_dm(message.peer_id, message.id, std::move(sealed));
  };
  co_return co_await sealed_write(state, route, std::move(text), ts, write);
}

rt::Task<Result<void>> delete_message(state::AppState state, state::DmMsg message) {
  auto api = api_for(state, message.address);
  if (!api) co_return fail("Not logged in");
  // The client's error already reads "delete failed: {status}".
  co_return co_await api->delete_dm(message.peer_id, message.id);
}

}  // namespace kestrune::dm
