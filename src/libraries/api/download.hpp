#pragma once
// Streaming an answer's body into a file. The bytes go to a sibling
// temporary file that is renamed over the destination only once the whole
// body is on disk, so a failed download never leaves a partial file and
// never destroys a file that was there before.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "rt/task.hpp"

namespace kestrune::net {
class HttpResponse;
}

namespace kestrune::api::download {

using Progress = std::function<void(std::uint64_t written, std::optional<std::uint64_t> total)>;

// The body of `response` into `destination`; the number of bytes written.
// A body announced or grown past `max_bytes` is refused ("the server sent
// more than 64 MB") and what was written of it removed: a hostile or broken
// server cannot fill the disk.
[[nodiscard]] rt::Task<Result<std::uint64_t>> body_to_file(net::HttpResponse& response,
                                                           std::filesystem::path destination,
                                                           std::uint64_t max_bytes, Progress progress);

// The refusal body_to_file gives for `max_bytes`.
[[nodiscard]] std::string too_large_text(std::uint64_t max_bytes);

// The most a download of a server's file (an attachment, an image, a backup)
// takes when nothing smaller is known: the largest upload limit a server may
// set, 1024 GB.
inline constexpr std::uint64_t kMaxServerFileBytes = 1024ull << 30;

// api::media_proxy::get of `url`, then body_to_file.
[[nodiscard]] rt::Task<Result<void>> media_to_file(std::string url, std::filesystem::path destination,
                                                   std::uint64_t max_bytes, Progress progress);

}  // namespace kestrune::api::download
