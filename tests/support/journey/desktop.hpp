#pragma once
// A person's desktop for the journeys: a private X server (Xvfb) of a fixed
// size with a small window manager (openbox), and what a person does on it
// through the XTest extension — keys, text, clicks, the wheel — plus what
// they see: pictures of a region, polled through shared memory (XShm) fast
// enough to time the first changed frame after an input.
//
//   Desktop desktop;                          // :N, 1600x1000, openbox running
//   desktop.click({100, 200});
//   desktop.type("hello");
//   desktop.key("shift+Return");
//   auto before = desktop.capture(area);
//   auto changed_after = desktop.wait_for_change(area, before, 5s);
//
// Programs started after the desktop see it through DISPLAY.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "support/session_bus.hpp"

struct _XDisplay;

namespace kestrune::testing::journey {

struct Point {
  int x = 0, y = 0;
};

// A rectangle of screen pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  [[nodiscard]] Point centre() const { return {x + width / 2, y + height / 2}; }
  [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
  [[nodiscard]] bool inside(const Rect& outer) const {
    return x >= outer.x && y >= outer.y && x + width <= outer.x + outer.width &&
           y + height <= outer.y + outer.height;
  }
};
std::string describe(const Rect& r);

// The pixels of a region, 32 bits each (the X server's order).
struct Picture {
  Rect area;
  std::vector<std::uint32_t> pixels;
  bool operator==(const Picture& other) const {
    return area.width == other.area.width && area.height == other.area.height && pixels == other.pixels;
  }
  // How many distinct colours it holds (a blank region has one).
  [[nodiscard]] std::size_t colours() const;
  // The pixels of `r` (screen coordinates), clipped to this picture.
  [[nodiscard]] Picture part(const Rect& r) const;
  // How many pixels differ from `other` (all of them when the sizes differ).
  [[nodiscard]] std::size_t changed_pixels(const Picture& other) const;
};

// Fewer changed pixels than this are a caret's blink, not the screen's content.
inline constexpr std::size_t kCaretPixels = 64;

class Desktop {
 public:
  static constexpr int kWidth = 1600;
  static constexpr int kHeight = 1000;

  // Starts the X server, the window manager and a private session bus; a
  // failure fails the test that made it (ok() says whether all started).
  // The X server takes the first free display, or `display` (":N") when given.
  explicit Desktop(std::optional<std::string> display = std::nullopt);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  [[nodiscard]] bool ok() const { return display_ != nullptr; }
  [[nodiscard]] pid_t server_pid() const { return server_ ? server_->pid() : 0; }
  [[nodiscard]] const std::string& display_name() const { return name_; }
  [[nodiscard]] const std::string& bus_address() const;

  // Input, as a person gives it. `combo` is key names joined by "+", the
  // modifiers first: "Return", "shift+Return", "ctrl+a", "Up", "Escape".
  void key(std::string_view combo);
  // Types UTF-8 text one key at a time ("\n" is Return); characters the
  // keyboard lacks are typed through a spare key mapped to them for a moment.
  void type(std::string_view text);
  // One key pressed and released at once, with no pause on either side: the
  // start of a timed input. `name` is a character or a key name ("Return").
  void tap(std::string_view name);
  // A key held down, until key_up lets it go (push to talk); `name` as for tap.
  void key_down(std::string_view name);
  void key_up(std::string_view name);
  void move(Point p);
  void click(Point p, int button = 1);
  void press(Point p, int button = 1);
  void release(int button = 1);
  // Wheel notches at `p`: negative scrolls up (towards older rows).
  void wheel(Point p, int notches);

  // Where the window manager keeps the shown top-level window of process
  // `pid` (its first), on the screen.
  [[nodiscard]] std::optional<Rect> window_of(pid_t pid);
  // The region as the screen shows it now.
  [[nodiscard]] Picture capture(const Rect& area);
  // Polls the region until it differs from `before`: the time of the first
  // changed frame after `since`, or nothing when `limit` passed.
  std::optional<std::chrono::steady_clock::duration> wait_for_change(
      const Rect& area, const Picture& before, std::chrono::steady_clock::time_point since,
      std::chrono::milliseconds limit);
  // Polls the region until more than `percent` % of it differs from `before`:
  // a panel has reached the screen, which lags the page on software GL by
  // seconds, and a person acts on what shows.
  bool wait_for_share_changed(const Rect& area, const Picture& before, int percent,
                              std::chrono::milliseconds limit);
  // The region once it has not changed for `quiet` (polled every `poll`), or
  // as it is when `limit` has passed first.
  [[nodiscard]] Picture settled(const Rect& area, std::chrono::milliseconds quiet,
                                std::chrono::milliseconds limit,
                                std::chrono::milliseconds poll = std::chrono::milliseconds(10));
  // The mean interval between two polls of wait_for_change so far: the
  // resolution of its timings.
  [[nodiscard]] std::chrono::microseconds poll_interval() const;
  // Writes the region (the whole screen by default) as a PNG.
  bool save_png(const std::filesystem::path& file, std::optional<Rect> area = std::nullopt);

  struct Shm;

 private:
  void key_event(unsigned keycode, bool down);
  [[nodiscard]] unsigned keycode_of(std::string_view name);
  void tap_keysym(unsigned long keysym);
  void sync();

  std::string name_;
  std::optional<ChildProcess> server_, window_manager_;
  std::optional<SessionBus> bus_;
  ::_XDisplay* display_ = nullptr;
  std::unique_ptr<Shm> shm_;
  unsigned spare_keycode_ = 0;
  std::uint64_t polls_ = 0;
  std::chrono::steady_clock::duration polling_{};
};

}  // namespace kestrune::testing::journey
