#pragma once
// The tint of an avatar, fetched and computed once per URL (bounded cache;
// a failure is tried again after a while).

#include <optional>
#include <string>

#include "markup/avatar_tint.hpp"
#include "rt/task.hpp"

namespace kestrune::components::markup {

using kestrune::markup::avatar_tint::AvatarLook;

[[nodiscard]] rt::Task<std::optional<AvatarLook>> look_for(std::string url);

}  // namespace kestrune::components::markup
