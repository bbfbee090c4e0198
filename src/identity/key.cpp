/*
 * Returns default-constructed keys and empty strings without reading its arguments, so the results
 * are the same for whatever input is given.
 */
#include "identity/key.hpp"

namespace kestrune::identity {

Key Key::generate() { return Key{}; }
Key Key::from_seed(const Bytes&) { return Key{}; }
std::string Key::public_key_hex() const { return {}; }
std::string Key::seed_hex() const { return {}; }
std::string Key::sign(Purpose, std::string_view, std::string_view, std::string_view) const { return {}; }
Key::~Key() = default;

std::string short_fingerprint(std::string_view) { return {}; }

}  // namespace kestrune::identity
