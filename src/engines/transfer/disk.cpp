#include "transfer/disk.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_write.hpp"

namespace kestrune::transfer {

namespace fs = std::filesystem;

fs::path part_path(const fs::path& destination) {
  auto name = destination.filename().string();
  if (name.empty()) return destination / ".part";
  return destination.parent_path() / (name + ".part");
}

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

std::string errno_text(int err = errno) { return std::strerror(err); }

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

Result<Fd> open_dir(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::system(errno));
  return Fd(fd);
}

// A folder below `parent`, created when asked; never through a link.
Result<Fd> sub_dir(int parent, const std::string& name, bool create) {
  if (create && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
    return fail(Error::system(errno));
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(Error::system(errno));
  return Fd(fd);
}

// Splits "a/b/c" into its folders and its last name.
std::pair<std::vector<std::string>, std::string> split_rel(std::string_view rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto slash = rel.find('/', start);
    if (slash == std::string_view::npos) break;
    parts.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return {std::move(parts), std::string(rel.substr(start))};
}

// Opens (or creates) the file at the relative path below `root`, each step
// without following links.
Result<Fd> open_below(const Fd& root, std::string_view rel, int flags, bool create_dirs = false) {
  auto [dirs, leaf] = split_rel(rel);
  Fd current;
  int at = root.get();
  for (const auto& d : dirs) {
    auto next = KESTRUNE_TRY(sub_dir(at, d, create_dirs));
    current = std::move(next);
    at = current.get();
  }
  int fd = ::openat(at, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::system(errno));
  return Fd(fd);
}

Result<void> make_dirs_below(const Fd& root, std::string_view rel) {
  auto [dirs, leaf] = split_rel(rel);
  dirs.push_back(leaf);
  Fd current;
  int at = root.get();
  for (const auto& d : dirs) {
    auto next = KESTRUNE_TRY(sub_dir(at, d, true));
    current = std::move(next);
    at = current.get();
  }
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  if (const int error = base::files::write_all(fd, bytes); error != 0) return fail(Error::system(error));
  return {};
}

// Write-behind for one long sequential write: once a file has grown past a
// few megabytes, what is written starts going to the device at once, so
// that a final data sync finds little left to write, and what reached the
// device a while ago leaves the page cache, whose pages the next writes then
// reuse: a large file neither evicts everything else from the cache nor
// makes the kernel find fresh memory for every page of it (costly on
// virtual machines that hand free memory back to their host). Short files
// are left to the kernel as before; a file system that cannot do either is
// left to the final sync and its own cache.
class WriteBehind {
 public:
  WriteBehind(int fd, std::uint64_t start) : fd_(fd), written_(start), queued_(start), released_(start) {}

  void wrote(std::uint64_t length) {
    written_ += length;
    if (written_ - released_ < kWindow) return;
    (void)::sync_file_range(fd_, static_cast<off_t>(queued_), static_cast<off_t>(written_ - queued_),
                            SYNC_FILE_RANGE_WRITE);
    queued_ = written_;
    if (written_ - released_ < 2 * kWindow) return;
    (void)::sync_file_range(fd_, static_cast<off_t>(released_), static_cast<off_t>(kWindow),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    (void)::posix_fadvise(fd_, static_cast<off_t>(released_), static_cast<off_t>(kWindow),
                          POSIX_FADV_DONTNEED);
    released_ += kWindow;
  }

 private:
  static constexpr std::uint64_t kWindow = 8 << 20;
  int fd_;
  std::uint64_t written_;   // the end of what was written
  std::uint64_t queued_;    // the end of what was sent on its way to the device
  std::uint64_t released_;  // the end of what was dropped from the cache
};

Result<void> truncate_to(int fd, std::uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return fail(Error::system(errno));
  }
  return {};
}

Result<void> seek_to(int fd, std::uint64_t pos) {
  if (::lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) return fail(Error::system(errno));
  return {};
}

// The staging folder inside its destination, created (with the destination's
// missing parents) and opened without following a link at its own name.
Result<Fd> open_staging(const fs::path& staging, bool create) {
  std::error_code ec;
  if (create) fs::create_directories(staging.parent_path(), ec);
  auto parent = KESTRUNE_TRY(open_dir(staging.parent_path()));
  return sub_dir(parent.get(), staging.filename().string(), create);
}

}  // namespace

