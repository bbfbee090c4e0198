/*
 * Keeps the profile in the identity and the profiles of the user's server accounts in step.
 * run_seeding first fills what the identity lacks from the servers, then gives the servers what
 * they lack. profile_edited, which rename and avatar_uploaded go through, applies one change to
 * the identity and sends the changed parts to the other awake identity servers. Both lead to
 * push_all, which starts a background sync per server. The identity is shared state: write handles
 * are held only in functions that don't suspend, and values are copied out or looked up again
 * around network waits.
 */
#include "account/profile.hpp"

#include "base/unicode_text.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "account/log.hpp"
#include "account/login.hpp"
#include "account/server_list.hpp"
#include "account/vault_sync.hpp"
#include "api/client.hpp"
#include "base/base64.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::account {

namespace {

// A signed-in server account that takes part in identity work.
struct Target {
  std::string address;
  models::AuthResponse auth;
  // False for an ordinary account: seeding may take profile details from it, but the giving pass
  // leaves it out.
  bool identity = false;
};

// Signed-in, awake servers in saved order; `identity_only` keeps the
// identity accounts alone. Untracked: callers may run inside an effect.
std::vector<Target> awake_targets(const state::AppState& state, bool identity_only) {
  return ui::untrack([&] {
    std::vector<Target> targets;
    for (const models::ServerEntry& entry : state->server.servers.peek()) {
      if (!entry.auth || (identity_only && !entry.identity) || !state->server_awake(entry)) continue;
      // Copies the sign-in, so a target stays usable after the server list changes during a wait.
      targets.push_back(Target{entry.address, *entry.auth, entry.identity});
    }
    return targets;
  });
}

// Seeding looks at the open server first.
std::vector<Target> seeding_candidates(const state::AppState& state) {
  std::vector<Target> candidates = awake_targets(state, false);
  // The stable form keeps the saved order otherwise: with A, B, C saved and C open, the result is
  // C, A, B. Since the first server to offer a value fills the gap, this order decides whose
  // profile wins.
  if (const auto& open = state->server.active_server.peek())
    std::ranges::stable_partition(candidates, [&](const Target& t) { return t.address == *open; });
  return candidates;
}

// None and an empty string count the same here, as no text.
bool has_text(const std::optional<std::string>& tagline, const std::optional<std::string>& bio) {
  return (tagline && !tagline->empty()) || (bio && !bio->empty());
}

// What the identity profile lacks; none when the device has no identity.
struct Gaps {
  bool text = false;
  bool avatar = false;
};
std::optional<Gaps> profile_gaps(const state::AppState& state) {
  const auto& held = state->account.identity.peek();
  if (!held) return std::nullopt;
  const identity::Profile& profile = held->data.profile;
  // Tagline and bio form one unit: a bio alone means there is no text gap, so a tagline from a
  // server isn't mixed with it.
  return Gaps{profile.tagline.empty() && profile.bio.empty(), !profile.avatar.has_value()};
}

// Fills the gaps that are still open with what a server had; true when
// something was taken. A value the identity already has is never replaced.
bool take_into_identity(const state::AppState& state,
                        const std::optional<std::pair<std::string, std::string>>& text,
                        const std::optional<std::string>& avatar) {
  auto held = state->account.identity.write();
  // The identity may have gone while the server was being asked, so the earlier check in
  // taking_pass isn't enough.
  if (!*held) return false;
  const identity::VaultData kept = (*held)->data;
  identity::Profile& profile = (*held)->data.profile;
  bool took = false;
  // Tested again although the caller saw the gap, because the user may have filled it during the
  // wait. Both fields are taken together, even if one is empty.
  if (text && profile.tagline.empty() && profile.bio.empty()) {
    profile.tagline = text->first;
    profile.bio = text->second;
    took = true;
  }
  if (avatar && !profile.avatar) {
    // The profile holds base64 text, while the server hands over raw bytes; decoded_avatar
    // reverses this before an upload.
    profile.avatar = base::base64::encode(*avatar);
    took = true;
  }
  if (!took) return false;
  profile.updated = identity::now_ms();
  if ((*held)->data != kept) save(**held);
  return true;
}

// The reference parameters point into the frame of run_seeding, which awaits this task to its end
// and so keeps them alive.
rt::Task<void> taking_pass(state::AppState state, const std::vector<Target>& candidates,
                           const OwnEntryLookup& lookup) {
  for (const Target& candidate : candidates) {
    // Worked out anew for each server, so the pass stops as soon as nothing is missing. If A
    // supplies the text and B the avatar, a third server is not asked at all.
    const auto gaps = profile_gaps(state);
    if (!gaps || (!gaps->text && !gaps->avatar)) co_return;
    auto find_row = lookup(candidate.address, candidate.auth);
    const auto row = co_await std::move(find_row);
    if (!row) continue;

    std::optional<std::pair<std::string, std::string>> text;
    if (gaps->text && has_text(row->tagline, row->bio))
      text.emplace(row->tagline.value_or(""), row->bio.value_or(""));
    std::optional<std::string> avatar;
    if (gaps->avatar && row->has_avatar) {
      const api::Api api = api::Api::create(candidate.address);
      auto fetch = api.get_user_avatar(row->id);
      auto fetched = co_await std::move(fetch);
      // Three things must hold: the request worked, the server has an avatar, and it isn't empty.
      // A failure leaves the gap for the next candidate.
      if (fetched && *fetched && !(*fetched)->empty()) avatar = std::move(**fetched);
    }
    if (!text && !avatar) continue;
    if (take_into_identity(state, text, avatar))
      logger.info("identity: took profile details from {} into the Kestrune ID", candidate.address);
  }
}

// The parts of `full` that the server's account lacks.
ProfilePush missing_on_server(const ProfilePush& full, const models::UserEntry& row) {
  // Text and avatar go only to an account that has none, so what the user set there stays. The
  // name is different: it is sent whenever it differs from the identity's.
  ProfilePush push;
  if (!has_text(row.tagline, row.bio)) push.text = full.text;
  if (!row.has_avatar) push.avatar = full.avatar;
  if (full.name && row.id_name != full.name) push.name = full.name;
  return push;
}

rt::Task<void> giving_pass(state::AppState state, const std::vector<Target>& candidates,
                           const OwnEntryLookup& lookup) {
  ProfilePush full;
  {
    // The scope ends the reference into the identity before the first wait; the loop works on the
    // copy in full.
    const auto& held = state->account.identity.peek();
    if (!held) co_return;
    full = ProfilePush::all(held->data.profile);
  }
  if (!full.empty()) {
    for (const Target& candidate : candidates) {
      // The candidates include ordinary accounts for the taking pass; only identity accounts are
      // given anything.
      if (!candidate.identity) continue;
      auto find_row = lookup(candidate.address, candidate.auth);
      // The row is looked up afresh instead of being kept from the taking pass, so the comparison
      // uses the account's current state.
      const auto row = co_await std::move(find_row);
      if (!row) continue;
      ProfilePush push = missing_on_server(full, *row);
      if (push.empty()) continue;
      auto send = push_profile_to(candidate.address, candidate.auth.token, std::move(push));
      co_await std::move(send);
    }
  }
  // Runs even when the profile was empty or no server lacked anything, so that each awake identity
  // server gets a sync after seeding.
  push_all(state);
}

std::optional<std::string> decoded_avatar(const std::optional<std::string>& avatar) {
  if (!avatar) return std::nullopt;
  return base::base64::decode_strict(*avatar);
}

// The parts that an edit changed, with their new values.
ProfilePush changes_between(const identity::Profile& before, const identity::Profile& after) {
  ProfilePush push;
  // A change to either field sends both, because the server call sets the two together.
  if (after.tagline != before.tagline || after.bio != before.bio) push.text.emplace(after.tagline, after.bio);
  if (after.avatar != before.avatar) push.avatar = decoded_avatar(after.avatar);
  if (after.username != before.username) push.name = after.username;
  return push;
}

}  // namespace

