/*
 * Passes transfer events and requests that arrive with the application state on to the overloads
 * that take a Host. Each entry point asks the installed provider for a Host through host_of and
 * does no work when there is none, so set_host_provider has to run before the others can have an
 * effect. The provider lives in a function-local static guarded by a mutex.
 */
#include "transfer/signalling.hpp"

#include <mutex>

#include "transfer/engine.hpp"
#include "transfer/send.hpp"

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
    // The lock covers the copy alone. The provider runs after it is released, so a provider that
    // itself calls set_host_provider does not deadlock.
    std::lock_guard lock(provider_mutex());
    p = provider();
  }
  if (!p) return std::nullopt;
  return p(state);
}

rt::Task<void> nothing() { co_return; }

}  // namespace

void set_host_provider(HostProvider p) {
  std::lock_guard lock(provider_mutex());
  provider() = std::move(p);
}

void on_offer(const state::AppState& state, const std::string& address, const std::string& transfer_id,
              nlohmann::json event) {
  if (auto host = host_of(state)) on_offer(*host, address, transfer_id, event);
}

// Not a coroutine: the host is taken from the state now, while the caller's
// reference is alive; the task then owns its copy.
rt::Task<void> drain_updates(const state::AppState& state) {
  auto host = host_of(state);
  if (!host) return nothing();
  return drain_updates(std::move(*host));
}

void open_send(const state::AppState& state, std::string address, std::string peer_id,
               std::string peer_name) {
  if (auto host = host_of(state))
    open_send(*host, std::move(address), std::move(peer_id), std::move(peer_name));
}

void resume(const state::AppState& state, const std::string& transfer_id) {
  if (auto host = host_of(state)) resume(*host, transfer_id);
}

}  // namespace kestrune::transfer
