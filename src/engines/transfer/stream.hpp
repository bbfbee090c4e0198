#pragma once
// The two halves of a transfer conversation over a Link: the sender's
// paced stream of data frames ending in a digest, and the receiver's loops
// that write what arrives, report progress and answer with a verdict. Disk
// work runs on blocking workers behind bounded queues.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "transfer/file_list.hpp"
#include "transfer/proto.hpp"

namespace kestrune::transfer::proto {

// Called with a byte count of the stream (never blocks).
using Reporter = std::function<void(std::uint64_t)>;

// A peer that sends nothing but keepalives for this long is taken as gone.
inline constexpr auto kSilenceLimit = std::chrono::seconds(120);

// Pacing: the smaller non-zero limit of the two, 0 when neither limits.
[[nodiscard]] std::uint64_t effective_limit(std::uint64_t live, std::uint64_t receiver);
// Data bytes per frame: 10 ms worth at the limit, within 4,096..65,536.
[[nodiscard]] std::size_t chunk_size(std::uint64_t limit);
// When the frame after one of `bytes` may go: a sender that fell behind
// catches up by at most 20 ms.
[[nodiscard]] rt::Instant next_schedule(std::optional<rt::Instant> schedule, rt::Instant now,
                                        std::size_t bytes, std::uint64_t limit);

// Sends one file from `start` (bytes the receiver holds); the whole file's
// digest decides the verdict.
[[nodiscard]] rt::Task<Outcome<void>> send(Link& link, std::filesystem::path source, std::uint64_t size,
                                           std::uint64_t start, rt::OneshotReceiver<>& cancel,
                                           rt::WatchReceiver<std::uint64_t> limit, Reporter progress);

// Sends the file list, takes the receiver's resume position, then the data.
[[nodiscard]] rt::Task<Outcome<void>> send_batch(Link& link, std::shared_ptr<const batch::Outgoing> outgoing,
                                                 rt::OneshotReceiver<>& cancel,
                                                 rt::WatchReceiver<std::uint64_t> limit, Reporter progress);

// Receives one file into `part` from `offset`.
[[nodiscard]] rt::Task<Outcome<void>> receive(Link& link, std::filesystem::path part, std::uint64_t size,
                                              std::uint64_t offset, rt::OneshotReceiver<>& cancel,
                                              rt::WatchReceiver<std::uint64_t> limit, Reporter progress);

// Receives a batch into the staging folder.
[[nodiscard]] rt::Task<Outcome<std::shared_ptr<const batch::Incoming>>> receive_batch(
    Link& link, rt::OneshotReceiver<>& cancel, std::filesystem::path staging, std::uint64_t offered_size,
    Reporter progress, rt::WatchReceiver<std::uint64_t> limit);

// Waits until every receive writer started so far has written out what it
// was handed and returned (a stopped session leaves its writer running), or
// until `deadline`; false when some were still writing then.
bool wait_for_writers(std::chrono::steady_clock::time_point deadline);

}  // namespace kestrune::transfer::proto
