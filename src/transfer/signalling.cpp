#include "transfer/signalling.hpp"

#include <mutex>

#include "transfer/engine.hpp"

namespace kestrune::transfer {

namespace {

std::mutex& provider_mutex() {
  static std::mutex m;
  return m;
}
HostProvider& provider() {
  static HostProvider p;
  return p;
}

std::optional<Host> host_of(const state::AppState& state) {
  HostProvider p;
  {
    std::lock_guard lock(provider_mutex());
    p = provider();
  }
  if (!p) return std::nullopt;
  return p(state);
}

}  // namespace

void set_host_provider(HostProvider p) {
  std::lock_guard lock(provider_mutex());
  provider() = std::move(p);
}

void on_offer(const state::AppState& state, const std::string& address, const std::string& transfer_id,
              nlohmann::json event) {
  if (auto host = host_of(state)) on_offer(*host, address, transfer_id, event);
}

void resume(const state::AppState& state, const std::string& transfer_id) {
  if (auto host = host_of(state)) resume(*host, transfer_id);
}

}  // namespace kestrune::transfer
