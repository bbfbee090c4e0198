/*
 * Fetches a release's signature first, then streams the release file into a hidden file next to
 * the target, and renames that over the target once the signature has been checked against every
 * byte. Failures travel back as Result values, and the temporary file's destructor does the
 * cleanup on each early return. Blocking writes and the sync run on the runtime's blocking pool
 * and share ownership of the descriptor with the coroutine. The restart half rebuilds the
 * environment, spawns the new program and then ends this process.
 */
#include "desktop/update_install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "base/file_write.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/updater.hpp"
#include "net/http_await.hpp"
#include "rt/runtime.hpp"

extern char** environ;

namespace kestrune::desktop::updater {

namespace {

// A signature file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

std::string system_error(int error) { return std::strerror(error); }

// The temporary file, removed unless the installation got as far as the rename.
// A write still running on the blocking pool keeps the descriptor open.
struct Descriptor {
  // -1 means there is nothing to close; TempFile::close() puts it back so the destructor can't
  // close a reused number.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// created_ is set only when the open succeeded, so a file that create() could not replace is not
// unlinked by the destructor.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFile() {
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Created anew and only by us: never through a link, never a file someone
  // prepared at that name (a stale one of ours is replaced).
  Result<void> create() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      // O_EXCL fails on any existing name, even a dangling link. The first EEXIST unlinks and
      // tries again, a second one is reported. The mode here is provisional: the final one is set
      // just before the rename.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file_ = std::make_shared<Descriptor>();
        file_->fd = fd;
        created_ = true;
        return {};
      }
      if (errno != EEXIST || attempt > 0) break;
      ::unlink(path_.c_str());  // unlinks a link itself, never its target
    }
    return fail(fmt::format("{}: {}", path_.string(), system_error(errno)));
  }
  [[nodiscard]] const std::shared_ptr<Descriptor>& file() const { return file_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  Result<void> close() {
    // Needs a successful create(). The number is taken out first because the descriptor must not
    // be closed again even when close reports an error.
    const int fd = std::exchange(file_->fd, -1);
    if (::close(fd) != 0) return fail(system_error(errno));
    return {};
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<Descriptor> file_;
  bool created_ = false;
  bool kept_ = false;
};

net::HttpRequest get(std::string url) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers.emplace_back("User-Agent",
                               fmt::format("Kestrune/{}", Settings::built_in().running_version));
  return request;
}

// The answer's head, or the client's text for a failed request or a 400-599 status.
rt::Task<Result<net::HttpResponse>> fetch(const net::HttpClient& client, std::string url) {
  auto answer = co_await net::send(client, get(url));
  if (!answer) co_return std::unexpected(answer.error());
  // Without this the body of an error page would be read as a signature or a release file.
  if (auto error = net::status_error(answer->status(), answer->url())) co_return std::unexpected(*error);
  co_return std::move(*answer);
}

}  // namespace

// The path is appended to the base URL as plain text, so "%", "?", ":" and "\" are refused along
// with everything else outside the list.
Result<void> check_release_path(std::string_view url) {
  auto refuse = [&] {
    return fail(fmt::format("refusing manifest path {}", base::unicode::debug_quote(url)));
  };
  if (url.empty() || url.front() == '/') return refuse();
  for (char c : url) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '/' || c == '+';
    if (!ok) return refuse();
  }
  std::string_view rest = url;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    // "v1/../x" gives the pieces "v1" and ".." and is refused at the second; "a//b" and "a/" each
    // give an empty piece.
    if (piece.empty() || piece == "." || piece == "..") return refuse();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  // A name that is not valid text is still a name: the bytes are kept.
  return target.parent_path() / fmt::format(".{}.update", target.filename().string());
}

