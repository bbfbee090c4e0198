#include "transfer/transfer_session.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "rt/session_thread.hpp"
#include "transfer/disk.hpp"
#include "transfer/log.hpp"
#include "transfer/stream.hpp"

namespace kestrune::transfer {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {}  // namespace

void ProgressReporter::operator()(std::uint64_t bytes) {
  auto now = rt::clock()->now();
  if (last_) {
    double dt = std::chrono::duration<double>(now - *last_).count();
    if (dt > 0.05) {
      double sample = bytes >= last_bytes_ ? static_cast<double>(bytes - last_bytes_) / dt : 0.0;
      rate_ = rate_ == 0.0 ? sample : 0.3 * sample + 0.7 * rate_;
    }
  }
  last_ = now;
  last_bytes_ = bytes;
  (void)updates_.send(ProgressUpdate{id_, bytes, rate_});
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::uint64_t> non_negative(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

Acceptance read_acceptance(const Json& e) {
  Acceptance a;
  if (!e.is_object()) return a;
  a.offset = non_negative(e, "offset").value_or(0);
  if (auto it = e.find("relay"); it != e.end() && it->is_boolean()) a.relay = it->get<bool>();
  if (auto it = e.find("relay_allowed"); it != e.end() && it->is_boolean()) a.relay_allowed = it->get<bool>();
  if (auto port = non_negative(e, "stun_port")) a.stun_port = static_cast<std::uint16_t>(*port & 0xffff);
  return a;
}

Status status_of(const proto::Failure& f) {
  switch (f.kind) {
    case proto::Failure::Kind::Cancelled:
      return Status::cancelled();
    case proto::Failure::Kind::PeerStopped:
      return Status::cancelled("They cancelled");
    case proto::Failure::Kind::Lost:
      return Status::of(State::Interrupted);
    case proto::Failure::Kind::Error:
      break;
  }
  return Status::failed(f.text);
}

void Session::ws(const Json& value) const { (void)outgoing.send(compact(value)); }

void Session::signal(Json payload) const {
  ws(Json{{"action", "file_signal"}, {"payload", std::move(payload)}, {"transfer_id", id}});
}

void Session::status(Status s) const { (void)updates.send(StatusUpdate{id, std::move(s)}); }

rt::Task<std::expected<Json, Status>> Session::next_signal(rt::Duration timeout) {
  std::optional<Json> value;
  if (!early.empty()) {
    value = std::move(early.front());
    early.pop_front();
  } else {
    auto ev = co_await rt::select(cancel.recv(), rt::sleep(timeout), inbox.recv());
    if (ev.index() == 0) co_return std::unexpected(Status::cancelled());
    if (ev.index() == 1) co_return std::unexpected(Status::failed("The other side stopped responding"));
    value = std::move(std::get<2>(ev));
  }
  if (!value) co_return std::unexpected(Status::cancelled());
  const Json& v = *value;
  if (v.is_object() && v.value("event", Json()) == "file_cancel") {
    auto reason = v.find("reason");
    if (reason != v.end() && reason->is_string()) {
      if (*reason == "Declined") co_return std::unexpected(Status::of(State::Declined));
      co_return std::unexpected(Status::cancelled(reason->get<std::string>()));
    }
    co_return std::unexpected(Status::cancelled());
  }
  co_return std::move(*value);
}

rt::Task<std::expected<Acceptance, Status>> Session::wait_accepted(rt::Duration timeout) {
  auto deadline = rt::clock()->now() + timeout;
  std::deque<Json> held = std::exchange(early, {});
  std::optional<std::expected<Acceptance, Status>> outcome;
  while (!outcome) {
    auto left = std::max(rt::Duration::zero(), deadline - rt::clock()->now());
    auto v = co_await next_signal(left);
    if (!v) {
      if (v.error().state == State::Failed)
        outcome = std::unexpected(Status::cancelled("No answer"));
      else
        outcome = std::unexpected(v.error());
    } else if (v->is_object() && v->value("event", Json()) == "file_signal") {
      held.push_back(std::move(*v));
    } else if (v->is_object() && v->value("event", Json()) == "file_accepted") {
      outcome = read_acceptance(*v);
    }
  }
  early = std::move(held);
  co_return std::move(*outcome);
}

rt::Task<std::expected<std::optional<Json>, Status>> Session::wait_payload(std::string_view kind) {
  for (;;) {
    KESTRUNE_CO_TRY(auto v, co_await next_signal(20s));
    if (!v.is_object() || v.value("event", Json()) != "file_signal") continue;
    auto payload = v.find("payload");
    if (payload == v.end() || !payload->is_object()) continue;
    auto type = payload->find("type");
    if (type == payload->end() || !type->is_string()) continue;
    if (*type == "relay") co_return std::optional<Json>();
    if (*type != kind) continue;
    auto quic = payload->find("quic");
    if (quic == payload->end()) co_return std::optional<Json>();
    co_return std::optional<Json>(*quic);
  }
}

rt::Task<std::expected<proto::Link, Status>> Session::establish(const Acceptance& acceptance, bool offering) {
  if (!acceptance.relay) {
    if (direct) {
      KESTRUNE_CO_TRY(auto d, co_await direct(*this, acceptance, offering));
      if (d) {
        (void)updates.send(RouteUpdate{id, false});
        co_return std::move(*d);
      }
    }
    if (!acceptance.relay_allowed) {
      logger.info("transfer {}: no direct path, and the server doesn't relay transfers", id);
      co_return std::unexpected(
          Status::failed("Couldn't connect directly, and this server doesn't relay transfers"));
    }
    logger.info("transfer {}: no direct path, using the relay", id);
    signal(Json{{"type", "relay"}});
  }
  if (!open_relay) co_return std::unexpected(Status::failed("Couldn't connect through the server"));
  auto ev = co_await rt::select(cancel.recv(), open_relay(server, token, id));
  if (ev.index() == 0) co_return std::unexpected(Status::cancelled());
  auto& link = std::get<1>(ev);
  if (!link)
    co_return std::unexpected(
        Status::failed("Couldn't connect through the server: " + link.error().message()));
  (void)updates.send(RouteUpdate{id, true});
  co_return std::move(*link);
}

rt::Task<std::optional<Status>> Session::send(SendJob job) {
  Json offer{{"action", "file_offer"}, {"name", file_name},  {"relay", relay},   {"resume", job.resume},
             {"size", size},           {"to_user", peer_id}, {"transfer_id", id}};
  if (job.list) offer["files"] = job.list->files;
  ws(offer);
  status(Status::of(State::Waiting));
  auto accepted = co_await wait_accepted(120s);
  if (!accepted) co_return accepted.error();
  status(Status::of(State::Connecting));
  auto link = co_await establish(*accepted, true);
  if (!link) co_return link.error();
  status(Status::of(State::Active));
  auto reporter = progress();
  auto report = [reporter](std::uint64_t n) mutable { reporter(n); };
  proto::Outcome<void> outcome;
  if (job.list)
    outcome = co_await proto::send_batch(*link, job.list, cancel, limit, report);
  else
    outcome = co_await proto::send(*link, job.source, size, accepted->offset, cancel, limit, report);
  co_await proto::finish(std::move(*link));
  if (outcome) co_return std::nullopt;
  co_return status_of(outcome.error());
}

rt::Task<std::optional<Status>> Session::receive(ReceiveJob job) {
  if (!files) {
    // Only this transfer's own partial file is written: the one an earlier
    // session recorded, or a new one that replaces nothing.
    if (job.partial) {
      partial = job.partial;
    } else {
      auto made = create_partial(job.destination);
      if (!made) co_return Status::failed("Couldn't save the file: " + made.error().message());
      partial = *made;
      job.offset = 0;
      (void)updates.send(PartialUpdate{id, made->string()});
    }
  }
  ws(Json{{"accept", true},
          {"action", "file_answer"},
          {"batch", true},
          {"offset", job.offset},
          {"relay", relay},
          {"transfer_id", id}});
  auto accepted = co_await wait_accepted(20s);
  if (!accepted) co_return accepted.error();
  auto link = co_await establish(*accepted, false);
  if (!link) co_return link.error();
  status(Status::of(State::Active));
  auto reporter = progress();
  auto report = [reporter](std::uint64_t n) mutable { reporter(n); };
  if (!files) {
    auto part = *partial;
    auto outcome = co_await proto::receive(*link, part, size, job.offset, cancel, limit, report);
    co_await proto::finish(std::move(*link));
    if (!outcome) co_return status_of(outcome.error());
    if (::rename(part.c_str(), job.destination.c_str()) != 0)
      co_return Status::failed(std::string("Couldn't save the file: ") + std::strerror(errno));
    co_return std::nullopt;
  }
  auto staging = batch::staging_dir(job.destination, id);
  auto outcome = co_await proto::receive_batch(*link, cancel, staging, size, report, limit);
  co_await proto::finish(std::move(*link));
  if (!outcome) co_return status_of(outcome.error());
  Result<std::vector<fs::path>> placed;
  try {
    auto job_fn = [staging, destination = job.destination, incoming = *outcome] {
      return batch::finalize(staging, destination, *incoming);
    };
    placed = co_await rt::spawn_blocking(std::move(job_fn));
  } catch (const std::exception& e) {
    co_return Status::failed(e.what());
  }
  if (!placed) co_return Status::failed("Couldn't save the files: " + placed.error().message());
  co_return std::nullopt;
}

rt::Task<void> run_session(Session session, Job job) {
  std::optional<Status> end;
  if (auto* send = std::get_if<SendJob>(&job))
    end = co_await session.send(std::move(*send));
  else
    end = co_await session.receive(std::get<ReceiveJob>(job));
  Status final_status = end ? *end : Status::of(State::Done);
  if (!end) {
    session.ws(Json{{"action", "file_done"}, {"transfer_id", session.id}});
  } else if (end->state != State::Declined) {
    Json reason;
    if (end->state == State::Failed) reason = end->detail.value_or("");
    if (end->state == State::Interrupted) reason = "Connection lost";
    session.ws(Json{{"action", "file_cancel"}, {"reason", reason}, {"transfer_id", session.id}});
  }
  if (auto* receive = std::get_if<ReceiveJob>(&job);
      receive && end && (end->state == State::Declined || end->state == State::Cancelled)) {
    std::error_code ec;
    if (session.files)
      fs::remove_all(batch::staging_dir(receive->destination, session.id), ec);
    else if (session.partial)
      fs::remove(*session.partial, ec);
  }
  logger.info("transfer {}: {}", session.id, debug_text(final_status));
  session.status(std::move(final_status));
}

bool start_session(rt::SessionThreads& threads, Session session, Job job) {
  try {
    threads.start("file-transfer", run_session(std::move(session), std::move(job)));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void join_sessions(rt::SessionThreads& threads, std::chrono::steady_clock::time_point writers_deadline) {
  threads.join_all();
  // The stopped sessions' writers may still be writing what they were handed.
  if (!proto::wait_for_writers(writers_deadline))
    logger.warn("transfers: a partial file was still being written at the deadline");
}

}  // namespace kestrune::transfer
