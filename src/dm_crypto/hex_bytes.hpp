#pragma once
// Hex texts of any length as raw bytes, for the sealed DM values. Internal to dm_crypto.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::dm_crypto::detail {

// The bytes of an even-length text of hex digits (either case); none for anything else.
[[nodiscard]] std::optional<std::string> decode_hex(std::string_view text);
// Lower-case hex of raw bytes.
[[nodiscard]] std::string encode_hex(std::string_view bytes);

}  // namespace kestrune::dm_crypto::detail
