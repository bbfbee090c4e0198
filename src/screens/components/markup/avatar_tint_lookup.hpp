#pragma once
// The tint of an avatar, fetched and computed once per URL (bounded cache;
// a failure is tried again after a while). The picture is decoded on the
// blocking pool, never on the UI thread, and at a small size.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/media_proxy.hpp"
#include "chat_content/avatar_tint.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::markup {

using kestrune::chat_content::avatar_tint::AvatarLook;

// The look of a media URL's avatar; none when it cannot be fetched or decoded.
// Calls for a URL whose lookup is under way wait for that one.
[[nodiscard]] rt::Task<std::optional<AvatarLook>> look_for(std::string url);

// The longest side an avatar is decoded to: its colours are all a tint
// needs, so a larger picture is scaled down as it decodes.
inline constexpr int kTintSide = 256;
// Pictures whose header announces more pixels than this are refused before
// any is decoded (some formats decode at full size before scaling down): the
// bound the media scheme holds avatars to.
inline constexpr long long kMaxAvatarPixels = static_cast<long long>(api::media_proxy::kMaxPicturePixels);

struct DecodedSize {
  int width = 0;
  int height = 0;
  bool operator==(const DecodedSize&) const = default;
};

// The look of an encoded image (at most 512 KiB, at most kMaxAvatarPixels,
// decoded to at most kTintSide on its longer side); none when it does not
// decode. `decoded`, when given, receives the size of the pixels counted.
[[nodiscard]] std::optional<AvatarLook> look_of_image(std::string_view encoded,
                                                      DecodedSize* decoded = nullptr);

namespace detail {
// look_for with the decoding step given: the seam where tests see on which
// thread, and how often, a picture is decoded.
using Decode = std::function<std::optional<AvatarLook>(std::string_view)>;
[[nodiscard]] rt::Task<std::optional<AvatarLook>> look_for(std::string url, Decode decode);
}  // namespace detail

// A hook for the own user card: the look of the own avatar, looked up again
// whenever its URL changes (a new "?v=" included); no look without an avatar.
// The previous value stays readable while a new lookup runs.
[[nodiscard]] ui::Resource<std::optional<AvatarLook>> use_own_avatar_look(const state::AppState& state);

}  // namespace kestrune::components::markup
