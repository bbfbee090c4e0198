#pragma once
// The receiving side's conversation with the forwarding unit, shared by the
// stream viewer and listen-along: the wait for a consumer, reading its
// streams out of "rtp_parameters", the connect wait that also takes the
// server's refusal, and the time limit that every signalling wait runs under.
// The general waits and request writers are voice/voice_signalling.hpp's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "rt/combinators.hpp"
#include "rt/task.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::screenshare::viewer {

// A server that never answers must not hold a session for ever.
inline constexpr std::chrono::seconds kSignallingWait{10};

// A "consumed" reply.
struct Consumed {
  std::string id;
  std::string producer_id;
  nlohmann::json rtp_parameters;
};

// The answer to a consume request for `producer_id`: the reply; none after
// an "error" reply (logged "screenshare: viewer consume {} failed: {}") or a
// closed inbox; the cancelled error "viewer session cancelled" on stop.
// Everything else, "consumed" for other producers too, goes to the backlog.
[[nodiscard]] rt::Task<Result<std::optional<Consumed>>> await_consumed(voice::Backlog& backlog,
                                                                       voice::SignalInbox& inbox,
                                                                       voice::StopSignal& stop,
                                                                       std::string producer_id);

// "transport_connected" for `transport_id`; an "error" reply ends the wait
// with "connect_transport failed: {}" (the server's message). Other values go
// to the backlog; stop and a closed inbox as voice::next_voice_msg.
[[nodiscard]] rt::Task<Result<void>> await_connected_or_refused(voice::Backlog& backlog,
                                                                voice::SignalInbox& inbox,
                                                                voice::StopSignal& stop,
                                                                std::string transport_id);

// "encodings"[0]["ssrc"] and "encodings"[0]["rtx"]["ssrc"]: non-negative
// JSON integers only, cut to their low 32 bits.
[[nodiscard]] std::optional<std::uint32_t> consumed_ssrc(const nlohmann::json& rtp_parameters);
[[nodiscard]] std::optional<std::uint32_t> consumed_rtx_ssrc(const nlohmann::json& rtp_parameters);

// Runs `wait` for at most `limit`; past it fails with "timed out waiting for {what}".
template <class T>
[[nodiscard]] rt::Task<Result<T>> within_limit(std::string what, rt::Task<Result<T>> wait,
                                               std::chrono::milliseconds limit = kSignallingWait) {
  auto r = co_await rt::timeout(limit, std::move(wait));
  if (!r && r.error().is(ErrorKind::timed_out))
    co_return fail(Error::timed_out(fmt::format("timed out waiting for {}", what)));
  co_return r;
}

}  // namespace kestrune::screenshare::viewer
