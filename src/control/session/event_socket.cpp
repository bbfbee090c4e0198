#include "session/event_socket.hpp"

#include <variant>

#include <nlohmann/json.hpp>

#include "api/install_id.hpp"
#include "base/log.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/streams.hpp"
#include "engine_control/voice_call.hpp"
#include "events/route.hpp"
#include "rt/after_idle.hpp"
#include "rt/clock.hpp"
#include "session/catch_up.hpp"
#include "session/socket_inputs.hpp"
#include "session/ws_socket.hpp"
#include "state/app_state.hpp"
#include "state/voice_resume.hpp"
#include "tls/trust.hpp"

namespace kestrune::session {

namespace {

const base::log::Logger ws_log("ws");

using Clock = std::chrono::steady_clock;

std::string action(nlohmann::json value) { return value.dump(); }  // compact, keys in byte order

std::uint64_t millis_between(rt::Instant from, rt::Instant to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The voice call on this server is left, but its resume record is saved and
// the watched streams and the listen-along stay remembered for the rejoin.
void hold_voice(const state::AppState& state) {
  auto record = state->voice.voice_resume_record();
  engine_control::remember_all_streams(state);
  auto streams = state->streams.stream_resume.peek();
  auto listen = state->streams.listen_resume.peek();
  engine_control::leave_voice(state);
  if (!streams.empty()) state->streams.stream_resume.set(std::move(streams));
  if (listen) state->streams.listen_resume.set(std::move(listen));
  if (record) {
    state::voice_resume::save(*record);
    state->voice.voice_resume.set(std::move(record));
  }
}

void teardown(const std::string& address, const state::AppState& state) {
  if (state->voice.voice_server.peek() == address) hold_voice(state);
  if (state->server.ws_tx_by_server.peek().contains(address))
    state->server.ws_tx_by_server.update([&](auto& senders) { senders.erase(address); });
  if (state->server.awaiting_wake_answer.peek().contains(address))
    state->server.awaiting_wake_answer.update([&](auto& waiting) { waiting.erase(address); });
  if (state->server.ping_history.peek().contains(address))
    state->server.ping_history.update([&](auto& history) { history.erase(address); });
  if (state->server.active_server.peek() == address) state->server.ws_tx.set(std::nullopt);
}

std::string presence_action(const std::string& status) {
  nlohmann::json value;
  value["action"] = "set_presence_status";
  value["status"] = status;
  return action(std::move(value));
}

std::string status_text_action(const std::string& text) {
  nlohmann::json value;
  value["action"] = "set_status_text";
  value["text"] = text;
  return action(std::move(value));
}

rt::Task<void> greet(Socket& socket, const state::AppState& state) {
  std::optional<std::string> presence = state->presence.manual_status.peek();
  if (!presence && state->presence.auto_away_active.peek()) presence = "away";
  // A greeting that cannot be sent is skipped: the next read shows the broken link.
  if (presence) (void)co_await socket.send_text(presence_action(*presence));
  // Only a text the user set in this session, and only while no server has
  // reported another since: an older one would put back what the user chose
  // later elsewhere.
  const auto& set_here = state->presence.status_text_set_here.peek();
  if (set_here && set_here->text && state->presence.status_text.peek() == set_here->text) {
    const std::string sent = *set_here->text;
    (void)co_await socket.send_text(status_text_action(sent));
  }
}

}  // namespace

std::string ping_payload(std::uint64_t millis) {
  std::string payload(8, '\0');
  for (int i = 7; i >= 0; --i) {
    payload[static_cast<std::size_t>(i)] = static_cast<char>(millis & 0xff);
    millis >>= 8;
  }
  return payload;
}

std::optional<std::uint32_t> round_trip(std::string_view pong, std::uint64_t now_millis) {
  if (pong.size() != 8) return std::nullopt;
  std::uint64_t sent = 0;
  for (unsigned char byte : pong) sent = (sent << 8) | byte;
  if (sent >= now_millis) return 0;
  const std::uint64_t rtt = now_millis - sent;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rtt, UINT32_MAX));
}

