#pragma once
// A KWin for tests, on libwayland-server in a thread of its own: outputs
// (wl_output at the version a test picks), KDE's window management with the
// windows a test describes, and KDE's screencast, which answers every stream
// request as the test says (created with a node, failed, closed, or nothing
// at all) and records what the client asked and when it closed a stream.
//
//   testing::TempDir runtime;
//   testing::FakeKwin kwin({.outputs = {{.name = "DP-1"}}}, runtime.path());
//   // WAYLAND_DISPLAY=kwin.socket_name(), XDG_RUNTIME_DIR=runtime.path()

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

class FakeKwin {
 public:
  struct Output {
    std::string name;
    std::string description;
    std::uint32_t version = 4;  // advertised; below 4 there is no name event
    bool send_name = true;      // false: the name event never comes
  };
  struct Window {
    std::string uuid;
    std::string title;
    std::string app_id;
    std::uint32_t pid = 0;  // 0: never reported
    std::uint32_t state = 0;
    bool initial_state = true;  // false: the window never says it is complete
    bool unmapped = false;      // unmapped before the client reads it (then a stray title)
  };
  enum class Answer { created, failed, closed, silence };
  struct Options {
    std::vector<Output> outputs;
    std::vector<Window> windows;
    bool window_management = true;
    std::uint32_t window_management_version = 16;
    bool screencast = true;
    std::uint32_t screencast_version = 3;
    Answer answer = Answer::created;
    std::uint32_t node = 42;  // the node of a created stream
    std::string failure = "The window is gone";
  };

  // What a client asked of the screencast.
  struct StreamRequest {
    std::string output;  // the requested output's name; empty for a window
    std::string window;  // the requested window's uuid; empty for an output
    std::uint32_t pointer = 0;
    // The client sent close. libwayland-server drops what a client sent
    // just before it hung up, so a close followed at once by the disconnect
    // may not be seen: `ended` is what tests can rely on.
    bool closed = false;
    bool ended = false;  // the stream object is gone: closed, or its client disconnected
  };

  // Listens on `runtime_dir`/socket_name().
  FakeKwin(Options options, const std::filesystem::path& runtime_dir);
  ~FakeKwin();
  FakeKwin(const FakeKwin&) = delete;
  FakeKwin& operator=(const FakeKwin&) = delete;

  [[nodiscard]] const std::string& socket_name() const;

  [[nodiscard]] std::vector<StreamRequest> requests() const;
  // Clients connected now, and connections ever accepted.
  [[nodiscard]] int clients() const;
  [[nodiscard]] int connections() const;
  // Waits until the condition on the recorded state holds.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_for_end(std::size_t request, std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool wait_for_clients(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // KWin ends every stream it has created (the closed event).
  void close_streams();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::testing
