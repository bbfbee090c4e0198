#pragma once
// The notice line's sentence for a request to the server that failed. An
// error's own text is for the log: it names addresses, statuses and library
// faults ("error sending request for url (…)", "500 Internal Server Error",
// "error decoding response body"). The notice says instead what kind of
// failure it was, after what was being done; a refusal that the request
// words itself (no permission to send here, a message too long) keeps those
// words, and so does a sentence of the program's own.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kestrune::api {

// `action` names what failed, as a sentence start: "Couldn't send the message".
[[nodiscard]] std::string failure_notice(std::string_view action, const Error& error);

}  // namespace kestrune::api
