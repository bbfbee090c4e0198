#pragma once
// A PipeWire daemon of one test's own: `pipewire` with a small configuration
// (a dummy driver and a null audio sink, "kestrune-test-sink", the default
// output) and `wireplumber` to link streams, under a temporary
// XDG_RUNTIME_DIR, with a private session bus for WirePlumber. While it
// lives the test process's XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR point at
// it, so PipeWire clients of the test and the programs it starts use it.
// Nothing of the machine's own session is needed or touched.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::testing {

class PipeWireDaemon {
 public:
  PipeWireDaemon();
  ~PipeWireDaemon();
  PipeWireDaemon(const PipeWireDaemon&) = delete;
  PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

  // The program that is not installed ("pipewire", "wireplumber", "wpctl"),
  // for a GTEST_SKIP; none when all are there.
  [[nodiscard]] const std::optional<std::string>& missing() const { return missing_; }
  // Both daemons run and WirePlumber has chosen the default sink.
  [[nodiscard]] bool ready() const { return ready_; }
  // What went wrong, with the daemons' output.
  [[nodiscard]] std::string report() const;
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

  // The absolute path of a program on PATH, or none.
  [[nodiscard]] static std::optional<std::string> find_program(const std::string& name);

 private:
  pid_t spawn(const std::string& program, std::vector<std::string> args, const std::string& log_name);
  void stop(pid_t& pid);

  TempDir dir_;
  std::optional<std::string> missing_;
  bool ready_ = false;
  std::string why_;
  std::optional<SessionBus> bus_;
  std::optional<ScopedEnv> runtime_env_;
  std::optional<ScopedEnv> pipewire_runtime_env_;
  std::optional<ScopedEnv> remote_env_;
  pid_t pipewire_ = -1;
  pid_t wireplumber_ = -1;
};

}  // namespace kestrune::testing
