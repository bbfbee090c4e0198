#include "app/launch_link.hpp"

#include <mutex>

#include "base/unicode_text.hpp"

namespace kestrune::app {

namespace {
std::mutex LAUNCH_LINK_MUTEX;
std::optional<models::invite_link::JoinLink> LAUNCH_LINK;
bool LAUNCH_LINK_SET = false;
}  // namespace

std::optional<std::string> find_launch_argument(std::span<const char* const> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i] ? args[i] : "";
    if (base::unicode::is_utf8(arg) && models::invite_link::parse(arg)) return std::string(arg);
  }
  return std::nullopt;
}

void set_launch_link(models::invite_link::JoinLink link) {
  std::lock_guard lock(LAUNCH_LINK_MUTEX);
  if (std::exchange(LAUNCH_LINK_SET, true)) return;
  LAUNCH_LINK = std::move(link);
}

std::optional<models::invite_link::JoinLink> take_launch_link() {
  std::lock_guard lock(LAUNCH_LINK_MUTEX);
  return std::exchange(LAUNCH_LINK, std::nullopt);
}

std::optional<models::invite_link::JoinLink> launch_link() {
  std::lock_guard lock(LAUNCH_LINK_MUTEX);
  return LAUNCH_LINK;
}

}  // namespace kestrune::app
