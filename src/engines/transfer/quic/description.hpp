#pragma once
// The signalling payload of the direct path (the "quic" member of an offer
// or an answer): the sender's ICE credentials, its candidates and its
// certificate's fingerprint. It comes from the other side through the chat
// server, so the reader bounds every count and length before anything is
// handed to the ICE agent.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::transfer::quic {

// A side has at most three candidates (IPv4 host, its public address, IPv6
// host); the agent pairs every remote candidate with every local one.
inline constexpr std::size_t kMaxCandidates = 32;
// A candidate line with IPv6 addresses, related address and ufrag is under 200 bytes.
inline constexpr std::size_t kMaxCandidateText = 512;
// ICE credentials: 4 to 256 characters for the user fragment, 22 to 256 for
// the password, letters, digits, "+" and "/" only.
inline constexpr std::size_t kMinUfrag = 4;
inline constexpr std::size_t kMinPwd = 22;
inline constexpr std::size_t kMaxCredential = 256;
// 64 hexadecimal digits; anything longer is not a fingerprint.
inline constexpr std::size_t kMaxFingerprintText = 64;

struct Description {
  std::string ufrag;
  std::string pwd;
  std::vector<std::string> candidates;
  std::string fingerprint;  // 64 lower-case hexadecimal digits

  [[nodiscard]] nlohmann::json to_json() const;
  // None when a key is missing, of the wrong type, or out of the bounds above.
  [[nodiscard]] static std::optional<Description> from_json(const nlohmann::json& value);
  bool operator==(const Description&) const = default;
};

// Letters, digits, "+" and "/", `min` to 256 of them.
[[nodiscard]] bool is_ice_credential(std::string_view text, std::size_t min);

}  // namespace kestrune::transfer::quic
