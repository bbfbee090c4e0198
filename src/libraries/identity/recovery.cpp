#include "identity/recovery.hpp"

#include <sodium.h>

#include "base/unicode_text.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/secret_text.hpp"

namespace kestrune::identity {

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kCodeChars = 30;
constexpr std::size_t kGroupChars = 5;
constexpr std::string_view kSalt = "tolvaxin-gempricu-v1";
constexpr std::string_view kSigningInfo = "recovery-signing-key";
constexpr std::string_view kVaultInfo = "vault-key";

using Bytes32 = std::array<std::uint8_t, 32>;

// Puts the 30 code characters of a typed text into `code` (reserved by the
// caller, so no reallocation leaves a copy behind); false when the text is
// no code. Separators (white space and "-") go; lower case and the
// look-alikes I, L and O are read as the characters they stand for.
bool normalise(std::string_view typed, std::string& code) {
  for (std::size_t i = 0; i < typed.size();) {
    const base::unicode::CodePoint c = base::unicode::next_code_point(typed, i);
    if (c < 0) return false;
    if (c == '-' || base::unicode::is_white_space(c)) continue;
    if (c >= 0x80) return false;  // no alphabet character is outside ASCII
    char ch = static_cast<char>(c);
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch == 'I' || ch == 'L') ch = '1';
    if (ch == 'O') ch = '0';
    if (kAlphabet.find(ch) == std::string_view::npos || code.size() == kCodeChars) return false;
    code += ch;
  }
  return code.size() == kCodeChars;
}

using crypto::hkdf_sha256;

}  // namespace

UnconfirmedCode::~UnconfirmedCode() { crypto::secret::wipe(text); }

RecoveryKeys::~RecoveryKeys() { sodium_memzero(vault_key.data(), vault_key.size()); }

std::string new_recovery_code() {
  std::array<std::uint8_t, kCodeChars> random{};
  randombytes_buf(random.data(), random.size());
  std::string code;
  for (std::size_t i = 0; i < random.size(); ++i) {
    if (i > 0 && i % kGroupChars == 0) code += '-';
    code += kAlphabet[random[i] & 0x1F];
  }
  sodium_memzero(random.data(), random.size());
  return code;
}

std::optional<RecoveryKeys> recovery_from_code(std::string_view typed) {
  std::string code;
  code.reserve(kCodeChars);
  std::optional<RecoveryKeys> keys;
  if (normalise(typed, code)) {
    Bytes32 seed = hkdf_sha256(code, kSalt, kSigningInfo);
    keys.emplace(RecoveryKeys{Key::from_seed(seed), hkdf_sha256(code, kSalt, kVaultInfo)});
    sodium_memzero(seed.data(), seed.size());
  }
  crypto::secret::wipe(code);
  return keys;
}

}  // namespace kestrune::identity
