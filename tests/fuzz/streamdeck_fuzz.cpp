// Feeds arbitrary bytes to the Stream Deck control API's readers, as a local
// client could send them: the authentication message and the client actions.
// A play request that reads must keep its request id in its result message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/streamdeck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sd = kestrune::desktop::streamdeck;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto token = sd::parse_auth(text))
    (void)sd::token_matches(*token, "00000000-0000-4000-8000-000000000000");
  auto action = sd::parse_client_action(text);
  if (!action) return 0;
  if (auto* play = std::get_if<sd::action::PlaySoundboard>(&*action)) {
    const auto result = nlohmann::json::parse(sd::soundboard_result(play->request_id, false, play->id));
    if (result.at("request_id").is_null() != !play->request_id || result.at("ok") != false) std::abort();
  }
  return 0;
}