// The client is held by reference and must outlive the task; the release is the task's own copy.
rt::Task<Result<void>> download_and_install(const net::HttpClient& client, Release release,
                                            std::function<void(std::uint8_t)> progress) {
  KESTRUNE_CO_TRY_VOID(check_release_path(release.url));
  const std::string artefact_url = fmt::format("{}{}", release.base_url, release.url);
  const std::string signature_url = fmt::format("{}.minisig", artefact_url);

  auto signature_answer = co_await fetch(client, signature_url);
  if (!signature_answer) co_return std::unexpected(signature_answer.error().prefixed("signature: "));
  auto signature_text = co_await net::read_all(*signature_answer, kMaxSignatureBytes);
  if (!signature_text) co_return std::unexpected(signature_text.error().prefixed("signature: "));
  auto signature = minisign::decode_signature(*signature_text);
  if (!signature) co_return std::unexpected(signature.error().prefixed("signature: "));
  const std::string expected = fmt::format("kestrune {} {}", release.version, release.platform);
  // A genuine signature for another version or platform is refused here, before the release file
  // is requested. For version 1.0.18 on linux-x86_64 the comment must be exactly "kestrune 1.0.18
  // linux-x86_64".
  if (signature->trusted_comment != expected)
    co_return fail(fmt::format("signature is for {}, expected {}",
                               base::unicode::debug_quote(signature->trusted_comment),
                               base::unicode::debug_quote(expected)));
  auto verifier = minisign::Verifier::start(release.key, *signature);
  if (!verifier) co_return std::unexpected(verifier.error().prefixed("signature: "));

  // In the target's directory, since a rename can't cross file systems. From here on every early
  // return removes the file through temp's destructor.
  TempFile temp(temporary_path(release.target));
  KESTRUNE_CO_TRY_VOID(temp.create());

  KESTRUNE_CO_TRY(auto answer, co_await fetch(client, artefact_url));
  // An answer without a length counts as 0: it passes the early size test, is still limited in the
  // loop, and reports no progress.
  const std::uint64_t length = answer.content_length().value_or(0);
  const std::string too_large = fmt::format("the release file is larger than {} bytes", release.max_bytes);
  if (length > release.max_bytes) co_return fail(too_large);
  std::uint64_t received = 0;
  std::optional<std::uint8_t> reported;
  for (;;) {
    KESTRUNE_CO_TRY(auto chunk, co_await net::read_chunk(answer));
    if (!chunk) break;
    // received never exceeds max_bytes, so the subtraction can't wrap. With a limit of 100 and 90
    // received, a chunk of 11 is refused before it is hashed or written.
    if (chunk->size() > release.max_bytes - received) co_return fail(too_large);
    // Hashing and counting come before the chunk is moved into the write below.
    verifier->update(*chunk);
    received += chunk->size();
    // Named, not a temporary inside the co_await: g++ 12 destroys such captures twice.
    auto write = [file = temp.file(), data = std::move(*chunk)]() -> Result<void> {
      if (const int error = base::files::write_all(file->fd, data); error != 0)
        return fail(system_error(error));
      return {};
    };
    // Waiting for each write before reading the next chunk keeps the bytes in order.
    auto written = co_await rt::spawn_blocking(std::move(write));
    if (!written) co_return std::unexpected(written.error());
    if (length > 0) {
      // 50 of 200 bytes give 25; the cap covers a body longer than announced.
      const auto percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(received * 100 / length, 100));
      if (reported != percent) {
        reported = percent;
        if (progress) progress(percent);
      }
    }
  }
  // Synced before the rename, so that a crash can't leave the target's name on a file whose
  // contents never reached the disk.
  auto sync = [file = temp.file()]() -> Result<void> {
    if (::fsync(file->fd) != 0) return fail(system_error(errno));
    return {};
  };
  auto synced = co_await rt::spawn_blocking(std::move(sync));
  if (!synced) co_return std::unexpected(synced.error());
  if (auto verified = verifier->finish(); !verified)
    co_return std::unexpected(verified.error().prefixed("signature doesn't match the download: "));
  // fchmod ignores the umask, unlike the mode given to open.
  if (::fchmod(temp.file()->fd, 0755) != 0) co_return fail(system_error(errno));
  // Linux refuses to execute a file that is still open for writing, so the descriptor goes before
  // the file takes the target's name.
  KESTRUNE_CO_TRY_VOID(temp.close());
  if (::rename(temp.path().c_str(), release.target.c_str()) != 0)
    co_return fail(fmt::format("replacing {}: {}", release.target.string(), system_error(errno)));
  // The temporary name no longer exists; without this the destructor would unlink whatever had
  // taken it since.
  temp.keep();
  co_return Result<void>();
}

std::map<std::string, std::string> restart_environment(std::map<std::string, std::string> env) {
  const auto appdir_it = env.find("APPDIR");
  // A copy, because the APPDIR entry itself is erased below.
  const std::string appdir = appdir_it == env.end() ? "" : appdir_it->second;
  if (!appdir.empty()) {
    for (const char* name : {"APPDIR", "APPIMAGE", "ARGV0", "OWD"}) env.erase(name);
    for (auto it = env.begin(); it != env.end();) {
      if (it->second.find(appdir) == std::string::npos) {
        ++it;
        continue;
      }
      std::vector<std::string> kept;
      bool any = false;
      std::string_view rest = it->second;
      for (;;) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // With APPDIR "/tmp/m", "/tmp/m/bin:/usr/bin" becomes "/usr/bin". An entry with that text
        // further in, such as "--dir=/tmp/m", stays.
        if (!entry.starts_with(appdir)) {
          kept.emplace_back(entry);
          any = any || !entry.empty();
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
      if (!any) {
        it = env.erase(it);
        continue;
      }
      it->second = fmt::format("{}", fmt::join(kept, ":"));
      ++it;
    }
  }
  env["KESTRUNE_RESTARTED"] = "1";
  return env;
}

namespace {
const base::log::Logger restart_log("updater");
}  // namespace

std::string restart(const std::filesystem::path& program, const std::function<void()>& exit) {
  if (!exit)
    return "Couldn't restart Kestrune (it has no way to end itself here). Close it and start it again to "
           "finish "
           "updating.";
  std::map<std::string, std::string> current;
  // environ may be null, for instance after clearenv().
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    current.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : restart_environment(std::move(current)))
    entries.push_back(name + "=" + value);
  // The pointers are taken only once entries is complete, since its growth would move the strings.
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, and does not search PATH.
  const int error = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data());
  if (error != 0)
    return fmt::format("Couldn't restart Kestrune ({}). Close it and start it again to finish updating.",
                       system_error(error));
  exit();
  restart_log.error("updates: the program went on after its restart's exit");
  std::abort();
}

}  // namespace kestrune::desktop::updater
