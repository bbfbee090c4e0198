/*
 * Asks the X server for the idle time by sending a hand-built screen-saver request through xcb's
 * low-level calls. x11_source wraps the blocking x11_idle_ms in a pool task with a time limit. The
 * two sides share query_running: the coroutine claims it before the task starts and the pool
 * thread releases it.
 */
#include "app/idle.hpp"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "rt/combinators.hpp"
#include "rt/runtime.hpp"

namespace kestrune::app::idle {

namespace {

// The screen-saver extension's QueryInfo, as the protocol lays it out.
xcb_extension_t screen_saver{"MIT-SCREEN-SAVER", 0};
constexpr std::uint8_t kQueryInfo = 1;

// xcb_send_request fills in both opcodes and the length, so the caller sets only the drawable.
struct QueryInfoRequest {
  std::uint8_t major_opcode;
  std::uint8_t minor_opcode;
  std::uint16_t length;
  std::uint32_t drawable;
};
struct QueryInfoReply {
  std::uint8_t response_type;
  std::uint8_t state;
  std::uint16_t sequence;
  std::uint32_t length;
  std::uint32_t saver_window;
  std::uint32_t ms_until_server;
  std::uint32_t ms_since_user_input;
  std::uint32_t event_mask;
  std::uint8_t kind;
  std::uint8_t pad[7];
};
static_assert(sizeof(QueryInfoReply) == 32);

// Disconnects on every return path; xcb requires this even for a connection that failed to open.
struct Connection {
  xcb_connection_t* c;
  ~Connection() { xcb_disconnect(c); }
};

// One query at a time: a stuck one keeps its pool thread, never a second.
std::atomic<bool> query_running{false};

}  // namespace

std::optional<std::uint64_t> x11_idle_ms() {
  if (!std::getenv("DISPLAY")) return std::nullopt;
  int screen_number = 0;
  Connection conn{xcb_connect(nullptr, &screen_number)};
  if (xcb_connection_has_error(conn.c)) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(conn.c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  if (screen_number < 0 || screen_number >= it.rem) return std::nullopt;
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  const xcb_window_t root = it.data->root;

  // This reply belongs to the connection's cache and must not be freed, unlike the query's reply
  // below.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn.c, &screen_saver);
  if (!ext || !ext->present) return std::nullopt;

  QueryInfoRequest request{};
  request.drawable = root;
  // xcb_send_request may use the two entries before the pointer it is given, so the request starts
  // at parts[2] and the first two stay reserved.
  iovec parts[4];
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof request;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  const xcb_protocol_request_t info{2, &screen_saver, kQueryInfo, 0};
  const unsigned sequence = xcb_send_request(conn.c, XCB_REQUEST_CHECKED, parts + 2, &info);
  if (sequence == 0) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  void* raw = xcb_wait_for_reply(conn.c, sequence, &error);
  std::free(error);
  if (!raw) return std::nullopt;
  std::unique_ptr<void, decltype(&std::free)> owned(raw, &std::free);
  const auto* reply = static_cast<const QueryInfoReply*>(raw);
  if (reply->response_type != 1) return std::nullopt;
  return reply->ms_since_user_input;
}

Source x11_source() {
  return []() -> rt::Task<std::optional<std::uint64_t>> {
    bool expected = false;
    if (!query_running.compare_exchange_strong(expected, true)) co_return std::nullopt;
    auto ask = []() -> rt::Task<std::optional<std::uint64_t>> {
      co_return co_await rt::spawn_blocking([] {
        auto ms = x11_idle_ms();
        // Cleared here, not after the time-out: a query given up at 2 s holds the flag until it
        // really returns, and checks until then get none.
        query_running = false;
        return ms;
      });
    };
    auto answer = co_await rt::timeout(kQueryLimit, ask());
    if (!answer) co_return std::nullopt;
    co_return *answer;
  };
}

}  // namespace kestrune::app::idle
