// Stream viewers, their windows' placement, the watchers of a stream, the
// registry of media sessions and the stop of the own screen share.

#include <algorithm>

#include "state/app_state.hpp"
#include "state/internal.hpp"

namespace kestrune::state {

namespace {

// Clears the mark only if it names this stream; a mark on another stream, or an empty one, is left
// alone.
void clear_if_names(const Signal<std::optional<std::string>>& mark, const std::string& producer_id) {
  if (mark.peek() == producer_id) mark.set(std::nullopt);
}

}  // namespace

// May be called for a producer without a viewer: the shutdown is then skipped, but a leftover
// placement or mark is still removed.
void AppStateRecord::close_viewer(const std::string& producer_id) const {
  std::optional<ViewerHandle> viewer;
  if (viewers.peek().contains(producer_id)) {
    // The viewer is moved out of the map and the write handle ends with this block, so the
    // shutdown below works on a local value while the signal is free again.
    auto all = viewers.write();
    auto node = all->extract(producer_id);
    viewer = std::move(node.mapped());
  }
  if (viewer) {
    viewer->stop.send(std::monostate{});
    viewer->task.cancel();
    unregister_media_session(viewer->session_id);
    viewer->window.reset();
    viewer->overlay.reset();
  }
  if (viewer_placements.peek().contains(producer_id)) viewer_placements.write()->erase(producer_id);
  clear_if_names(focused_viewer, producer_id);
  clear_if_names(fullscreen_viewer, producer_id);
}

// Does nothing until the viewer has reported its window. A popped-out stream cannot stay focused
// or fullscreen, so both marks are dropped once the placement is set.
void AppStateRecord::popout_viewer(const std::string& producer_id) const {
  const auto& all = viewers.peek();
  auto viewer = all.find(producer_id);
  if (viewer == all.end() || !viewer->second.window) return;
  const auto& window = *viewer->second.window;
  // A manager that has gone drops the event; the placement is still noted.
  if (window.proxy) (void)window.proxy->send(video::native_window::user_event::Redock{window.id, std::nullopt, "Screen Share"});
  viewer_placements.write()->insert_or_assign(producer_id, ViewerPlacement::PoppedOut);
  clear_if_names(focused_viewer, producer_id);
  clear_if_names(fullscreen_viewer, producer_id);
}

void AppStateRecord::redock_viewer(const Signal<std::map<std::string, ViewerPlacement>>& placements,
                                   const std::string& producer_id) {
  const auto& all = placements.peek();
  auto found = all.find(producer_id);
  // Only a popped-out placement is erased; any other value stays.
  if (found != all.end() && found->second == ViewerPlacement::PoppedOut) placements.write()->erase(producer_id);
}

// Begins with a copy of the watchers' ids and replaces those found in the member list. With "u1"
// known as "kit" and "u2" unknown, the ids u1, u2 become kit, u2.
std::vector<std::string> AppStateRecord::viewer_names(const std::string& producer_id) const {
  const auto& watching = stream_viewers.read();
  auto found = watching.find(producer_id);
  if (found == watching.end()) return {};
  std::vector<std::string> names = found->second;
  const auto& members = online_users.read();
  for (auto& name : names) {
    auto member = std::ranges::find(members, name, &models::OnlineUser::id);
    if (member != members.end()) name = member->username;
  }
  return names;
}

void AppStateRecord::register_media_session(voice::MediaSessions& registry, const std::string& session_id, voice::Inbox inbox) {
  std::optional<voice::Inbox> replaced;  // dropped after the lock, closing that inbox when it was the last sender
  std::lock_guard lock(registry.mutex);
  // Passes a copy of the inbox, so the original is still whole for the move below when the id is
  // already registered.
  auto [entry, inserted] = registry.inboxes.try_emplace(session_id, inbox);
  if (!inserted) {
    replaced.emplace(std::move(entry->second));
    entry->second = std::move(inbox);
  }
}

void AppStateRecord::unregister_media_session(voice::MediaSessions& registry, const std::string& session_id) {
  // Declared before the lock so that it is destroyed after the unlock: dropping a sender may close
  // its inbox, which should not happen under the mutex.
  std::optional<voice::Inbox> removed;
  std::lock_guard lock(registry.mutex);
  // An unknown id yields an empty node, so unregistering twice is harmless.
  auto node = registry.inboxes.extract(session_id);
  if (node) removed.emplace(std::move(node.mapped()));
}

// Each part is handled only if it is present, so ending a call can run this without asking whether
// a share exists. The stop signal goes out before the task is cancelled.
void AppStateRecord::stop_screen_share() const {
  if (auto stop = detail::take(own_share_stop)) stop->send(std::monostate{});
  if (auto task = detail::take(sharing)) task->cancel();
  if (auto id = detail::take(own_share_producer)) unregister_media_session(*id);
}

}  // namespace kestrune::state
