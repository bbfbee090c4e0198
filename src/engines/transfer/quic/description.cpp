/*
 * Writes a direct-path description as a JSON object and reads one back under the header's bounds.
 * Reading checks types first, then the two credentials, then sizes, and copies the strings out
 * last, so a caller gets a complete description or none and never a partly filled one.
 */
#include "transfer/quic/description.hpp"

namespace kestrune::transfer::quic {

using Json = nlohmann::json;

namespace {

// The pointer looks into `object`, so it holds only while that JSON value lives unchanged; null
// covers both a missing key and a value of another type.
const std::string* text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool ice_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

bool is_ice_credential(std::string_view text, std::size_t min) {
  if (text.size() < min || text.size() > kMaxCredential) return false;
  for (char c : text)
    if (!ice_char(c)) return false;
  return true;
}

Json Description::to_json() const {
  return Json{{"candidates", candidates}, {"fingerprint", fingerprint}, {"pwd", pwd}, {"ufrag", ufrag}};
}

std::optional<Description> Description::from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const auto* ufrag = text_of(v, "ufrag");
  const auto* pwd = text_of(v, "pwd");
  const auto* fingerprint = text_of(v, "fingerprint");
  auto list = v.find("candidates");
  if (!ufrag || !pwd || !fingerprint || list == v.end() || !list->is_array()) return std::nullopt;
  if (!is_ice_credential(*ufrag, kMinUfrag) || !is_ice_credential(*pwd, kMinPwd)) return std::nullopt;
  // Only the fingerprint's length is bounded here; turning it into a pin, which can still fail, is
  // left to Peer::set_remote.
  if (fingerprint->size() > kMaxFingerprintText || list->size() > kMaxCandidates) return std::nullopt;
  Description d;
  d.candidates.reserve(list->size());
  for (const auto& c : *list) {
    if (!c.is_string()) return std::nullopt;
    const auto& text = c.get_ref<const std::string&>();
    if (text.size() > kMaxCandidateText) return std::nullopt;
    d.candidates.push_back(text);
  }
  d.ufrag = *ufrag;
  d.pwd = *pwd;
  d.fingerprint = *fingerprint;
  return d;
}

}  // namespace kestrune::transfer::quic
