#pragma once
// The identity carries one profile; each server account has its own. This
// keeps them in step: pushing profile parts to a server, applying an edit to
// the identity and sending it on, filling gaps from and to the servers, and
// syncing the vault with every reachable identity server.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "identity/vault_data.hpp"
#include "models/server_info.hpp"
#include "models/user.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::account {

// The parts of a profile to write to one server; an absent part is not sent.
struct ProfilePush {
  std::optional<std::pair<std::string, std::string>> text;  // tagline, bio
  std::optional<std::string> avatar;                        // image bytes
  std::optional<std::string> name;                          // the identity name, sent as "id_name"

  // Every part the profile has.
  [[nodiscard]] static ProfilePush all(const identity::Profile& profile);
  [[nodiscard]] bool empty() const { return !text && !avatar && !name; }
  bool operator==(const ProfilePush&) const = default;
};

// Writes the parts in order; each failure is logged and the next part still goes.
[[nodiscard]] rt::Task<void> push_profile_to(std::string address, std::string token, ProfilePush push);

// Starts one vault sync per awake, signed-in identity server and returns at once.
void push_all(const state::AppState& state);

// Starts the seeding task when the device has an identity.
void seed_profile(const state::AppState& state);

// How seeding finds the user's own account row on a server (account::own_entry).
using OwnEntryLookup =
    std::function<rt::Task<std::optional<models::UserEntry>>(std::string address, models::AuthResponse auth)>;

// The seeding task itself: the taking pass (gaps of the identity profile
// filled from the servers), the giving pass (gaps of the identity servers
// filled from the profile), then push_all. seed_profile runs it with own_entry.
[[nodiscard]] rt::Task<void> run_seeding(state::AppState state, OwnEntryLookup lookup);

// Renames the identity (its profile name, pushed to the awake identity
// servers): "Names must be 1 to 32 characters, on one line." for a name that
// is empty or longer than 32 characters after trimming, or holds a control
// character.
[[nodiscard]] std::expected<void, std::string> rename(const state::AppState& state, std::string_view name);

void profile_edited(const state::AppState& state, const std::string& edited_address,
                    const std::function<void(identity::Profile&)>& edit);

[[nodiscard]] rt::Task<void> avatar_uploaded(state::AppState state, std::string address, std::string user_id);

}  // namespace kestrune::account