rt::Task<WsOutcome> run_ws(net::WsRequest request, std::string address, state::AppState state,
                           rt::Receiver<std::string> outgoing) {
  auto opened = co_await open(std::move(request), tls::ws_connector(address));
  if (!opened) {
    if (opened.error().status == 401u) co_return WsOutcome::Unauthorized;
    ws_log.warn("ws: connect failed: {}", opened.error().text);
    state->desktop.notice.set(std::string(kSocketFailedNotice));
    co_return WsOutcome::Lost;
  }
  Socket& socket = *opened;
  co_await greet(socket, state);
  engine_control::resume_voice(state, address);
  // The state's engines outlive its connections: the frames go to them.
  engine_control::Engines& engines = engine_control::engines(state);

  // Only a server that announced idle notices hears of the flag, and the
  // value at connect is taken as it stands without a notice.
  const bool idle_aware = api::device::idle_supported(socket.answer_headers());
  bool idle = idle_aware && api::device::idle_channel().borrow();

  const auto clock = rt::clock();
  const rt::Instant loop_start = clock->now();
  rt::Instant last_heard = loop_start;
  std::optional<rt::Instant> woke_at;
  std::uint32_t tick_count = 0;
  WsOutcome outcome = WsOutcome::Lost;

  // The first tick at once, then every 5 s after the previous deadline.
  SocketInputs inputs(socket, outgoing, idle_aware, loop_start, kKeepaliveTick);

  auto ping = [&]() { return socket.send_ping(ping_payload(millis_between(loop_start, clock->now()))); };

  auto handle_frame = [&](const Frame& frame, events::Burst& burst) {
    switch (frame.kind) {
      case Frame::Kind::Text:
        last_heard = clock->now();
        burst.route(frame.data);
        break;
      case Frame::Kind::Ping:  // the socket has answered it already
        last_heard = clock->now();
        break;
      case Frame::Kind::Pong: {
        last_heard = clock->now();
        if (auto rtt = round_trip(frame.data, millis_between(loop_start, last_heard))) {
          state->server.ping_history.update([&](auto& history) {
            auto& times = history[address];
            times.push_back(*rtt);
            while (times.size() > kPingHistory) times.pop_front();
          });
        }
        break;
      }
      case Frame::Kind::Binary:
      case Frame::Kind::Close:
        break;
    }
  };

  for (bool running = true; running;) {
    if (woke_at && last_heard >= *woke_at) {
      woke_at.reset();
      state->server.awaiting_wake_answer.update([&](auto& waiting) { waiting.erase(address); });
      engine_control::resume_voice(state, address);
    }
    auto input = co_await inputs.next();
    if (!input) break;  // cannot happen: the loop holds a sender
    bool wake = false;
    bool idle_ended = false;
    if (auto* frame = std::get_if<Frame>(&*input)) {
      // This frame and those the socket holds already, in arrival order, as
      // one burst: the burst's end sorts each changed list once and asks the
      // permission question at most once.
      bool cut = false;  // by its budget: more frames may wait
      {
        events::Burst burst(address, state, engines);
        const rt::Instant burst_start = clock->now();
        std::size_t handled = 0;
        for (std::optional<Frame> next = std::move(*frame); next;) {
          handle_frame(*next, burst);
          cut = ++handled >= kBurstFrames || clock->now() - burst_start >= kBurstTime;
          if (cut) break;
          // An event that signed out of this server (a ban) ends the burst: the
          // rest belongs to a connection about to go.
          if (!state->server.auth_for(address)) break;
          next = socket.try_next();
        }
      }
      inputs.frame_handled();
      // A storm: the window renders what this burst changed before the next.
      if (cut) co_await rt::after_idle_work();
    } else if (std::holds_alternative<SocketEnded>(*input)) {
      if (socket.end() == net::End::Oversize) outcome = WsOutcome::Oversize;
      if (socket.end() == net::End::Malformed) outcome = WsOutcome::Malformed;
      running = false;
    } else if (auto* text = std::get_if<OutgoingText>(&*input)) {
      running = co_await socket.send_text(std::move(text->text));
    } else if (std::holds_alternative<OutgoingClosed>(*input)) {
      // Nobody can queue texts any more; the connection itself goes on.
    } else if (std::holds_alternative<Woke>(*input)) {
      wake = !idle;  // an idle connection does not watch for wakes
    } else if (auto* change = std::get_if<IdleChanged>(&*input)) {
      // The watch may report a value that was set again unchanged.
      if (change->idle != idle) {
        idle = change->idle;
        if (!co_await socket.send_text(api::device::idle_message(idle))) {
          outcome = WsOutcome::Stale;
          running = false;
        } else {
          wake = idle_ended = !idle;
        }
      }
    } else if (std::holds_alternative<Tick>(*input)) {
      const rt::Instant now = clock->now();
      if (woke_at && now - *woke_at >= kWakeAnswerLimit) {
        ws_log.warn("ws: no answer from {} after waking up, reconnecting", address);
        outcome = WsOutcome::Stale;
        running = false;
      } else if (idle && now - last_heard > kIdleSilenceLimit) {
        ws_log.warn("ws: idle connection to {} went quiet, reconnecting", address);
        running = false;
      } else if (!idle && now - last_heard > kSilenceLimit) {
        ws_log.warn("ws: keepalive timed out, treating connection as dead");
        running = false;
      } else {
        const bool full =
            state->server.active_server.peek() == address || state->voice.voice_server.peek() == address;
        ++tick_count;
        if (full || tick_count % 3 == 1) running = co_await ping();
      }
    }
    if (wake) {
      if (!co_await ping()) {
        outcome = WsOutcome::Stale;
        running = false;
      } else {
        woke_at = clock->now();
        state->server.awaiting_wake_answer.update([&](auto& waiting) { waiting.insert(address); });
        inputs.restart_ticks(*woke_at + kKeepaliveTick);
        // Events of the idle stretch may have been missed; the reload runs
        // to its end even when this connection drops meanwhile.
        if (idle_ended) rt::spawn(session::catch_up(state, address)).detach();
      }
    }
  }
  inputs.stop();
  teardown(address, state);
  co_return outcome;
}

}  // namespace kestrune::session
