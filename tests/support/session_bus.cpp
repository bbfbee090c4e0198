/*
 * Starts a `dbus-daemon` child on a configuration written to a temporary folder and learns its
 * socket by reading the address the daemon prints into a pipe. The constructor blocks until that
 * line is complete, the pipe ends or ten seconds pass; it reports no error, so a caller sees a
 * failure as an empty address. The destructor drops the environment override before it stops the
 * child.
 */
#include "support/session_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace kestrune::testing {

namespace {

// The distribution's session bus configuration without its service folders
// and included files; the limits are the session bus's, far above any test's.
constexpr const char* kConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
)";

}  // namespace

SessionBus::SessionBus(bool export_address) {
  const std::string config = (dir_.path() / "session.conf").string();
  if (!(std::ofstream(config) << kConfig)) return;
  const std::string config_arg = "--config-file=" + config;
  int out[2];
  // Close-on-exec leaves the daemon only the copy dup2 puts on its stdout, as the copy drops the
  // flag. Once the parent closes its own write end, the daemon's exit ends the read.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    // Quiet, and gone with the test even when the test dies.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", "--print-address=1",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The daemon prints its address once it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  // The line may arrive in pieces, so they are joined until a newline shows. Each poll waits at
  // most 200 ms, which keeps the deadline checked while the daemon is silent; a child that failed
  // to exec closes the pipe and ends the loop early.
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (auto nl = text.find('\n'); nl != std::string::npos) address_ = text.substr(0, nl);
  if (!address_.empty() && export_address) env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

SessionBus::~SessionBus() {
  env_.reset();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Reaping leaves no zombie, and the configuration folder, a member, outlives the daemon.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace kestrune::testing
