#pragma once
// Image sources from the capture layer (window icons, application icons,
// snapshots) go into the page as `src` attributes: only inline images of
// the kinds the capture layer makes are let through, so a listed name or a
// stray path can never make the page load something.

#include <optional>
#include <string>

namespace kestrune::components::screenshare {

// `url` when it is a base64 "data:" URL of a PNG, SVG or JPEG image; none otherwise.
[[nodiscard]] std::optional<std::string> image_data_url(std::optional<std::string> url);

}  // namespace kestrune::components::screenshare
