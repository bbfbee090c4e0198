/*
 * Prepares a send in two separate steps. open_send asks the server about transfers and then either
 * publishes a pending request in the host's transfer state or shows a notice. pick later turns the
 * chosen paths into a Picked on the blocking pool, since checking and scanning files can take
 * long.
 */
#include "engine_control/transfer_send.hpp"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <fmt/format.h>

#include "api/client.hpp"
#include "base/unicode_text.hpp"
#include "engine_control/transfer_engine.hpp"
#include "models/server_info.hpp"
#include "rt/runtime.hpp"
#include "ui/tasks.hpp"

namespace kestrune::engine_control::transfers {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoSupport = "This server doesn't support sending files yet";
constexpr const char* kTurnedOff = "Sending files is turned off on this server";

rt::Task<void> open_send_task(Host host, std::string address, std::string peer_id, std::string peer_name) {
  const api::Api api = api::Api::create(address);
  auto info = co_await api.get_server_info();
  auto notice = [&](const char* text) {
    if (host.notice) host.notice(text);
  };
  // A failed request and a server that reports no transfer section give the same notice.
  if (!info || !info->transfers) {
    notice(kNoSupport);
    co_return;
  }
  if (!info->transfers->enabled) {
    notice(kTurnedOff);
    co_return;
  }
  // The peer id is copied, not moved, because the avatar lookup further down still reads it.
  SendRequest request{
      .server = address,
      .server_name = host.server_name ? host.server_name() : std::string{},
      .peer_id = peer_id,
      .peer_name = std::move(peer_name),
      .avatar_url = host.avatar_url ? host.avatar_url(peer_id) : std::nullopt,
      .relay_only = info->transfers->relay_only,
      .batches = info->transfers->batches,
  };
  host.transfers.pending_send.set(std::move(request));
}

}  // namespace

std::string display_name(const fs::path& path) {
  // Walks from the end and skips parts that name nothing: "/home/me/docs/" ends in an empty part
  // and gives "docs", while "/" gives an empty name.
  for (auto it = path.end(); it != path.begin();) {
    --it;
    const std::string part = it->string();
    if (part.empty() || part == "." || part == ".." || part == "/") continue;
    return base::unicode::replace_invalid(part);
  }
  return {};
}

void open_send(const Host& host, std::string address, std::string peer_id, std::string peer_name) {
  ui::spawn(open_send_task(host, std::move(address), std::move(peer_id), std::move(peer_name)));
}

Result<Picked> pick_paths(const std::vector<fs::path>& paths) {
  if (paths.empty()) return fail("Nothing was picked");
  if (paths.size() == 1) {
    struct stat st {};
    if (::stat(paths.front().c_str(), &st) != 0)
      return fail(fmt::format("Can't read {}: {}", paths.front().string(), std::strerror(errno)));
    // A single folder isn't a regular file, so it falls through to the scan and becomes a batch.
    if (S_ISREG(st.st_mode))
      return Picked{.name = display_name(paths.front()),
                    .paths = paths,
                    .files = std::nullopt,
                    .size = static_cast<std::uint64_t>(st.st_size),
                    .batch = nullptr};
  }
  auto scanned = KESTRUNE_TRY(transfer::batch::scan(paths));
  Picked picked;
  picked.name = display_name(paths.front());
  // Three paths starting with a.txt read "a.txt and 2 more". This counts picked paths, not the
  // files found inside folders.
  if (paths.size() > 1) picked.name = fmt::format("{} and {} more", picked.name, paths.size() - 1);
  picked.paths = paths;
  // The count and the total are read before the scan result is moved into the shared batch.
  picked.files = scanned.files;
  picked.size = scanned.total;
  picked.batch = std::make_shared<const transfer::batch::Outgoing>(std::move(scanned));
  return picked;
}

rt::Task<Result<Picked>> pick(std::vector<fs::path> paths) {
  // The lambda owns the paths, so the worker needs nothing from the caller.
  auto job = [paths = std::move(paths)] { return pick_paths(paths); };
  co_return co_await rt::spawn_blocking(std::move(job));
}

}  // namespace kestrune::engine_control::transfers
