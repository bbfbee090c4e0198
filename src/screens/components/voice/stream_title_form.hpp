#pragma once
// The floating form above the voice status card that retitles the user's own
// running stream: it stores the title and tells the voice server
// ("set_stream_title"). The card opens it and closes it through `onclose`.

#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

struct StreamTitleFormProps {
  state::AppState state;
  ui::Callback<> onclose;
  bool operator==(const StreamTitleFormProps&) const = default;
};

[[nodiscard]] ui::Element StreamTitleForm(const StreamTitleFormProps& props);

}  // namespace kestrune::components::voice