Result<fs::path> create_partial(const fs::path& destination) {
  const auto first = part_path(destination);
  const auto folder = first.parent_path();
  auto dir = KESTRUNE_TRY(open_dir(folder.empty() ? fs::path(".") : folder));
  const auto name = first.filename().string();
  const auto stem = name.substr(0, name.size() - std::string_view(".part").size());
  for (int n = 1; n <= 1000; ++n) {
    auto candidate = n == 1 ? name : fmt::format("{} ({}).part", stem, n);
    // O_EXCL: the kernel refuses a name that exists, a planted link included.
    Fd fd(::openat(dir.get(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid()) return folder / candidate;
    if (errno != EEXIST) return fail(Error::system(errno));
  }
  return fail("too many partial files are in the way");
}

}  // namespace kestrune::transfer

namespace kestrune::transfer::batch {

void set_time(int fd, std::optional<std::uint64_t> secs) {
  if (!secs) return;
  // Seconds beyond what the platform can hold are clamped, never an error.
  auto s = std::min<std::uint64_t>(*secs, static_cast<std::uint64_t>(INT64_MAX / 2));
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(s), 0}};
  (void)::futimens(fd, times);
}

Result<std::vector<fs::path>> finalize(const fs::path& staging, const fs::path& destination,
                                       const Incoming& incoming) {
  auto from = KESTRUNE_TRY(open_staging(staging, false));
  auto to = KESTRUNE_TRY(open_dir(destination));
  std::vector<fs::path> out;
  for (const auto& top : incoming.tops) {
    struct stat st {};
    bool regular = ::fstatat(from.get(), top.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    std::string stem = top;
    std::string ext;
    if (auto dot = top.rfind('.'); regular && dot != std::string::npos && dot > 0) {
      stem = top.substr(0, dot);
      ext = top.substr(dot);
    }
    std::string name = top;
    for (std::uint64_t n = 2;; ++n) {
      // The kernel decides whether the name is free, atomically with the move:
      // an existing item (a dangling link included) is never replaced.
      if (::renameat2(from.get(), top.c_str(), to.get(), name.c_str(), RENAME_NOREPLACE) == 0) break;
      if (errno != EEXIST) return fail(Error::system(errno));
      name = fmt::format("{} ({}){}", stem, n, ext);
    }
    out.push_back(destination / name);
  }
  (void)::rmdir(staging.c_str());
  return out;
}

}  // namespace kestrune::transfer::batch

namespace kestrune::transfer::proto {

namespace {

bool deliver(rt::BoundedSender<FromDisk>& out, FromDisk::Failed failed) {
  return out.send_blocking(FromDisk{std::move(failed)});
}

// A file to send, opened for reading, and its status; when either fails the
// reader's failure is told and the descriptor is not valid.
Fd open_source(const fs::path& path, struct stat& st, rt::BoundedSender<FromDisk>& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    deliver(out, {errno_text()});
    return fd;
  }
  if (::fstat(fd.get(), &st) != 0) {
    deliver(out, {errno_text()});
    return Fd();
  }
  return fd;
}

// Reads exactly `n` bytes into `dst`.
Result<void> read_exact(int fd, char* dst, std::size_t n) {
  while (n > 0) {
    auto got = ::read(fd, dst, n);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(Error::system(errno));
    }
    if (got == 0) return fail("failed to fill whole buffer");
    dst += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

std::optional<std::uint64_t> mtime_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace

void file_reader(const fs::path& source, std::uint64_t size, std::uint64_t start,
                 rt::BoundedSender<FromDisk> out) {
  struct stat st {};
  const Fd fd = open_source(source, st, out);
  if (!fd.valid()) return;
  if (static_cast<std::uint64_t>(st.st_size) != size) {
    deliver(out, {"the file changed since it was offered"});
    return;
  }
  Sha256 digest;
  if (auto r = hash_prefix(fd.get(), start, digest); !r) {
    deliver(out, {r.error().message()});
    return;
  }
  std::uint64_t remaining = size > start ? size - start : 0;
  while (remaining > 0) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kMaxDataPayload));
    Frame f(n + 1, '\0');
    f[0] = static_cast<char>(kData);
    if (auto r = read_exact(fd.get(), f.data() + 1, n); !r) {
      deliver(out, {r.error().message()});
      return;
    }
    digest.update(std::string_view(f).substr(1));
    remaining -= n;
    if (!out.send_blocking(FromDisk{FromDisk::Data{std::move(f)}})) return;
  }
  out.send_blocking(FromDisk{FromDisk::Hash{digest.finish()}});
}

