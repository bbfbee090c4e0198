// The HTTP client against the fake server: pooled connections killed by a
// TCP reset, requests that stall, and bodies read whole under a cap.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/http_await.hpp"
#include "net/io.hpp"
#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "support/fake_server.hpp"
#include "tls/trust.hpp"

namespace kestrune::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Reply;
using testing::Transport;

constexpr std::size_t kLimit = 1 << 20;

struct Sent {
  std::string method = "GET";
  std::optional<std::string> body;
  std::chrono::seconds stall = kStallTimeout;
};

rt::Task<Result<std::string>> fetch(HttpClient client, std::string url, Sent sent = {}) {
  HttpRequest request;
  request.url = std::move(url);
  request.method = sent.method;
  request.body = sent.body;
  request.stall_timeout = sent.stall;
  KESTRUNE_CO_TRY(auto response, co_await send(client, std::move(request)));
  co_return co_await read_all(response, kLimit);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // "ok" or the error; "deadline has elapsed" when the task outlives `limit`.
  std::string outcome(rt::Task<Result<std::string>> task, std::chrono::milliseconds limit = 10s) {
    auto result = rt::block_on_ui(rt::timeout(limit, std::move(task)));
    return result ? std::string("ok") : result.error().message();
  }
  static HttpClient client_for(const FakeServer& server) {
    if (server.transport() == Transport::Plain) return HttpClient(io_executor());
    return tls::build_client(server.address(), tls::Trust(tls::Pinned{server.fingerprint()}));
  }
  // Fills the client's pool with `count` idle connections.
  void fill_pool(const HttpClient& client, const std::string& url, int count) {
    std::vector<rt::JoinHandle<Result<std::string>>> handles;
    for (int i = 0; i < count; ++i) handles.push_back(rt::spawn(runtime_.ui(), fetch(client, url)));
    rt::run_ui_until(
        [&] { return std::all_of(handles.begin(), handles.end(), [](auto& h) { return h.ended(); }); });
    for (auto& handle : handles) ASSERT_TRUE(handle.take());
  }

  rt::Runtime runtime_{rt::RuntimeOptions{2, 2}};
};

// ---- a reset between two requests ----

struct ResetCase {
  const char* name;
  Transport transport;
  Sent sent;
};

