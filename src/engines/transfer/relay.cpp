#include "transfer/relay.hpp"

#include <deque>
#include <memory>

#include "net/ws_socket.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "transfer/log.hpp"

namespace kestrune::transfer::relay {

namespace {

constexpr const char* kNeverReached = "the other side never reached the relay";

// Waits for the text "ready"; every other message before it is dropped.
rt::Task<bool> wait_ready(net::Socket& socket) {
  for (;;) {
    auto frame = co_await socket.next();
    if (!frame || frame->kind == net::Frame::Kind::Close) co_return false;
    if (frame->kind == net::Frame::Kind::Text && frame->data == "ready") co_return true;
  }
}

rt::Task<void> ping_every(std::shared_ptr<net::Socket> socket) {
  for (;;) {
    (void)co_await socket->send_ping("");
    co_await rt::sleep(kPingEvery);
  }
}

// Reads the socket into the inbound queue until it ends. Once the session
// has stopped reading (an orderly end closes its inbound side while its last
// frames still go out), nothing more is read: reading on only to drop let
// the other side push frames in as fast as it liked, past every bound. The
// socket's own read-ahead bound then holds the rest back in TCP, and the
// pump ends with the writing side.
rt::Task<void> read_side(std::shared_ptr<net::Socket> socket, rt::BoundedSender<proto::Frame> inbound) {
  for (;;) {
    auto frame = co_await socket->next();
    if (!frame) {
      // The session only sees its link lost: the log says why.
      if (socket->end() == net::End::Oversize)
        logger.warn("relay: the other side sent a message over {} bytes, link closed", kMaxMessage);
      else if (socket->end() == net::End::Malformed)
        logger.warn("relay: the other side broke the websocket protocol, link closed");
      co_return;
    }
    if (frame->kind == net::Frame::Kind::Close) co_return;
    if (frame->kind != net::Frame::Kind::Binary) continue;
    if (!co_await inbound.send(std::move(frame->data))) co_await rt::never();
  }
}

// Writes the outbound queue to the socket, keeping up to kInFlight frames
// handed to it and not yet written (waiting for each write in turn made every
// frame pay a round trip to the network thread); closes the socket once the
// queue closes. The socket writes in the order things were handed over, so
// the Close goes out after the frames before it.
rt::Task<void> write_side(std::shared_ptr<net::Socket> socket, rt::BoundedReceiver<proto::Frame>& outbound) {
  std::deque<rt::OneshotReceiver<bool>> in_flight;
  for (;;) {
    while (!in_flight.empty() && (in_flight.size() >= kInFlight || in_flight.front().is_terminated())) {
      auto written = co_await in_flight.front().recv();
      in_flight.pop_front();
      if (!written.value_or(false)) co_return;
    }
    auto frame = co_await outbound.recv();
    if (!frame) break;
    in_flight.push_back(socket->submit_binary(std::move(*frame)));
  }
  (void)co_await socket->send_close();
}

rt::Task<void> pump(std::shared_ptr<net::Socket> socket, rt::BoundedReceiver<proto::Frame> outbound,
                    rt::BoundedSender<proto::Frame> inbound) {
  // Whichever side ends first ends the pump; dropping `inbound` then tells
  // the session the link is gone.
  (void)co_await rt::select(write_side(socket, outbound), read_side(socket, std::move(inbound)),
                            ping_every(socket));
}

}  // namespace

rt::Task<Result<proto::Link>> over(net::Socket socket) {
  auto ready = co_await rt::timeout(kReadyWait, wait_ready(socket));
  if (!ready || !*ready) co_return fail(kNeverReached);
  auto shared = std::make_shared<net::Socket>(std::move(socket));
  // No structured bindings in coroutines: GCC 12 mislays them in the frame.
  auto out = rt::bounded<proto::Frame>(kOutbound);
  auto in = rt::bounded<proto::Frame>(kInbound, kInboundBytes);
  auto task = rt::spawn(pump(std::move(shared), std::move(out.second), std::move(in.first)));
  co_return proto::Link{std::move(out.first), std::move(in.second), std::move(task)};
}

rt::Task<Result<proto::Link>> connect(net::WsRequest request, net::WsConnector connector) {
  auto opened = co_await net::open(std::move(request), std::move(connector),
                                   net::Limits{.max_message = kMaxMessage, .max_queued = kMaxMessage});
  if (!opened) co_return fail(opened.error().text);
  co_return co_await over(std::move(*opened));
}

}  // namespace kestrune::transfer::relay
