// The relay socket of the device link and the device label.
#include <fmt/format.h>

#include <cstdlib>
#include <variant>

#include "account/link.hpp"
#include "api/client.hpp"
#include "base/file_write.hpp"
#include "base/unicode_text.hpp"
#include "net/url.hpp"
#include "rt/combinators.hpp"
#include "tls/trust.hpp"

namespace kestrune::account {

namespace {

using identity::device_link::Msg;

// Shared by link_send and link_recv, so a lost peer reads the same whichever side of the exchange
// notices it.
constexpr const char* kWentAway = "The other device went away.";

std::optional<std::string> read_source(const char* path) {
  // The 4096 passed here is ample for a one-line hostname; a failed read becomes none, and
  // device_label then moves on to its next source.
  auto text = base::files::read(path, 4096);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The next frame, or none once `deadline` passed; the frame itself is none
// when the connection ended.
rt::Task<std::optional<std::optional<net::Frame>>> next_before(net::Socket& socket, rt::Instant deadline) {
  // Whichever finishes first decides: index 0 is the socket's answer, index 1 the timer. The
  // caller passes a fixed instant, not a duration, so calling this in a loop doesn't stretch the
  // total wait.
  auto first = co_await rt::select(socket.next(), rt::sleep_until(deadline));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace

std::string device_label(const std::optional<std::string>& env,
                         const std::optional<std::string>& proc_hostname,
                         const std::optional<std::string>& etc_hostname) {
  // The first source that is present wins, even if it is blank: an env of two spaces trims to
  // nothing and gives "A Linux computer" without a look at the hostname files. With env none and
  // "box\n" from /proc the label is "box (Linux)".
  const std::optional<std::string>& source = env ? env : proc_hostname ? proc_hostname : etc_hostname;
  const std::string_view host = source ? base::unicode::trim(*source) : std::string_view{};
  if (host.empty()) return fmt::format("A {} computer", "Linux");
  return fmt::format("{} ({})", host, "Linux");
}

std::string this_device() {
  std::optional<std::string> env;
  // A value that isn't UTF-8 is treated as unset, so the label falls back to the hostname files.
  if (const char* value = std::getenv("COMPUTERNAME"); value && base::unicode::is_utf8(value)) env = value;
  return device_label(env, read_source("/proc/sys/kernel/hostname"), read_source("/etc/hostname"));
}

std::map<std::string, std::string> bundle_pins(const identity::VaultData& vault) {
  std::map<std::string, std::string> pins;
  for (const auto& [address, server] : vault.servers) {
    // Entries marked removed stay in the vault's map, so they have to be skipped by hand; servers
    // without a pinned certificate add nothing either.
    if (server.removed) continue;
    if (auto pin = tls::pinned_fingerprint(address)) pins.emplace(address, std::move(*pin));
  }
  return pins;
}

// Opens the relay socket and returns it only after the relay's "ready", so callers can send their
// first message at once. The parameters are taken by value because the task outlives the call
// expression that created it.
rt::Task<std::expected<LinkSocket, std::string>> link_socket(std::string address,
                                                             std::optional<std::string> token,
                                                             std::string link_id) {
  const api::Api api{address, std::move(token)};
  auto request = api.ws_request_for("/ws/device-link/" + net::path_segment(link_id));
  if (!request) co_return std::unexpected(request.error().message());
  auto opened = co_await net::open(std::move(*request), tls::ws_connector(address));
  if (!opened) {
    // A 404 on the upgrade is told apart from other failures because the user needs a new link
    // then, not a better connection.
    if (opened.error().status == 404u)
      co_return std::unexpected(std::string("That sign-in has expired or was already used."));
    co_return std::unexpected(fmt::format("Couldn't reach {}: {}", address, opened.error().text));
  }
  LinkSocket link{std::move(*opened)};
  // Whatever comes before the relay's notice is not for this link.
  const rt::Instant deadline = rt::clock()->now() + kRelayWait;
  for (;;) {
    auto frame = co_await next_before(link.socket, deadline);
    // Three endings share one message: the deadline passed (outer none), the connection ended
    // (inner none), or a Close frame came. The order of the tests matters, since each dereference
    // relies on the one before it.
    if (!frame || !*frame || (*frame)->kind == net::Frame::Kind::Close)
      co_return std::unexpected(std::string("No device answered in time."));
    if ((*frame)->kind == net::Frame::Kind::Text && (*frame)->data == "ready") co_return std::move(link);
  }
}

namespace {

rt::Task<std::expected<void, std::string>> send_bytes(net::Socket& socket, std::string bytes) {
  const bool sent = co_await socket.send_binary(std::move(bytes));
  if (!sent) co_return std::unexpected(std::string(kWentAway));
  co_return std::expected<void, std::string>{};
}

}  // namespace

// Encoded before the task starts, so the task's frame holds bytes only.
rt::Task<std::expected<void, std::string>> link_send(LinkSocket& socket, const Msg& msg) {
  return send_bytes(socket.socket, identity::device_link::encode(msg));
}

// Waits for one message, with a fresh kRelayWait for each call. Frames that aren't binary are
// skipped without extending the deadline, while a binary frame that doesn't decode ends the wait
// with an error.
rt::Task<std::expected<Msg, std::string>> link_recv(LinkSocket& socket) {
  const rt::Instant deadline = rt::clock()->now() + kRelayWait;
  for (;;) {
    auto frame = co_await next_before(socket.socket, deadline);
    if (!frame) co_return std::unexpected(std::string("The other device stopped answering."));
    if (!*frame || (*frame)->kind == net::Frame::Kind::Close)
      co_return std::unexpected(std::string(kWentAway));
    if ((*frame)->kind != net::Frame::Kind::Binary) continue;
    auto msg = identity::device_link::decode((*frame)->data);
    if (!msg) co_return std::unexpected(std::string("The other device sent something unexpected."));
    co_return std::move(*msg);
  }
}

}  // namespace kestrune::account
