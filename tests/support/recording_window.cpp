/*
 * Handles window events on the thread that posts them and keeps a record of each window for tests
 * to read. An event enters through State::send(), which takes the lock, picks the handle() for its
 * type and wakes the waiters. Opening a window creates an entry in the map; closing marks it but
 * leaves it there, so its frames can still be read. The test-side methods lock the same mutex and
 * return copies.
 */
#include "support/recording_window.hpp"

#include <map>
#include <variant>

namespace kestrune::testing {

namespace nw = video::native_window;

namespace {

// The record is what tests get a copy of; the rest is what the window was given and would hold
// while open.
struct Live {
  RecordingWindows::Window record;
  std::shared_ptr<nw::FrameSlot> slot;
  std::optional<rt::OneshotSender<>> closed_tx;
  std::optional<rt::Sender<std::monostate>> double_click_tx;
  std::optional<rt::Sender<std::monostate>> press_tx;
  std::optional<video::overlay::OverlayConfig> overlay;
};

}  // namespace

// Shared by the recorder and the starters it hands out, so it can outlive the RecordingWindows
// object.
struct RecordingWindows::State : nw::EventProxy {
  Options options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::uint64_t, Live> windows;

  bool send(nw::UserEvent event) override {
    std::unique_lock lock(mutex);
    // The lock is passed along so that the Open handler can release it for a while.
    std::visit([&](auto& e) { handle(lock, e); }, event);
    changed.notify_all();
    return true;
  }

  void handle(std::unique_lock<std::mutex>& lock, nw::user_event::Open& open) {
    Live live;
    live.record.id = open.id;
    live.record.title = open.title;
    live.record.width = open.width;
    live.record.height = open.height;
    live.record.has_overlay = open.overlay.has_value();
    live.slot = open.frame_slot;
    live.overlay = std::move(open.overlay);
    // A window that gets its device either way has gpu set in its record; the hand-over is the
    // case that can fail.
    if (auto* hand_over = std::get_if<nw::gpu_source::HandOver>(&open.gpu)) {
      // The device is made outside the lock: the callback may take a while
      // and its session may look at the windows meanwhile.
      auto callback = std::move(hand_over->on_surface);
      lock.unlock();
      // With fail_device the callback is dropped without being called.
      Result<nw::SharedGpu> gpu =
          options.fail_device ? fail("test: no device for this window") : callback(VK_NULL_HANDLE);
      callback = nullptr;  // the session's hand-over sender goes with it
      lock.lock();
      if (!gpu) {
        // Like a window that fails to open: everything it was given is released.
        live.record.device_error = gpu.error().message();
        // The record keeps open and closed both false, so a test can tell a failed window from a
        // closed one and read its error.
        windows.emplace(open.id, std::move(live));
        return;
      }
      live.record.gpu = *gpu;
    } else if (auto* shared = std::get_if<nw::gpu_source::Shared>(&open.gpu)) {
      live.record.gpu = shared->gpu;
    }
    live.record.open = true;
    live.closed_tx = std::move(open.closed_tx);
    live.double_click_tx = std::move(open.double_click_tx);
    live.press_tx = std::move(open.press_tx);
    // live has been moved from, so the first frame is recorded through the map's entry. A frame
    // already in the slot counts at once, without a Redraw.
    auto& placed = windows.emplace(open.id, std::move(live)).first->second;
    record_frame(placed);
  }

  void handle(std::unique_lock<std::mutex>&, nw::user_event::Close& close) { close_window(close.id); }

  void handle(std::unique_lock<std::mutex>&, nw::user_event::Redraw& redraw) {
    auto found = windows.find(redraw.id);
    // A redraw for an unknown, failed or closed window is ignored.
    if (found != windows.end() && found->second.record.open) record_frame(found->second);
  }

  // Placement is the real manager's matter; the recording keeps frames only.
  void handle(std::unique_lock<std::mutex>&, nw::user_event::Place&) {}
  void handle(std::unique_lock<std::mutex>&, nw::user_event::SetVisible&) {}
  void handle(std::unique_lock<std::mutex>&, nw::user_event::Redock&) {}
  void handle(std::unique_lock<std::mutex>&, nw::user_event::KeepOnScreen&) {}