ProfilePush ProfilePush::all(const identity::Profile& profile) {
  ProfilePush push;
  // One filled field is enough: an empty tagline with the bio "x" gives the pair of an empty
  // string and "x". Parts without content stay none and are not sent.
  if (!profile.tagline.empty() || !profile.bio.empty()) push.text.emplace(profile.tagline, profile.bio);
  push.avatar = decoded_avatar(profile.avatar);
  if (!profile.username.empty()) push.name = profile.username;
  return push;
}

// Up to three separate requests, one for each part that is set. A failure is logged and the next
// part is still tried, so a server can end up with some of the parts.
rt::Task<void> push_profile_to(std::string address, std::string token, ProfilePush push) {
  const api::Api api{address, std::move(token)};
  if (push.text) {
    auto call = api.update_profile_text(push.text->first, push.text->second);
    auto done = co_await std::move(call);
    if (!done) logger.warn("identity: profile text to {} failed: {}", address, done.error().message());
  }
  if (push.avatar) {
    // Servers re-encode what they keep, so the declared type does not matter.
    auto call = api.upload_user_avatar(std::move(*push.avatar), "image/png");
    auto done = co_await std::move(call);
    if (!done) logger.warn("identity: avatar to {} failed: {}", address, done.error().message());
  }
  if (push.name) {
    auto call = api.update_id_name(*push.name);
    auto done = co_await std::move(call);
    if (!done) logger.warn("identity: ID name to {} failed: {}", address, done.error().message());
  }
}

