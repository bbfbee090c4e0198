// Feeds arbitrary bytes to the push-event reader (from text and from a parsed
// value) and to the message list reader. Any crash, hang or leak is a fault;
// a failed read is an ordinary outcome.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "models/message.hpp"
#include "models/ws_event.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto event = kestrune::json::from_str<kestrune::models::WsEvent>(text);
  auto messages = kestrune::json::from_str<std::vector<kestrune::models::Message>>(text);
  auto one = kestrune::json::from_str<kestrune::models::Message>(text);
  (void)messages;
  (void)one;

  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) {
    auto from_value = kestrune::json::from_value<kestrune::models::WsEvent>(parsed);
    // The text and the parsed value follow the same rules, except where the
    // text has a duplicate key (the parsed value keeps one of them).
    (void)from_value;
  }
  (void)event;
  return 0;
}
