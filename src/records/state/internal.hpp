#pragma once
// Helpers shared by the method files of AppState and by the control layer
// that drives the engines from it; not part of the records' interface.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "state/app_state.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state::detail {

inline const base::log::Logger& logger() {
  static const base::log::Logger instance("state");
  return instance;
}

// The open server's sign-in, read without subscribing: for actions, which
// must not make the effect or handler that calls them re-run.
[[nodiscard]] inline std::optional<models::AuthResponse> peek_current_auth(const AppState& s) {
  return ui::untrack([&] { return s->server.current_auth(); });
}

// Whole seconds since 1970 on the installed clock; a clock before 1970 reads 0.
[[nodiscard]] inline std::uint64_t unix_now_secs() {
  const auto since = rt::clock()->wall_now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Compact, keys in byte order ("action" first); none when the value holds
// text that is not UTF-8.
[[nodiscard]] inline std::optional<std::string> wire_text(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Queues the value on the socket's sender; no sender or a closed queue drops it.
inline void queue_on(const std::optional<TextSender>& sender, const Json& value) {
  if (!sender) return;
  if (auto text = wire_text(value)) sender->send(std::move(*text));
}

// Clears a mark that names the producer.
inline void clear_if_names(const Field<std::optional<std::string>>& mark, const std::string& producer_id) {
  if (mark.peek() == producer_id) mark.set(std::nullopt);
}

// Takes the value out of an optional signal, leaving none; no write when it
// already holds none.
template <class T>
[[nodiscard]] std::optional<T> take(const Field<std::optional<T>>& signal) {
  if (!signal.peek()) return std::nullopt;
  std::optional<T> out;
  {
    auto guard = signal.write();
    out = std::move(*guard);
    guard->reset();
  }
  return out;
}

}  // namespace kestrune::state::detail