// Starts the syncs and returns without waiting for them. The targets are a temporary list, so
// their strings can be moved into the tasks.
void push_all(const state::AppState& state) {
  for (Target& target : awake_targets(state, true))
    ui::spawn_root(sync_logged(state, std::move(target.address), std::move(target.auth.token)));
}

void seed_profile(const state::AppState& state) {
  if (!state->account.identity.peek()) return;
  // Runs in the background with own_entry as the lookup; the caller isn't held up and sees no
  // errors.
  ui::spawn_root(run_seeding(state, own_entry));
}

// Taking has to finish before giving starts, so that an avatar found on one server reaches the
// others in the same run. The candidate list is fixed at the start and lives in this frame for
// both passes.
rt::Task<void> run_seeding(state::AppState state, OwnEntryLookup lookup) {
  const std::vector<Target> candidates = seeding_candidates(state);
  auto take = taking_pass(state, candidates, lookup);
  co_await std::move(take);
  auto give = giving_pass(state, candidates, lookup);
  co_await std::move(give);
}

// The edit runs before this returns, so a callback may capture the caller's locals by reference.
// It is called with the write handle held.
void profile_edited(const state::AppState& state, const std::string& edited_address,
                    const std::function<void(identity::Profile&)>& edit) {
  if (!state->account.identity.peek()) return;
  identity::Profile before;
  identity::Profile after;
  {
    auto held = state->account.identity.write();
    const identity::VaultData kept = (*held)->data;
    identity::Profile& profile = (*held)->data.profile;
    before = profile;
    edit(profile);
    // The timestamp moves only if the edit changed something, so setting the same name again
    // leaves the vault equal to kept and nothing is saved.
    if (profile != before) profile.updated = identity::now_ms();
    if ((*held)->data != kept) save(**held);
    after = profile;
  }
  // Both copies carry the timestamp, so they are equal only when the edit did nothing; no request
  // is sent then.
  if (after == before) return;

  const ProfilePush push = changes_between(before, after);
  if (!push.empty()) {
    for (Target& target : awake_targets(state, true)) {
      // That server already has the change, as the edit was made there.
      if (target.address == edited_address) continue;
      // The push is copied, not moved, because each task needs its own.
      ui::spawn_root(push_profile_to(std::move(target.address), std::move(target.auth.token), push));
    }
  }
  // This also covers the server skipped above: it has the new profile value, but its sync is still
  // due.
  push_all(state);
}

