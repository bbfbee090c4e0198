#pragma once
// Waiting for the page to paint what was rendered so far, for work that can
// wait and would otherwise take a core from that paint:
//   show(first_rows);
//   co_await ui::painted();
//   co_await rt::spawn_blocking(read_the_rest);

#include <chrono>

#include <string_view>

#include "rt/task.hpp"

namespace kestrune::ui {

// The script the page runs for painted(); a test's page answers it.
inline constexpr std::string_view kPaintedScript =
    "await new Promise((go) => { requestAnimationFrame(() => setTimeout(go, 0)); setTimeout(go, 1000); });";

// Sends the renders waiting now to the page and resumes once it has painted
// them (a timer set from the next frame's animation callback runs after its
// paint). A page that draws no frames, or never answers, lets it go after
// `at_most` all the same; so does a page that is gone.
[[nodiscard]] rt::Task<void> painted(std::chrono::milliseconds at_most = std::chrono::milliseconds(1000));

}  // namespace kestrune::ui
