#pragma once
// The Profile tab's five changes to the user's account on the open server:
// the user name, the password, picking and uploading the avatar, and the
// tagline and bio. Each click handler checks the tab's values at once and
// starts one task of the tab; the task writes its outcome into the tab's
// message values. An action ignores clicks while its own request runs.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "components/common/draft.hpp"
#include "desktop/file_chooser.hpp"
#include "state/handle.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::settings {

// The tab's own values: what the user typed and the outcome lines. The user
// name, tagline and bio hold only what the user changed over the saved
// values, which they follow otherwise (another device may change them).
struct ProfileValues {
  common::DraftField<std::string> name_input;
  ui::Signal<std::string> current_password_input;
  ui::Signal<std::string> new_password_input;
  ui::Signal<std::string> confirm_password_input;
  ui::Signal<std::string> account_message;
  ui::Signal<bool> account_ok;
  ui::Signal<std::string> avatar_path;
  ui::Signal<std::string> avatar_message;
  ui::Signal<bool> avatar_ok;  // with avatar_message: true marks a success
  common::DraftField<std::string> tagline_input;
  common::DraftField<std::string> bio_input;
  // (success, text) of the tagline and bio save.
  ui::Signal<std::optional<std::pair<bool, std::string>>> profile_message;
  // One flag per action while its request runs; never rendered.
  struct Running {
    bool name = false, password = false, browse = false, avatar = false, text = false;
  };
  std::shared_ptr<Running> running = std::make_shared<Running>();
  bool operator==(const ProfileValues&) const = default;
};

// "Save" of the user name row; `saved_name` is the open server's saved user name.
void save_user_name(const state::AppState& state, const ProfileValues& v, const std::string& saved_name);
// The tagline and bio as the open server has them (empty when unknown).
struct ProfileText {
  std::string tagline;
  std::string bio;
  bool operator==(const ProfileText&) const = default;
};
void change_password(const state::AppState& state, const ProfileValues& v);
// The image picker ("Images": png, jpg, jpeg, gif, webp); a pick fills the path field only.
void browse_avatar(const ProfileValues& v, std::shared_ptr<desktop::file_chooser::Dialogs> dialogs);
void upload_avatar(const state::AppState& state, const ProfileValues& v, const std::string& own_id,
                   bool uses_id);
// Sends both texts: the user's where they changed one, the saved one otherwise.
void save_profile_text(const state::AppState& state, const ProfileValues& v, bool uses_id,
                       const ProfileText& saved);

// The media type an avatar upload declares, from the file name's extension;
// "application/octet-stream" when it has none or an unknown one.
[[nodiscard]] std::string avatar_content_type(const std::string& path);

}  // namespace kestrune::components::settings
