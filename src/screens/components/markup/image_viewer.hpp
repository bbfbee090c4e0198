#pragma once
// The full-window image viewer and the saving of an image to a file.

#include <optional>
#include <string>

#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::markup {

struct ImageLightboxProps {
  state::AppState state;
  std::string url;
  std::string name;
  ui::Callback<> onclose;
  bool operator==(const ImageLightboxProps&) const = default;
};

[[nodiscard]] ui::Element ImageLightbox(const ImageLightboxProps& props);

// Asks where to save, then stores the image there; a cancelled dialog leaves
// no trace, a failure sets the notice "Couldn't save “{}”: {}".
[[nodiscard]] rt::Task<void> save_image(std::string url, std::string name, state::AppState state);

}  // namespace kestrune::components::markup
