/*
 * Converts a Msg to JSON text and back, driven by the header's describe functions; a parse error
 * becomes an absent result.
 */
#include "identity/link_message.hpp"

#include "json/read.hpp"
#include "json/write.hpp"

namespace kestrune::identity::device_link {

std::string encode(const Msg& msg) { return json::to_string(msg); }

std::optional<Msg> decode(std::string_view payload) {
  auto msg = json::from_str<Msg>(payload);
  if (!msg) return std::nullopt;
  return std::move(*msg);
}

}  // namespace kestrune::identity::device_link
