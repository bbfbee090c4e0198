#pragma once
// The tint of an avatar, fetched and computed once per URL (bounded cache;
// a failure is tried again after a while).

#include <optional>
#include <string>
#include <string_view>

#include "markup/avatar_tint.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::markup {

using kestrune::markup::avatar_tint::AvatarLook;

// The look of a media URL's avatar; none when it cannot be fetched or decoded.
[[nodiscard]] rt::Task<std::optional<AvatarLook>> look_for(std::string url);

// The look of an encoded image (at most 512 KiB, decoded to at most 64
// megapixels); none when it does not decode.
[[nodiscard]] std::optional<AvatarLook> look_of_image(std::string_view encoded);

// A hook for the own user card: the look of the own avatar, looked up again
// whenever its URL changes (a new "?v=" included); no look without an avatar.
// The previous value stays readable while a new lookup runs.
[[nodiscard]] ui::Resource<std::optional<AvatarLook>> use_own_avatar_look(const state::AppState& state);

}  // namespace kestrune::components::markup
