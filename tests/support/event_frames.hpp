#pragma once
// Push-event frames as the server writes them: the payload with its tag.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrune::testing {

[[nodiscard]] inline std::string event_frame(std::string_view tag, nlohmann::json payload) {
  payload["event"] = tag;
  return payload.dump();
}

}  // namespace kestrune::testing
