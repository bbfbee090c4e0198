/*
 * Brings up a private PipeWire and WirePlumber pair for one test and takes both down again. The
 * constructor does the work in a fixed order: find the programs, write the configuration, start
 * the bus, start pipewire, wait for its socket, start wireplumber, then probe until a default sink
 * exists. Each step needs the one before it, and a failure returns early with ready_ still false
 * and the cause in missing_ or why_. Child processes go through spawn() and log into dir_, where
 * report() reads the daemons' output.
 */
#include "support/pipewire_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kestrune::testing {

namespace {

using namespace std::chrono_literals;

// The core.name here is also the socket's file name, which the constructor waits for under run/,
// so the two must change together.
constexpr const char* kPipeWireConf = R"conf(
context.properties = {
    core.daemon = true
    core.name   = pipewire-0
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = kestrune-test-sink
            media.class      = Audio/Sink
            audio.position   = [ FL FR ]
            object.linger    = true
            priority.session = 1000
            priority.driver  = 1000
        }
    }
]
)conf";

// WirePlumber's own configuration, less the devices, cameras and Bluetooth a
// test machine has none of.
constexpr const char* kWirePlumberMain = R"lua(
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
)lua";

// An ofstream does not create directories, so the parents are made first. A file that cannot be
// opened gives false.
bool write(const std::filesystem::path& path, const char* text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path);
  out << text;
  return bool(out);
}

}  // namespace

// Tries the directories in PATH order and takes the first executable match: with
// "/opt/bin:/usr/bin" a copy in /opt/bin wins. Empty entries are skipped.
std::optional<std::string> PipeWireDaemon::find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Everything that allocates is done before fork(), because the child of a threaded process may
// only make async-signal-safe calls before execve(). A failed fork returns -1, which stop()
// ignores.
pid_t PipeWireDaemon::spawn(const std::string& program, std::vector<std::string> args,
                            const std::string& log_name) {
  const auto log = (dir_ / log_name).string();
  std::vector<std::string> env{
      "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "PIPEWIRE_RUNTIME_DIR=" + (dir_ / "run").string(),
      "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_STATE_HOME=" + (dir_ / "state").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + (bus_ ? bus_->address() : std::string())};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its "=", so "PATH=/bin" gives "PATH=" and cannot match a longer name that
    // starts alike. An entry without "=" gives an empty name, which matches and is dropped.
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = name == "PIPEWIRE_REMOTE=" || name == "PIPEWIRE_CONFIG_DIR=";
    // The 5 is the number of entries env starts with; a variable added above must raise it, or the
    // inherited value is passed on as well.
    for (std::size_t i = 0; i < 5; ++i) replaced |= env[i].starts_with(name);
    if (!replaced) env.push_back(entry);
  }
  args.insert(args.begin(), program);
  // These arrays point into the strings of args and env, so neither vector may change from here
  // on.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    // Gone with the test even when the test dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Asks with SIGTERM, polls for up to 200 x 10 ms = 2 s, then kills. Once the loop has reaped the
// child, the next waitpid() returns -1 rather than 0, so no SIGKILL is sent. Setting pid to -1
// makes a second call do nothing.
void PipeWireDaemon::stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  pid = -1;
}

PipeWireDaemon::PipeWireDaemon() {
  std::optional<std::string> pipewire, wireplumber, wpctl;
  for (auto [name, out] :
       {std::pair{"pipewire", &pipewire}, {"wireplumber", &wireplumber}, {"wpctl", &wpctl}}) {
    *out = find_program(name);
    // Only the first absent program is kept, in the order of the list.
    if (!*out && !missing_) missing_ = name;
  }
  if (missing_) return;
  std::filesystem::create_directories(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  std::filesystem::create_directories(dir_ / "state");
  if (!write(dir_ / "pipewire.conf", kPipeWireConf) ||
      !write(dir_ / "config/wireplumber/main.lua.d/90-enable-all.lua", kWirePlumberMain) ||
      !write(dir_ / "config/wireplumber/bluetooth.lua.d/90-enable-all.lua", "-- no Bluetooth in tests\n")) {
    why_ = "couldn't write the daemons' configuration";
    return;
  }
  // The bus comes before both daemons because spawn() copies its address into their environment.
  bus_.emplace(false);
  if (bus_->address().empty()) {
    why_ = "no session bus for WirePlumber";
    return;
  }
  pipewire_ = spawn(*pipewire, {"-c", (dir_ / "pipewire.conf").string()}, "pipewire.log");
  const auto socket = dir_ / "run" / "pipewire-0";
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  if (!std::filesystem::exists(socket)) {
    why_ = "pipewire did not listen within 5 s";
    return;
  }
  // This process is pointed at the daemon only once the socket exists; the children get their
  // directories from spawn() instead.
  runtime_env_.emplace("XDG_RUNTIME_DIR", (dir_ / "run").string());
  pipewire_runtime_env_.emplace("PIPEWIRE_RUNTIME_DIR", (dir_ / "run").string());
  remote_env_.emplace("PIPEWIRE_REMOTE", std::nullopt);
  wireplumber_ = spawn(*wireplumber, {}, "wireplumber.log");
  // Ready once WirePlumber has picked the default sink, so streams get linked.
  while (std::chrono::steady_clock::now() < until + 5s) {
    const pid_t probe = spawn(*wpctl, {"inspect", "@DEFAULT_AUDIO_SINK@"}, "wpctl.log");
    int status = 0;
    ::waitpid(probe, &status, 0);
    // A probe that failed or was ended by a signal just means another try after 50 ms.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  why_ = "wireplumber chose no default sink within 5 s";
}

PipeWireDaemon::~PipeWireDaemon() {
  // WirePlumber is a client of pipewire, so it goes first. The members outlive this body, so the
  // bus and the directory are still there while the daemons shut down.
  stop(wireplumber_);
  stop(pipewire_);
}

std::string PipeWireDaemon::report() const {
  std::string out = why_;
  for (const char* log : {"pipewire.log", "wireplumber.log"}) {
    std::ifstream in(dir_ / log);
    std::stringstream text;
    // A log that was never created adds an empty section under its heading.
    text << in.rdbuf();
    out += std::string("\n--- ") + log + "\n" + text.str();
  }
  return out;
}

}  // namespace kestrune::testing
