#pragma once
// Awaiting the HTTP client from tasks: the request's head, one body chunk,
// or the whole body. A task resumes on its own executor; cancelling the task
// aborts the request it waits for.

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "net/http_client.hpp"
#include "rt/task.hpp"

namespace kestrune::net {

// Sends the request and waits for the answer's head.
[[nodiscard]] rt::Task<Result<HttpResponse>> send(const HttpClient& client, HttpRequest request);

// The next body chunk, or nothing at the end.
[[nodiscard]] rt::Task<Result<std::optional<std::string>>> read_chunk(HttpResponse& response);

// The rest of the body, at most `limit` bytes: a longer one, or one whose
// declared length is longer (then nothing is read), fails with
// body_too_large(limit). Dropping the response then ends the transfer.
[[nodiscard]] rt::Task<Result<std::string>> read_all(HttpResponse& response, std::size_t limit);

// "response body too large (more than 8 MiB)".
[[nodiscard]] Error body_too_large(std::size_t limit);

}  // namespace kestrune::net
