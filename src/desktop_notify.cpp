/*
 * Formats channel grouping keys and passes jobs to a mutex-guarded sender that install() can swap
 * or clear; the two posting functions do nothing.
 */
#include "desktop_notify.hpp"

#include <fmt/format.h>

namespace kestrune::desktop_notify {

std::string group(const NotifyTarget& target) {
  const auto& channel = std::get<ChannelTarget>(target);
  return fmt::format("ch:{}:{}", channel.address, channel.channel_id);
}

void WorkerSlot::install(std::optional<rt::Sender<Job>> sender) {
  std::lock_guard lock(mutex_);
  sender_ = std::move(sender);
}

bool WorkerSlot::send(Job job) {
  std::lock_guard lock(mutex_);
  // With no sender installed this returns false and the job is dropped.
  return sender_ && sender_->send(std::move(job));
}

void message(const state::AppState&, int, NotifyTarget, std::string, std::string, std::optional<std::string>) {}

void sign_in_request(const std::string&) {}

}  // namespace kestrune::desktop_notify
