/*
 * Builds the grouping key of a notification and guards the worker's job queue with a mutex. The
 * two posting functions only write a debug line.
 */
#include "desktop/notify.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace kestrune::desktop::notify {

std::string group(const NotifyTarget& target) {
  // A channel "7" at address "host" gives "ch:host:7"; the prefixes keep channel and conversation
  // keys apart.
  if (const auto* dm = std::get_if<DmTarget>(&target)) return fmt::format("dm:{}", dm->key);
  const auto& channel = std::get<ChannelTarget>(target);
  return fmt::format("ch:{}:{}", channel.address, channel.channel_id);
}

void WorkerSlot::install(std::optional<rt::Sender<Job>> sender) {
  std::lock_guard lock(mutex_);
  // Installing nullopt empties the slot, after which send() returns false.
  sender_ = std::move(sender);
}

bool WorkerSlot::send(Job job) {
  // Holding the lock through the send keeps install() from replacing the sender midway.
  std::lock_guard lock(mutex_);
  return sender_ && sender_->send(std::move(job));
}

namespace {
const base::log::Logger logger("desktop_notify");
}  // namespace

void message(const state::AppState&, int, NotifyTarget target, std::string, std::string, std::optional<std::string>) {
  logger.debug("notification for {} not shown: desktop notifications are not available", group(target));
}

void sign_in_request(const std::string& device) {
  logger.debug("sign-in request from {} not shown: desktop notifications are not available", device);
}

}  // namespace kestrune::desktop::notify
