#pragma once
// What every PipeWire user of the capture shares: the library's one
// initialisation, a main loop with its context and core on the daemon of
// the user (the environment's), and the loop's quit channel, which another
// thread uses to end the loop.

#include <pipewire/pipewire.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace kestrune::screenshare::pipewire {

// pw_init, once per process.
void init();

// A main loop, a context on it and a core connected to the default daemon;
// released in the reverse order. No daemon to connect to is `unavailable`.
class MainLoop {
 public:
  [[nodiscard]] static Result<MainLoop> connect();
  MainLoop(MainLoop&& other) noexcept;
  MainLoop& operator=(MainLoop&&) = delete;
  ~MainLoop();

  [[nodiscard]] pw_main_loop* main_loop() const { return loop_; }
  [[nodiscard]] pw_loop* loop() const { return pw_main_loop_get_loop(loop_); }
  [[nodiscard]] pw_core* core() const { return core_; }
  void run() { pw_main_loop_run(loop_); }
  void quit() { pw_main_loop_quit(loop_); }

 private:
  MainLoop() = default;
  pw_main_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
};

// "Creation failed" and the like: the system's text for a negative errno.
[[nodiscard]] std::string error_text(int negative_errno);

struct QuitState;

// The sending end: usable from any thread.
class QuitSender {
 public:
  // One message; false when the receiving end is gone.
  bool send() const;

 private:
  friend std::pair<QuitSender, class QuitReceiver> quit_channel();
  explicit QuitSender(std::shared_ptr<QuitState> s) : state_(std::move(s)) {}
  std::shared_ptr<QuitState> state_;
};

// The receiving end, attached to one main loop: each wake-up gives the
// number of messages pending to `on_quit`, on the loop's thread.
class QuitReceiver {
 public:
  QuitReceiver(QuitReceiver&& other) noexcept
      : state_(std::move(other.state_)),
        loop_(std::exchange(other.loop_, nullptr)),
        source_(std::exchange(other.source_, nullptr)),
        on_quit_(std::move(other.on_quit_)) {}
  QuitReceiver& operator=(QuitReceiver&&) = delete;
  ~QuitReceiver();
  // The source stays attached until detach(), which must come before the loop is destroyed.
  bool attach(pw_loop* loop, std::function<void(std::uint64_t pending)> on_quit);
  void detach();

 private:
  friend std::pair<QuitSender, QuitReceiver> quit_channel();
  explicit QuitReceiver(std::shared_ptr<QuitState> s) : state_(std::move(s)) {}
  static void on_event(void* data, int fd, std::uint32_t mask);
  std::shared_ptr<QuitState> state_;
  pw_loop* loop_ = nullptr;
  spa_source* source_ = nullptr;
  std::unique_ptr<std::function<void(std::uint64_t)>> on_quit_;
};

[[nodiscard]] std::pair<QuitSender, QuitReceiver> quit_channel();

}  // namespace kestrune::screenshare::pipewire