TEST_F(HttpClientTest, RequestsAfterAResetThatKilledEveryPooledConnectionGetAFreshOne) {
  const ResetCase cases[] = {
      {"plain GET", Transport::Plain, {}},
      {"plain POST", Transport::Plain, {"POST", std::string(100'000, 'b')}},
      {"HTTPS GET", Transport::Tls, {}},
  };
  for (const ResetCase& c : cases) {
    FakeServer server(FakeServer::Options{c.transport, std::nullopt});
    server.route(c.sent.method, "/a", Reply::text("hello"));
    const HttpClient client = client_for(server);
    const std::string url = server.base_url() + "/a";
    // More idle connections than curl's own retries go through.
    fill_pool(client, url, 8);
    server.reset_all();
    EXPECT_EQ(outcome(fetch(client, url, c.sent)), "ok") << c.name;
    EXPECT_EQ(server.requests().back().body.size(), c.sent.body.value_or("").size()) << c.name;
    EXPECT_EQ(outcome(fetch(client, url, c.sent)), "ok") << c.name;
  }
}

TEST_F(HttpClientTest, OnlyADeadPooledConnectionIsTriedAgain) {
  FakeServer server(FakeServer::Options::plain());
  Reply reset;
  reset.reset = true;
  server.route("POST", "/reset", reset);
  Reply cut = Reply::text("0123456789");
  cut.cut_after = 0;  // the head, then nothing
  server.route("POST", "/cut", cut);
  server.route("GET", "/a", Reply::text("hello"));
  const HttpClient client(io_executor());
  const std::string base = server.base_url();
  const Sent post{"POST", "x"};

  // A fresh connection that dies: the server may have taken the request.
  EXPECT_EQ(outcome(fetch(client, base + "/reset", post)),
            "error sending request for url (" + base + "/reset)");
  EXPECT_EQ(server.requests().size(), 1u);
  // An answer that began: never sent again either.
  ASSERT_EQ(outcome(fetch(client, base + "/a")), "ok");
  auto cut_off = rt::block_on_ui(rt::timeout(10s, fetch(client, base + "/cut", post)));
  ASSERT_FALSE(cut_off);
  EXPECT_EQ(cut_off.error().message(), "request or response body error");
  EXPECT_TRUE(cut_off.error().is(ErrorKind::unreachable)) << "a body cut off is no time-out";
  EXPECT_EQ(server.requests().size(), 3u);
}

// ---- stalls ----

// A stall ends the request as timed out, its head or its body: a server that
// trickles its answer took too long, it was reached.
TEST_F(HttpClientTest, AStalledOrTricklingRequestEndsTimedOut) {
  FakeServer server(FakeServer::Options::plain());
  server.route("GET", "/hang", Reply::hang());
  Reply trickle = Reply::text(std::string(200, 't'));
  trickle.chunk_size = 1;
  trickle.chunk_interval = 100ms;
  server.route("GET", "/trickle", trickle);
  const HttpClient client(io_executor());
  const std::string base = server.base_url();
  const std::pair<std::string, std::string> cases[] = {
      {"/hang", "error sending request for url (" + base + "/hang)"},
      {"/trickle", "request or response body error"},
  };
  for (const auto& [path, message] : cases) {
    auto result =
        rt::block_on_ui(rt::timeout(10s, fetch(client, base + path, Sent{"GET", std::nullopt, 1s})));
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().message(), message) << path;
    EXPECT_TRUE(result.error().is(ErrorKind::timed_out)) << path;
  }
}

rt::Task<Result<std::string>> read_after_a_pause(HttpClient client, std::string url,
                                                 std::chrono::milliseconds pause) {
  HttpRequest request;
  request.url = std::move(url);
  // Shorter than the pause, yet long enough that a busy machine's slow
  // scheduling of the reader is not taken for a stall.
  request.stall_timeout = 2s;
  KESTRUNE_CO_TRY(auto response, co_await send(client, std::move(request)));
  std::this_thread::sleep_for(pause);  // the body fills the buffer and the transfer pauses
  co_return co_await read_all(response, 16 << 20);
}

TEST_F(HttpClientTest, AReaderThatFallsBehindIsNoStall) {
  FakeServer server(FakeServer::Options::plain());
  Reply slow_head = Reply::text("late");
  slow_head.delay = 500ms;
  server.route("GET", "/late", slow_head);
  server.route("GET", "/big", Reply::text(std::string(8 << 20, 'x')));
  const HttpClient client(io_executor());
  EXPECT_EQ(outcome(fetch(client, server.base_url() + "/late", Sent{"GET", std::nullopt, 1s})), "ok");
  EXPECT_EQ(outcome(read_after_a_pause(client, server.base_url() + "/big", 3s)), "ok");
}

// A reader that comes back after a pause takes what arrived meanwhile in one
// piece (up to the buffer's bound), not packet by packet: a window thread
// busy drawing reads a large answer in a few turns. The bytes stay in order.
rt::Task<Result<std::vector<std::string>>> pieces_after_pauses(HttpClient client, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  KESTRUNE_CO_TRY(auto response, co_await send(client, std::move(request)));
  std::vector<std::string> pieces;
  for (;;) {
    std::this_thread::sleep_for(150ms);
    KESTRUNE_CO_TRY(auto piece, co_await read_chunk(response));
    if (!piece) co_return pieces;
    pieces.push_back(std::move(*piece));
  }
}

TEST_F(HttpClientTest, APausedReaderTakesWhatArrivedInOnePiece) {
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  FakeServer server(FakeServer::Options::plain());
  server.route("GET", "/big", Reply::text(body));
  const HttpClient client(io_executor());
  auto pieces = rt::block_on_ui(pieces_after_pauses(client, server.base_url() + "/big"));
  ASSERT_TRUE(pieces) << pieces.error().message();
  std::string joined;
  for (const auto& piece : *pieces) joined += piece;
  EXPECT_EQ(joined, body);
  // The buffer holds about 1 MiB before the transfer pauses: a few pieces, not hundreds.
  EXPECT_LE(pieces->size(), 8u);
}

// ---- bodies read whole ----

struct CapCase {
  const char* name;
  std::size_t size;
  bool chunked;
  const char* expected;
};

TEST_F(HttpClientTest, ABodyReadWholeIsRefusedPastItsCap) {
  const CapCase cases[] = {
      {"at the cap", kLimit, false, "ok"},
      {"at the cap, no length", kLimit, true, "ok"},
      {"declared past it", kLimit + 1, false, "response body too large (more than 1 MiB)"},
      {"past it, no length", kLimit + 1, true, "response body too large (more than 1 MiB)"},
  };
  FakeServer server(FakeServer::Options::plain());
  const HttpClient client(io_executor());
  for (const CapCase& c : cases) {
    Reply reply = Reply::text(std::string(c.size, 'x'));
    reply.chunked = c.chunked;
    reply.chunk_size = 64 << 10;
    server.route("GET", "/body", reply);
    EXPECT_EQ(outcome(fetch(client, server.base_url() + "/body")), c.expected) << c.name;
  }
  EXPECT_EQ(body_too_large(1000).message(), "response body too large (more than 1000 bytes)");
}

}  // namespace
}  // namespace kestrune::net
