// Feeds arbitrary text to the message token readers. Besides crashes and
// hangs: the custom-emoji encoder must leave its own output unchanged (tokens
// are copied, never encoded twice; mentions may legitimately change, since a
// new token can end the word before a following "@"), a path segment must never hold "/", "?", "#"
// or be "." or "..", and a link length must stay inside the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_content/custom_emoji.hpp"
#include "chat_content/links.hpp"
#include "chat_content/mentions.hpp"

namespace m = kestrune::chat_content;

namespace {
void require(bool holds) {
  if (!holds) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string id(36, 'a');
  const std::vector<std::pair<std::string, std::string>> members{{id, "Ann"},
                                                                 {std::string(36, 'b'), "Ann Lee"}};
  const std::string encoded = m::mentions::encode(text, members);
  (void)m::mentions::decode(encoded, {{id, "Ann"}});
  (void)m::mentions::trailing_query(text);
  struct E {
    std::string name, id;
  };
  const std::vector<E> emojis{{"party", "0123abcd-0000-0000-0000-00000000cafe"}};
  const std::string with_tokens = m::custom_emoji::encode(text, emojis);
  require(m::custom_emoji::encode(with_tokens, emojis) == with_tokens);
  (void)m::custom_emoji::decode(with_tokens);
  (void)m::custom_emoji::trailing_query(text);
  const std::string seg = m::links::path_segment(text);
  require(seg.find_first_of("/?#") == std::string::npos && seg != "." && seg != "..");
  require(m::links::link_length(text) <= size);
  (void)m::links::is_openable(text);
  (void)m::links::is_inline_image(text);
  (void)m::links::image_link_name(text);
  return 0;
}