void batch_reader(std::shared_ptr<const batch::Outgoing> outgoing, std::uint64_t position,
                  rt::BoundedSender<FromDisk> out) {
  Sha256 digest;
  digest.update(outgoing->list);
  std::uint64_t skip = position;
  Frame pending(1, static_cast<char>(kData));
  pending.reserve(kMaxDataPayload + 1);
  std::vector<char> buf(kMaxDataPayload);
  for (std::size_t i = 0; i < outgoing->entries.size(); ++i) {
    const auto& entry = outgoing->entries[i];
    const auto& source = i < outgoing->sources.size() ? outgoing->sources[i] : std::nullopt;
    if (!entry.s || *entry.s == 0 || !source) continue;
    struct stat st {};
    const Fd fd = open_source(*source, st, out);
    if (!fd.valid()) return;
    if (static_cast<std::uint64_t>(st.st_size) != *entry.s || mtime_of(st) != entry.m) {
      deliver(out, {fmt::format("{} changed since it was picked", entry.p)});
      return;
    }
    auto skipped = std::min(*entry.s, skip);
    if (auto r = proto::hash_from(fd.get(), skipped, digest); !r) {
      deliver(out, {r.error().message()});
      return;
    }
    skip -= skipped;
    std::uint64_t remaining = *entry.s - skipped;
    while (remaining > 0) {
      auto room = kMaxDataPayload + 1 - pending.size();
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, room));
      if (auto r = read_exact(fd.get(), buf.data(), n); !r) {
        deliver(out, {r.error().message()});
        return;
      }
      std::string_view piece(buf.data(), n);
      digest.update(piece);
      pending.append(piece);
      remaining -= n;
      if (pending.size() == kMaxDataPayload + 1) {
        if (!out.send_blocking(
                FromDisk{FromDisk::Data{std::exchange(pending, Frame(1, static_cast<char>(kData)))}}))
          return;
        pending.reserve(kMaxDataPayload + 1);
      }
    }
  }
  if (pending.size() > 1 && !out.send_blocking(FromDisk{FromDisk::Data{std::move(pending)}})) return;
  out.send_blocking(FromDisk{FromDisk::Hash{digest.finish()}});
}

Result<Digest> file_writer(const fs::path& part, std::uint64_t offset, rt::BoundedReceiver<Frame> frames) {
  auto dir = KESTRUNE_TRY(open_dir(part.parent_path().empty() ? fs::path(".") : part.parent_path()));
  auto file = KESTRUNE_TRY(open_below(dir, part.filename().string(), O_RDWR | O_CREAT));
  int fd = file.get();
  KESTRUNE_TRY(truncate_to(fd, offset));
  Sha256 digest;
  KESTRUNE_TRY(hash_prefix(fd, offset, digest));
  KESTRUNE_TRY(seek_to(fd, offset));
  std::string buffer;
  buffer.reserve(kBufferBytes);
  WriteBehind behind(fd, offset);
  while (auto f = frames.recv_blocking()) {
    std::string_view data(*f);
    if (!data.empty()) data.remove_prefix(1);
    digest.update(data);
    buffer.append(data);
    if (buffer.size() >= kBufferBytes) {
      KESTRUNE_TRY(write_all(fd, buffer));
      behind.wrote(buffer.size());
      buffer.clear();
    }
  }
  KESTRUNE_TRY(write_all(fd, buffer));
  if (::fdatasync(fd) != 0) return fail(Error::system(errno));
  return digest.finish();
}

std::uint64_t resume_scan(const fs::path& staging, const batch::Incoming& incoming) {
  auto root = open_staging(staging, false);
  if (!root) return 0;
  std::uint64_t position = 0;
  for (std::size_t i = 0; i < incoming.entries.size() && i < incoming.targets.size(); ++i) {
    const auto& e = incoming.entries[i];
    if (!e.s) continue;
    std::uint64_t length = 0;
    if (auto f = open_below(*root, incoming.targets[i], O_RDONLY)) {
      struct stat st {};
      if (::fstat(f->get(), &st) == 0 && S_ISREG(st.st_mode)) length = static_cast<std::uint64_t>(st.st_size);
    }
    position += std::min(*e.s, length);
    if (length < *e.s) break;
  }
  return position;
}

namespace {

// The batch writer's state: the list's files in order, the one being
// written, and a buffer in front of it.
class BatchFiles {
 public:
  BatchFiles(const batch::Incoming& in, const Fd& root) : in_(in), root_(root) {
    for (std::size_t i = 0; i < in.entries.size(); ++i)
      if (in.entries[i].s) table_.emplace_back(i, *in.entries[i].s);
    buffer_.reserve(kBufferBytes);
  }