std::expected<void, std::string> rename(const state::AppState& state, std::string_view name) {
  const std::string_view trimmed = base::unicode::trim(name);
  std::size_t count = 0;
  bool control = false;
  // Counts characters, not bytes, by stepping over each sequence according to its first byte.
  // "Zoë" is 4 bytes with widths 1, 1 and 2, so it counts as 3.
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    const std::size_t width = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t point = c;
    // Only two-byte sequences need decoding, since the control characters above ASCII, U+0080 to
    // U+009F, are encoded that way: C2 85 gives (2 << 6) | 5 = 0x85, a control. For longer
    // sequences point stays the first byte, at least 0xE0 and outside the range tested below.
    if (width == 2 && i + 1 < trimmed.size())
      point = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(trimmed[i + 1]) & 0x3Fu);
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) control = true;
    i += width;
    ++count;
  }
  // The loop trusts the first bytes, so its count means something only for valid UTF-8; malformed
  // input is turned away by the last test here.
  if (count == 0 || count > 32 || control || !base::unicode::is_utf8(trimmed))
    return std::unexpected(std::string("Names must be 1 to 32 characters, on one line."));
  const std::string renamed(trimmed);
  profile_edited(state, "", [&](identity::Profile& profile) { profile.username = renamed; });
  return {};
}

namespace {

// 8 << 20 is 8,388,608 bytes; an avatar of exactly that size is still accepted.
constexpr std::size_t kMaxAvatarBytes = 8u << 20;

// Why avatar bytes fetched back are not kept: too large, or not a PNG, JPEG,
// GIF or WebP by their signature; none when they are fine.
std::optional<std::string> refused_avatar(std::string_view bytes) {
  if (bytes.size() > kMaxAvatarBytes) return "the avatar is larger than 8 MiB";
  const bool png = bytes.starts_with("\x89PNG\r\n\x1a\n");
  const bool jpeg = bytes.starts_with("\xff\xd8\xff");
  const bool gif = bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a");
  // A WebP file has RIFF, four bytes of size and then WEBP, hence offset 8 and at least 8 + 4 = 12
  // bytes. The length test comes first because substr throws when its start lies past the end.
  const bool webp = bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
  if (!png && !jpeg && !gif && !webp) return "the avatar is not a PNG, JPEG, GIF or WebP image";
  return std::nullopt;
}

}  // namespace

// Takes the avatar as the server now stores it, not as it was uploaded, into the identity.
// Failures are logged only, since the upload itself has already succeeded.
rt::Task<void> avatar_uploaded(state::AppState state, std::string address, std::string user_id) {
  if (!state->account.identity.peek() || !is_identity_server(state->server.servers.peek(), address))
    co_return;
  const api::Api api = api::Api::create(address);
  auto fetch = api.get_user_avatar(std::move(user_id));
  auto fetched = co_await std::move(fetch);
  // The outer result is the request, the inner one whether there is an avatar; the two are logged
  // separately.
  if (!fetched) {
    logger.warn("identity: couldn't fetch the new avatar back: {}", fetched.error().message());
    co_return;
  }
  // The upload has just succeeded, so a missing avatar is a failure here.
  if (!*fetched) {
    logger.warn("identity: couldn't fetch the new avatar back: avatar fetch failed: {}",
                base::status_text(404));
    co_return;
  }
  // The bytes go into identity.json and on to every identity server: only an
  // image a profile can show, of a size every server takes.
  if (const auto refused = refused_avatar(**fetched)) {
    logger.warn("identity: couldn't fetch the new avatar back: {}", *refused);
    co_return;
  }
  const std::string avatar = base::base64::encode(**fetched);
  // Passing the address keeps the avatar from being sent back to the server it came from.
  // profile_edited checks for an identity itself, so one that vanished during the fetch is handled
  // there.
  profile_edited(state, address, [&](identity::Profile& profile) { profile.avatar = avatar; });
}

}  // namespace kestrune::account
