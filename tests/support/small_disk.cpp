/*
 * Gives a test a tmpfs of limited size in one of two ways. on_small_disk forks; the child mounts
 * the disk in its own namespaces, runs the body and sends one tagged text through a pipe, which
 * the parent turns into a SmallDiskRun. SmallDisk mounts in the calling process's namespace
 * instead and undoes that in its destructor. Both keep the reason for a failed mount as text, so a
 * test can tell a missing disk from a failed check.
 */
#include "support/small_disk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kestrune::testing {

namespace {

std::string system_text(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

bool write_text(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In the child: a mount namespace of its own (and a user namespace, unless it
// runs as root), with `dir` a fresh tmpfs. Empty when that worked.
std::string enter_small_disk(const std::filesystem::path& dir, std::size_t bytes) {
  // Read before unshare: in a new user namespace without a map these would give the overflow id,
  // and the maps need the outer ids. For uid 1000 the map is "0 1000 1", which makes the child
  // root inside its namespace only.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return system_text("no mount namespace", errno);
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return system_text("no user namespace", errno);
    (void)write_text("/proc/self/setgroups", "deny");
    // The kernel lets an unprivileged process write gid_map only after setgroups is denied, hence
    // the order.
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return system_text("no identity in the user namespace", errno);
  }
  // On a shared mount the tmpfs would otherwise propagate back into the parent's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return system_text("mounts cannot be made private", errno);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              ("size=" + std::to_string(bytes)).c_str()) != 0)
    return system_text("no tmpfs", errno);
  return {};
}

}  // namespace

SmallDiskRun on_small_disk(const std::filesystem::path& dir, std::size_t bytes,
                           const std::function<std::string(const std::filesystem::path&)>& body) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {false, system_text("no pipe", errno)};
  const pid_t child = ::fork();
  if (child < 0) return {false, system_text("no child process", errno)};
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string unavailable = enter_small_disk(dir, bytes);
    // The first byte tells the parent whether the disk was there.
    const std::string out = unavailable.empty() ? "+" + body(dir) : "-" + unavailable;
    std::string_view rest = out;
    while (!rest.empty()) {
      const ssize_t n = ::write(pipe_fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[4096];
  // Drains the pipe before waiting for the child: a report larger than the pipe's buffer would
  // otherwise block the child in write and the parent in waitpid. End of file comes only because
  // the parent closed its own write end.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that crashed or sent nothing counts as available, so the test fails with this text
  // instead of being skipped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty())
    return {true,
            "the child process on the small disk ended abnormally (status " + std::to_string(status) + ")"};
  // "+" alone becomes {true, ""}, a pass; "-no tmpfs: ..." becomes {false, "no tmpfs: ..."}.
  return {got[0] == '+', got.substr(1)};
}

int fill_disk(const std::filesystem::path& dir) {
  // A second call appends to the filler already there. A failed open returns its errno too, such
  // as EROFS on a read-only disk.
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const std::string block(4096, 'f');
  int error = 0;
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // A short write took the last free bytes; the next one says why it stops.
  }
  ::close(fd);
  return error;
}

SmallDisk::SmallDisk(std::filesystem::path dir, std::size_t bytes) : dir_(std::move(dir)) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (::geteuid() != 0) {
    why_not_ = "mounting a small disk needs root";
    return;
  }
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              ("size=" + std::to_string(bytes)).c_str()) != 0) {
    why_not_ = system_text("no tmpfs could be mounted", errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // Detached: a process that still has a file open there does not keep it mounted.
  if (mounted_) (void)::umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace kestrune::testing
