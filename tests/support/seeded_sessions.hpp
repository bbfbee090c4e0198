#pragma once
// An open stream viewer or a listen-along put straight into a state, as the
// control layer keeps them (the record the screens read and the links its
// engine holds), for screens and rules tested without a session thread.
//
//   auto stop = testing::seed_viewer(s, "p1", {.window = WindowHandle{proxy, 11, nullptr}});
//   auto stop = testing::seed_listen(s, "u2", "l2", "session-u2");

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine_control/engines.hpp"
#include "engine_control/stream_viewers.hpp"
#include "state/app_state.hpp"

namespace kestrune::testing {

struct SeededViewer {
  std::optional<video::native_window::WindowHandle> window;
  std::shared_ptr<video::overlay::SharedOverlay> overlay;
  bool share_audio = false;
};

// Returns the receiving end of the viewer's stop.
inline rt::OneshotReceiver<> seed_viewer(const state::AppState& s, const std::string& producer,
                                         SeededViewer viewer = {}) {
  auto [stop_tx, stop_rx] = rt::oneshot();
  const std::optional<std::uint64_t> id = viewer.window ? std::optional(viewer.window->id) : std::nullopt;
  engine_control::viewer_links(s).insert_or_assign(producer, engine_control::ViewerLinks{
                                                                 .stop = std::move(stop_tx),
                                                                 .window = std::move(viewer.window),
                                                                 .overlay = std::move(viewer.overlay),
                                                                 .task = {},
                                                             });
  s->streams.viewers.write()->insert_or_assign(
      producer,
      state::OpenViewer{.session_id = "view-" + producer, .window = id, .share_audio = viewer.share_audio});
  return std::move(stop_rx);
}

// The seeded viewer's window comes up.
inline void seed_viewer_window(const state::AppState& s, const std::string& producer,
                               video::native_window::WindowHandle window) {
  const std::uint64_t id = window.id;
  engine_control::viewer_links(s).at(producer).window = std::move(window);
  s->streams.viewers.write()->at(producer).window = id;
}

// The overlay the seeded viewer's window shows.
[[nodiscard]] inline std::shared_ptr<video::overlay::SharedOverlay> viewer_overlay(
    const state::AppState& s, const std::string& producer) {
  return engine_control::viewer_links(s).at(producer).overlay;
}

// Returns the receiving end of the session's stop.
inline rt::OneshotReceiver<> seed_listen(const state::AppState& s, const std::string& host_id,
                                         const std::string& producer_id, const std::string& session_id) {
  auto [stop_tx, stop_rx] = rt::oneshot();
  engine_control::engines(s).listen = engine_control::ListenLinks{std::move(stop_tx), {}};
  s->streams.listen_session.set(state::ListenSession{host_id, producer_id, session_id});
  return std::move(stop_rx);
}

}  // namespace kestrune::testing
