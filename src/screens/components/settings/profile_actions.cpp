#include "components/settings/profile_actions.hpp"

#include <algorithm>
#include <filesystem>

#include "account/profile.hpp"
#include "api/client.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::settings {

namespace {

const base::log::Logger profile_log("settings");

// An avatar file is read whole before it is sent; larger ones are refused unread.
constexpr std::size_t kMaxAvatarFileBytes = 16u << 20;

// The open server's address and saved sign-in, as the click sees them.
struct Session {
  std::string address;
  models::AuthResponse auth;
};

std::optional<Session> open_session(const state::AppState& s) {
  return ui::untrack([&]() -> std::optional<Session> {
    const auto address = s->server.active_server.get();
    if (!address) return std::nullopt;
    auto auth = s->server.current_auth();
    if (!auth) return std::nullopt;
    return Session{*address, std::move(*auth)};
  });
}

api::Api session_api(const Session& session) { return api::Api{session.address, session.auth.token}; }

// Lowers the action's flag when its task ends, also when the tab drops it.
struct RunningGuard {
  std::shared_ptr<ProfileValues::Running> running;
  bool ProfileValues::Running::*flag;
  ~RunningGuard() { (*running).*flag = false; }
};

// True when the action may start; raises its flag.
bool claim(const ProfileValues& v, bool ProfileValues::Running::*flag) {
  if ((*v.running).*flag) return false;
  (*v.running).*flag = true;
  return true;
}

using TextField = common::DraftField<std::string>;

rt::Task<void> rename_task(Session session, std::string name, TextField::Pending field, ProfileValues v) {
  RunningGuard guard{v.running, &ProfileValues::Running::name};
  auto done = co_await session_api(session).update_username(std::move(name));
  if (!done) profile_log.warn("settings: username change failed: {}", done.error().message());
  if (done) v.name_input.saved(field);
  v.account_message.set(done ? "Username updated." : done.error().message());
  v.account_ok.set(done.has_value());
}

rt::Task<void> password_task(state::AppState s, Session session, std::string current, std::string next,
                             ProfileValues v) {
  RunningGuard guard{v.running, &ProfileValues::Running::password};
  auto changed = co_await session_api(session).change_password(std::move(current), std::move(next));
  if (!changed) {
    profile_log.warn("settings: password change failed: {}", changed.error().message());
    v.account_message.set(changed.error().message());
    v.account_ok.set(false);
    co_return;
  }
  if (*changed) {
    // The old session ends with the old password: keep the server's new one.
    s->server.replace_token(session.address, std::move(**changed));
  }
  v.current_password_input.set("");
  v.new_password_input.set("");
  v.confirm_password_input.set("");
  v.account_message.set("Password changed.");
  v.account_ok.set(true);
}

rt::Task<void> pick_task(std::shared_ptr<desktop::file_chooser::Dialogs> dialogs, ProfileValues v) {
  RunningGuard guard{v.running, &ProfileValues::Running::browse};
  auto picked = co_await dialogs->open_file({{"Images", {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"}}});
  if (!picked) co_return;
  v.avatar_path.set(base::unicode::replace_invalid(picked->string()));
}

rt::Task<void> avatar_task(state::AppState s, Session session, std::string path, std::string own_id,
                           bool uses_id, ProfileValues v) {
  RunningGuard guard{v.running, &ProfileValues::Running::avatar};
  auto read = co_await rt::spawn_blocking(
      [path] { return base::files::read(std::filesystem::path(path), kMaxAvatarFileBytes); });
  if (!read) {
    profile_log.warn("settings: couldn't read the avatar file: {}", read.error().message());
    v.avatar_ok.set(false);
    v.avatar_message.set("Could not read file: " + read.error().message());
    co_return;
  }
  auto uploaded =
      co_await session_api(session).upload_user_avatar(std::move(*read), avatar_content_type(path));
  if (!uploaded) {
    profile_log.warn("settings: avatar upload failed: {}", uploaded.error().message());
    v.avatar_ok.set(false);
    v.avatar_message.set("Upload failed.");
    co_return;
  }
  if (uses_id) co_await account::avatar_uploaded(s, session.address, own_id);
  s->members.avatar_added(own_id);
  v.avatar_ok.set(true);
  v.avatar_message.set("Avatar uploaded.");
}

rt::Task<void> text_task(state::AppState s, Session session, std::string tagline, std::string bio,
                         TextField::Pending tagline_field, TextField::Pending bio_field, bool uses_id,
                         ProfileValues v) {
  RunningGuard guard{v.running, &ProfileValues::Running::text};
  auto saved = co_await session_api(session).update_profile_text(tagline, bio);
  if (!saved) {
    profile_log.warn("settings: profile save failed: {}", saved.error().message());
    v.profile_message.set(std::pair{false, saved.error().message()});
    co_return;
  }
  if (uses_id) {
    account::profile_edited(s, session.address, [&](identity::Profile& p) {
      p.tagline = tagline;
      p.bio = bio;
    });
  }
  v.tagline_input.saved(tagline_field);
  v.bio_input.saved(bio_field);
  v.profile_message.set(std::pair{true, std::string("Profile saved.")});
}

}  // namespace

std::string avatar_content_type(const std::string& path) {
  const std::filesystem::path name = std::filesystem::path(path).filename();
  const std::string file = name.string();
  if (file.empty() || file == "..") return "application/octet-stream";
  const auto dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  const std::string ext = base::unicode::lower(file.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

void save_user_name(const state::AppState& s, const ProfileValues& v, const std::string& saved_name) {
  const std::string name(base::unicode::trim(v.name_input.shown_now(saved_name)));
  if (name.empty() || name == saved_name) return;
  auto session = open_session(s);
  if (!session || !claim(v, &ProfileValues::Running::name)) return;
  ui::spawn(rename_task(std::move(*session), name, v.name_input.pending(saved_name), v));
}

void change_password(const state::AppState& s, const ProfileValues& v) {
  const std::string current = v.current_password_input.peek();
  const std::string next = v.new_password_input.peek();
  if (current.empty() || next.empty()) return;
  if (next != v.confirm_password_input.peek()) {
    v.account_message.set("Passwords do not match.");
    v.account_ok.set(false);
    return;
  }
  auto session = open_session(s);
  if (!session || !claim(v, &ProfileValues::Running::password)) return;
  ui::spawn(password_task(s, std::move(*session), current, next, v));
}

void browse_avatar(const ProfileValues& v, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs) {
  if (!dialogs || !claim(v, &ProfileValues::Running::browse)) return;
  ui::spawn(pick_task(std::move(dialogs), v));
}

void upload_avatar(const state::AppState& s, const ProfileValues& v, const std::string& own_id,
                   bool uses_id) {
  const std::string path(base::unicode::trim(v.avatar_path.peek()));
  if (path.empty()) return;
  auto session = open_session(s);
  if (!session || !claim(v, &ProfileValues::Running::avatar)) return;
  ui::spawn(avatar_task(s, std::move(*session), path, own_id, uses_id, v));
}

void save_profile_text(const state::AppState& s, const ProfileValues& v, bool uses_id,
                       const ProfileText& saved) {
  auto session = open_session(s);
  if (!session || !claim(v, &ProfileValues::Running::text)) return;
  ui::spawn(text_task(s, std::move(*session), v.tagline_input.shown_now(saved.tagline),
                      v.bio_input.shown_now(saved.bio), v.tagline_input.pending(saved.tagline),
                      v.bio_input.pending(saved.bio), uses_id, v));
}

}  // namespace kestrune::components::settings