  // Runs with the recorder's lock held. The slot's own lock covers only the copy, so on_frame does
  // not hold up whoever fills the slot. on_frame must not call windows() or the other locking
  // methods, as the mutex is not recursive.
  void record_frame(Live& live) {
    nw::FrameSource frame;
    {
      std::lock_guard slot_lock(live.slot->mutex);
      frame = live.slot->frame;
    }
    if (std::holds_alternative<nw::frame_source::Empty>(frame)) return;
    ++live.record.frames_seen;
    if (options.on_frame) options.on_frame(live.record.id, frame);
    auto& kept = live.record.frames;
    kept.push_back(std::move(frame));
    // One frame comes in per call, so removing one is enough: with 8 kept, the ninth pushes out
    // the first. With 0, nothing is kept but frames_seen still rises.
    if (kept.size() > options.keep_frames) kept.erase(kept.begin());
  }

  // The caller holds the mutex. Only an open window gets past the check, so the closed notice is
  // sent once even if Close and user_close() both arrive. Resetting the senders makes later clicks
  // and presses do nothing.
  void close_window(std::uint64_t id) {
    auto found = windows.find(id);
    if (found == windows.end() || !found->second.record.open) return;
    auto& live = found->second;
    live.record.open = false;
    live.record.closed = true;
    if (live.closed_tx) live.closed_tx->send();
    live.closed_tx.reset();
    live.double_click_tx.reset();
    live.press_tx.reset();
    live.overlay.reset();
  }
};

RecordingWindows::RecordingWindows() : RecordingWindows(Options{}) {}

RecordingWindows::RecordingWindows(Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
  // starter() captures state_, so the state has to exist before this line.
  manager_ = std::make_shared<nw::Windows>(starter());
}

nw::WindowManagerStarter RecordingWindows::starter() const {
  // Each start returns the same State, so windows opened through any manager started this way land
  // in one record.
  return [state = state_]() -> Result<std::shared_ptr<nw::EventProxy>> { return state; };
}

RecordingWindows::~RecordingWindows() {
  std::lock_guard lock(state_->mutex);
  // close_window() does not erase entries, which keeps this iteration valid. Windows still open
  // send their closed notice here.
  for (auto& [id, live] : state_->windows) state_->close_window(id);
}

std::vector<RecordingWindows::Window> RecordingWindows::windows() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Window> out;
  // The map sorts by id, so the result is in id order, not in order of opening.
  for (const auto& [id, live] : state_->windows) out.push_back(live.record);
  return out;
}

std::optional<RecordingWindows::Window> RecordingWindows::window(std::uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->windows.find(id);
  if (found == state_->windows.end()) return std::nullopt;
  return found->second.record;
}

// The condition is called without the lock, so it may itself use window() or windows(). It is
// tested once before any waiting and a last time after the deadline, and that last result is
// returned.
bool RecordingWindows::wait_for(const std::function<bool(const std::vector<Window>&)>& done,
                                std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done(windows())) return true;
    std::unique_lock lock(state_->mutex);
    if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // windows() locks the same mutex and would deadlock if it were still held.
      lock.unlock();
      return done(windows());
    }
  }
}

void RecordingWindows::user_close(std::uint64_t id) {
  std::lock_guard lock(state_->mutex);
  state_->close_window(id);
  // Wakes wait_for(), since this close does not pass through send().
  state_->changed.notify_all();
}

void RecordingWindows::double_click(std::uint64_t id) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->windows.find(id);
  // The sender is absent for a window that failed to open, has closed or was opened without one;
  // the click is then dropped.
  if (found != state_->windows.end() && found->second.double_click_tx)
    found->second.double_click_tx->send(std::monostate{});
}

void RecordingWindows::press(std::uint64_t id) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->windows.find(id);
  if (found != state_->windows.end() && found->second.press_tx)
    found->second.press_tx->send(std::monostate{});
}

}  // namespace kestrune::testing
