/*
 * Bridges a websocket to two queues with two spawned tasks: one parses text frames into `inbox`,
 * the other drains `out` to the socket and notes each message's action. That record is shared with
 * the test's thread under a mutex. `open` has to come first, since it fills the queues that `next`
 * and `viewer_args` use.
 */
#include "support/sfu_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "net/websocket.hpp"
#include "session/ws_socket.hpp"

namespace kestrune::testing {

using Json = nlohmann::json;

namespace {

// Parsing has exceptions switched off, so malformed text does not throw inside the task. Frames of
// other kinds are dropped, and the loop ends when the socket gives no more.
rt::Task<void> read_frames(std::shared_ptr<session::Socket> socket, rt::Sender<Json> inbox) {
  while (auto frame = co_await socket->next())
    if (frame->kind == session::Frame::Kind::Text) inbox.send(Json::parse(frame->data, nullptr, false));
}

template <class Sent>
rt::Task<void> write_frames(std::shared_ptr<session::Socket> socket, rt::Receiver<std::string> out,
                            std::shared_ptr<Sent> sent) {
  while (auto text = co_await out.recv()) {
    {
      // The action is noted before the send, so a count may include a message still on its way
      // out. The inner block releases the mutex before the coroutine suspends.
      std::lock_guard hold(sent->mutex);
      sent->actions.push_back(Json::parse(*text, nullptr, false).value("action", ""));
    }
    co_await socket->send_text(std::move(*text));
  }
}

}  // namespace

void SfuLink::open(FakeServer& server) {
  auto [in_tx, in_rx] = rt::unbounded<Json>();
  auto [out_tx, out_rx] = rt::unbounded<std::string>();
  auto request = net::make_ws_request("ws://" + server.address() + "/ws");
  ASSERT_TRUE(request);
  auto socket = rt::block_on_ui(session::open(std::move(*request), net::WsConnector{}));
  ASSERT_TRUE(socket) << socket.error().text;
  auto shared = std::make_shared<session::Socket>(std::move(*socket));
  // Both coroutines take their arguments by value, so their frames share ownership of the socket
  // and hold their own queue ends.
  io_.push_back(rt::spawn(read_frames(shared, std::move(in_tx))));
  io_.push_back(rt::spawn(write_frames(shared, std::move(out_rx), sent_)));
  inbox.emplace(std::move(in_rx));
  out.emplace(std::move(out_tx));
}

std::size_t SfuLink::sent(const std::string& action) const {
  std::lock_guard hold(sent_->mutex);
  return static_cast<std::size_t>(std::ranges::count(sent_->actions, action));
}

std::optional<Json> SfuLink::next(const std::string& action, std::chrono::milliseconds limit) {
  std::optional<Json> got;
  rt::run_ui_until(
      [&] {
        // Each turn empties the queue up to the first match. With a, b, a queued, next("b")
        // discards the first a, returns b and leaves the last a for a later call.
        while (auto v = inbox->try_recv())
          if (v->value("action", "") == action) {
            got = std::move(*v);
            return true;
          }
        return false;
      },
      limit);
  return got;
}

std::string wait_for_producer(const FakeSfu& sfu, std::string_view kind, std::chrono::milliseconds limit) {
  std::string id;
  rt::run_ui_until(
      [&] {
        auto ids = sfu.producer_ids(kind);
        if (!ids.empty()) id = ids.front();
        return !id.empty();
      },
      limit);
  return id;
}

screenshare::viewer::ViewerArgs viewer_args(SfuLink& link, std::string producer_id,
                                            rt::OneshotReceiver<> stop,
                                            std::shared_ptr<std::atomic<int>> ended) {
  namespace viewer = screenshare::viewer;
  // The inbox is moved out, so `next` must not be used on this link afterwards. `out` is copied,
  // so the test can still send beside the viewer.
  return viewer::ViewerArgs{
      .session_id = "viewer-session",
      .channel_id = "c1",
      .producer_id = std::move(producer_id),
      .audio_producer_id = std::nullopt,
      .audio = {},
      .volume = std::make_shared<rt::AtomicF32>(1.0f),
      .overlay = std::make_shared<video::overlay::SharedOverlay>(),
      .inbox = std::move(*link.inbox),
      .events =
          [ended = std::move(ended)](viewer::ViewerEvent e) {
            if (std::holds_alternative<viewer::viewer_event::Ended>(e)) ++*ended;
          },
      .ws = link.out,
      .stop = std::move(stop),
  };
}

}  // namespace kestrune::testing
