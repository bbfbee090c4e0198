#include "desktop/streamdeck.hpp"

#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <memory>

#include "base/ascii.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "crypto/init.hpp"
#include "json/read.hpp"
#include "net/io.hpp"
#include "net/ws_socket.hpp"
#include "rt/asio.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"

namespace kestrune::desktop::streamdeck {

namespace {

const base::log::Logger logger("streamdeck");

// Callers pass a named message: g++ 12 mishandles temporaries inside co_await.
rt::Task<Result<void>> send(net::Socket& socket, std::string text) {
  const bool sent = co_await socket.send_text(std::move(text));
  if (!sent) co_return fail("websocket send failed");
  co_return Result<void>();
}

// Connections still waiting for their token, for the bound on them.
struct Pending {
  std::size_t count = 0;
};
struct PendingSlot {
  explicit PendingSlot(std::shared_ptr<Pending> p) : pending(std::move(p)) { ++pending->count; }
  PendingSlot(const PendingSlot&) = delete;
  PendingSlot& operator=(const PendingSlot&) = delete;
  std::shared_ptr<Pending> pending;
  bool held = true;
  void release() {
    if (std::exchange(held, false)) --pending->count;
  }
  ~PendingSlot() { release(); }
};

// Browsers put an Origin on every websocket upgrade, and any web page may aim
// one at a loopback port; the plug-in and other local programs send none.
bool without_origin(const net::Headers& request) {
  for (const auto& [name, value] : request) {
    if (base::ascii::iequals(name, "Origin")) return false;
  }
  return true;
}

rt::Task<Result<void>> serve(net::Socket socket, Link link, std::string token, Options options,
                             std::shared_ptr<PendingSlot> slot) {
  // The token first, within the time limit, in a text frame.
  {
    auto first = co_await rt::select(socket.next(), rt::sleep(options.auth_timeout));
    std::optional<std::string> given;
    if (first.index() == 0) {
      auto& frame = std::get<0>(first);
      if (frame && frame->kind == net::Frame::Kind::Text) given = parse_auth(frame->data);
    }
    if (!given || !token_matches(*given, token)) {
      // The close frame goes out, but its answer is not waited for: a peer
      // that never answers must not keep the slot or the socket.
      slot->release();
      (void)co_await rt::timeout(kRefusalGrace, socket.send_close());
      co_return Result<void>();
    }
  }
  slot->release();

  bool muted = link.muted(), deafened = link.deafened();
  auto clips = link.clips();
  std::string greeting = voice_state(muted, deafened), list = soundboard_list(clips);
  KESTRUNE_CO_TRY_VOID(co_await send(socket, std::move(greeting)));
  KESTRUNE_CO_TRY_VOID(co_await send(socket, std::move(list)));
  // Two checks on their own periods, the first of each at once. Deadlines,
  // not timers restarted per wait, so a frame or the other check never
  // pushes a check back.
  auto next_voice = rt::clock()->now(), next_clips = next_voice;
  for (;;) {
    auto ready = co_await rt::select(socket.next(), rt::sleep_until(std::min(next_voice, next_clips)));
    if (ready.index() == 0) {
      auto& frame = std::get<0>(ready);
      if (!frame || frame->kind != net::Frame::Kind::Text) co_return Result<void>();
      KESTRUNE_CO_TRY_VOID(co_await handle_client_message(socket, link, std::move(frame->data)));
      continue;
    }
    const auto now = rt::clock()->now();
    if (now >= next_voice) {
      next_voice = std::max(next_voice + options.voice_period, now);
      const bool m = link.muted(), d = link.deafened();
      if (m != muted || d != deafened) {
        muted = m;
        deafened = d;
        std::string message = voice_state(muted, deafened);
        KESTRUNE_CO_TRY_VOID(co_await send(socket, std::move(message)));
      }
    }
    if (now >= next_clips) {
      next_clips = std::max(next_clips + options.clip_period, now);
      auto current = link.clips();
      if (current != clips) {
        clips = std::move(current);
        std::string message = soundboard_list(clips);
        KESTRUNE_CO_TRY_VOID(co_await send(socket, std::move(message)));
      }
    }
  }
}

rt::Task<void> handle_connection(int native, Link link, std::string token, Options options,
                                 std::shared_ptr<PendingSlot> slot) {
  auto socket = co_await net::accept(native, without_origin);
  if (!socket) {
    logger.debug("streamdeck: connection ended: {}", socket.error().text);
    co_return;
  }
  net::Socket opened = std::move(*socket);
  auto ended = co_await serve(std::move(opened), std::move(link), std::move(token), std::move(options),
                              std::move(slot));
  if (!ended) logger.debug("streamdeck: connection ended: {}", ended.error().message());
}

}  // namespace

rt::Task<Result<void>> handle_client_message(net::Socket& socket, const Link& link, std::string text) {
  auto parsed = parse_client_action(text);
  if (!parsed) co_return Result<void>();
  if (std::holds_alternative<action::ToggleMute>(*parsed)) {
    link.toggle_mute();
  } else if (std::holds_alternative<action::ToggleDeafen>(*parsed)) {
    link.toggle_deafen();
  } else if (std::holds_alternative<action::ListSoundboard>(*parsed)) {
    std::string message = soundboard_list(link.clips());
    KESTRUNE_CO_TRY_VOID(co_await send(socket, std::move(message)));
  } else {
    auto& play = std::get<action::PlaySoundboard>(*parsed);
    std::optional<std::string> failure = co_await link.play(play.id);
    std::string message = soundboard_result(play.request_id, !failure, failure);
    KESTRUNE_CO_TRY_VOID(co_await send(socket, std::move(message)));
  }
  co_return Result<void>();
}

std::string make_token() {
  crypto::init();
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string hex;
  for (unsigned char c : b) hex += fmt::format("{:02x}", c);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

std::optional<std::uint16_t> read_port(std::string_view text) {
  std::uint16_t port = 0;
  const char* end = text.data() + text.size();
  // An unsigned from_chars takes no sign or space, and fails past 65535.
  const auto [stop, error] = std::from_chars(text.data(), end, port);
  if (error != std::errc() || stop != end) return std::nullopt;
  return port;
}

Result<void> write_token_file(const std::filesystem::path& dir, std::uint16_t port,
                              const std::string& token) {
  const std::string text =
      fmt::format("{{\n  \"port\": {},\n  \"token\": {}\n}}", port, nlohmann::json(token).dump());
  return base::files::replace(dir / "streamdeck.json", text, base::files::Access::owner_only);
}

rt::Task<void> run(Link link, Options options) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  const std::string token = make_token();
  const std::string where = fmt::format("{}:{}", options.address, options.port);
  tcp::acceptor acceptor(net::io_executor());
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address(options.address, ec), options.port);
  if (!ec) (void)acceptor.open(endpoint.protocol(), ec);
  if (!ec) (void)acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) (void)acceptor.bind(endpoint, ec);
  if (!ec) (void)acceptor.listen(128, ec);
  if (ec) {
    logger.warn("streamdeck: failed to bind local control API on {}: {}", where, ec.message());
    co_return;
  }
  const std::uint16_t bound = acceptor.local_endpoint(ec).port();
  if (auto written = write_token_file(options.config_dir, bound, token); !written)
    logger.warn("streamdeck: failed to write streamdeck.json: {}", written.error().message());

  auto pending = std::make_shared<Pending>();
  // The connections end with the service: cancelling it destroys this frame,
  // the listener and the connections' scope with it.
  rt::Scope connections;
  for (;;) {
    auto [aec, peer] = co_await acceptor.async_accept(rt::use_task);
    if (aec) {
      co_await rt::sleep(std::chrono::milliseconds(100));  // out of descriptors, say: no busy loop
      continue;
    }
    if (pending->count >= kMaxUnauthenticated) {
      boost::system::error_code ignored;
      peer.close(ignored);  // too many connections still owe their token
      continue;
    }
    auto slot = std::make_shared<PendingSlot>(pending);
    const int native = peer.release(ec);
    if (ec) continue;
    connections.spawn(handle_connection(native, link, token, options, std::move(slot)));
  }
}

}  // namespace kestrune::desktop::streamdeck