  // Re-reads what lies before `position` into the digest and opens the file
  // that holds it.
  Result<void> skip(std::uint64_t position, Sha256& digest) {
    std::uint64_t remaining = position;
    while (cursor_ < table_.size()) {
      auto [index, size] = table_[cursor_];
      const auto& target = in_.targets[index];
      if (remaining == 0) return {};
      // Files complete before `position` are dated again: an empty one may be
      // created only now, and cutting a too-long one moves its time.
      if (size == 0) {
        auto f = KESTRUNE_TRY(open_below(root_, target, O_WRONLY | O_CREAT));
        batch::set_time(f.get(), in_.entries[index].m);
        ++cursor_;
        continue;
      }
      if (size <= remaining) {
        auto f = KESTRUNE_TRY(open_below(root_, target, O_RDWR));
        // A staged file longer than its listed size is cut to it, so that
        // what is moved into place is exactly what the digest covered.
        struct stat st {};
        if (::fstat(f.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > size) {
          KESTRUNE_TRY(truncate_to(f.get(), size));
        }
        KESTRUNE_TRY(proto::hash_from(f.get(), size, digest));
        batch::set_time(f.get(), in_.entries[index].m);
        remaining -= size;
        ++cursor_;
        continue;
      }
      auto f = KESTRUNE_TRY(open_below(root_, target, O_RDWR | O_CREAT));
      KESTRUNE_TRY(truncate_to(f.get(), remaining));
      KESTRUNE_TRY(proto::hash_from(f.get(), remaining, digest));
      KESTRUNE_TRY(seek_to(f.get(), remaining));
      current_ = std::move(f);
      behind_.emplace(current_.get(), remaining);
      expected_ = size - remaining;
      index_ = index;
      ++cursor_;
      return {};
    }
    if (remaining > 0) return fail("the files already received don't match");
    return {};
  }

  // Opens the next file with data, creating and dating empty ones on the way.
  Result<void> open_next() {
    while (!current_.valid() && cursor_ < table_.size()) {
      auto [index, size] = table_[cursor_++];
      auto f = KESTRUNE_TRY(open_below(root_, in_.targets[index], O_WRONLY | O_CREAT | O_TRUNC));
      if (size == 0) {
        batch::set_time(f.get(), in_.entries[index].m);
        continue;
      }
      current_ = std::move(f);
      behind_.emplace(current_.get(), 0);
      expected_ = size;
      index_ = index;
    }
    return {};
  }

  Result<void> put(std::string_view data) {
    while (!data.empty()) {
      KESTRUNE_TRY(open_next());
      if (!current_.valid()) return fail("more data than the file list says");
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(expected_, data.size()));
      buffer_.append(data.substr(0, n));
      data.remove_prefix(n);
      expected_ -= n;
      if (buffer_.size() >= kBufferBytes || expected_ == 0) {
        KESTRUNE_TRY(flush());
      }
      if (expected_ == 0) {
        batch::set_time(current_.get(), in_.entries[index_].m);
        current_ = Fd();
        KESTRUNE_TRY(open_next());
      }
    }
    return {};
  }

  Result<void> flush() {
    if (buffer_.empty()) return {};
    auto r = write_all(current_.get(), buffer_);
    if (r) behind_->wrote(buffer_.size());
    buffer_.clear();
    return r;
  }

  [[nodiscard]] bool file_open() const { return current_.valid(); }

 private:
  const batch::Incoming& in_;
  const Fd& root_;
  std::vector<std::pair<std::size_t, std::uint64_t>> table_;
  std::size_t cursor_ = 0;
  Fd current_;
  std::optional<WriteBehind> behind_;  // of `current_`
  std::uint64_t expected_ = 0;
  std::size_t index_ = 0;
  std::string buffer_;
};

}  // namespace

Result<Digest> batch_writer(rt::BoundedReceiver<Frame> frames,
                            std::shared_ptr<const batch::Incoming> incoming, const fs::path& staging,
                            std::uint64_t position) {
  auto root = KESTRUNE_TRY(open_staging(staging, true));
  for (std::size_t i = 0; i < incoming->entries.size(); ++i) {
    if (incoming->entries[i].s) continue;
    KESTRUNE_TRY(make_dirs_below(root, incoming->targets[i]));
  }
  Sha256 digest;
  digest.update(incoming->list);
  BatchFiles files(*incoming, root);
  KESTRUNE_TRY(files.skip(position, digest));
  KESTRUNE_TRY(files.open_next());
  while (auto f = frames.recv_blocking()) {
    std::string_view data(*f);
    if (!data.empty()) data.remove_prefix(1);
    digest.update(data);
    KESTRUNE_TRY(files.put(data));
  }
  KESTRUNE_TRY(files.flush());
  if (files.file_open()) return fail("the transfer ended early");
  return digest.finish();
}

}  // namespace kestrune::transfer::proto
