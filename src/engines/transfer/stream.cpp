#include "transfer/stream.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

#include <malloc.h>

#include "rt/combinators.hpp"
#include "rt/runtime.hpp"
#include "transfer/disk.hpp"
#include "transfer/log.hpp"

namespace kestrune::transfer::proto {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t effective_limit(std::uint64_t live, std::uint64_t receiver) {
  if (live == 0) return receiver;
  if (receiver == 0) return live;
  return std::min(live, receiver);
}

std::size_t chunk_size(std::uint64_t limit) {
  if (limit == 0) return kMaxDataPayload;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit / 100, 4096, kMaxDataPayload));
}

rt::Instant next_schedule(std::optional<rt::Instant> schedule, rt::Instant now, std::size_t bytes,
                          std::uint64_t limit) {
  auto base = schedule ? std::max(*schedule, now - 20ms) : now;
  auto secs = static_cast<double>(bytes) / static_cast<double>(limit);
  return base + std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(secs));
}

namespace {

constexpr const char* kMismatch = "the received file didn't match (corrupted in transit)";

rt::Instant now() { return rt::clock()->now(); }

// Writes one frame to the peer and notes when, for the keepalive: false when
// the link took no more, which loses the transfer.
rt::Task<bool> write_frame(Link& link, Frame f, rt::Instant& last_write) {
  auto sent = co_await put(link.outbound, std::move(f));
  if (!sent) co_return false;
  last_write = now();
  co_return true;
}

// Runs a blocking job on the blocking pool as a task whose handle can be kept.
template <class F>
rt::Task<std::invoke_result_t<F&>> run_blocking(F fn) {
  co_return co_await rt::spawn_blocking(std::move(fn));
}

template <class F>
auto start_blocking(F fn) {
  return rt::spawn(run_blocking(std::move(fn)));
}

// The receive writers still running. A stopped session leaves its writer to
// write out what it was handed, which the progress already counted; the
// quit waits for them so that the partial file holds it before it is kept.
struct Writers {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};
Writers& writers() {
  static Writers w;
  return w;
}

// A writer job, counted from its start until the job is gone: run, or
// dropped unrun by a runtime that shut down, so that no wait hangs on it.
template <class F>
auto start_writer(F fn) {
  struct Counted {
    Counted() {
      std::lock_guard lock(writers().mutex);
      ++writers().running;
    }
    ~Counted() {
      std::lock_guard lock(writers().mutex);
      if (--writers().running == 0) writers().idle.notify_all();
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
  };
  return start_blocking(
      [fn = std::move(fn), counted = std::make_shared<Counted>()]() mutable { return fn(); });
}

// Branches of a select that may be switched off for a pass; switched off,
// they hold no timer.
rt::Task<bool> limit_change(rt::WatchReceiver<std::uint64_t>& limit, bool watching) {
  if (!watching) co_await rt::never();
  co_return co_await limit.changed();
}

template <class T>
rt::Task<void> ready_or_never(rt::BoundedReceiver<T>* rx) {
  if (!rx) co_await rt::never();
  co_await rx->ready();
}

// What one pass of a streaming loop waits for. Its events by index: 0 the
// cancel, 1 a limit change, then each deadline, then the disk reader's queue
// when the loop has a reader, last a peer's frame, waited for until `end`.
template <std::size_t Deadlines>
struct Pass {
  Link& link;
  rt::OneshotReceiver<>& cancel;
  rt::WatchReceiver<std::uint64_t>& limit;
  bool watching;                                 // false once the limit's sender is gone
  std::array<rt::Instant, Deadlines> deadlines;  // rt::Instant::max(): none this pass
  rt::BoundedReceiver<FromDisk>* reader;         // null: the loop has none
  bool want_reader;
  rt::Instant end;
};

struct PassEvent {
  std::size_t which;
  bool ok = true;  // a limit change: its sender is there; a frame: it came in time
};

// The event of a pass that holds now, looked at from a rotating start so
// that none wins every tie; past the pass's end, a frame that did not come.
// Most passes find one here, so the loops only build a wait (child tasks and
// a timer, next_event) when there is nothing to do.
template <std::size_t D>
std::optional<PassEvent> event_now(const Pass<D>& pass) {
  const auto at = now();
  std::array<bool, D + 4> ready{};
  std::size_t n = 0;
  ready[n++] = pass.cancel.is_terminated();
  ready[n++] = pass.watching && pass.limit.has_changed();
  for (const auto deadline : pass.deadlines) ready[n++] = at >= deadline;
  if (pass.reader) ready[n++] = pass.want_reader && pass.reader->ready_now();
  ready[n++] = pass.link.inbound.ready_now();
  static thread_local std::size_t rotation = 0;
  const std::size_t start = rotation++;
  for (std::size_t i = 0; i < n; ++i)
    if (ready[(start + i) % n]) return PassEvent{(start + i) % n};
  if (at >= pass.end) return PassEvent{n - 1, false};
  return std::nullopt;
}

// Waits for the next event of a pass in which event_now found none.
template <std::size_t D>
rt::Task<PassEvent> next_event(const Pass<D>& pass) {
  auto until = pass.end;
  for (const auto deadline : pass.deadlines) until = std::min(until, deadline);
  for (;;) {
    auto woke = co_await rt::select(
        pass.cancel.recv(), limit_change(pass.limit, pass.watching), rt::sleep_until(until),
        ready_or_never(pass.want_reader ? pass.reader : nullptr), pass.link.inbound.ready());
    if (woke.index() == 1) co_return PassEvent{1, std::get<1>(woke)};
    if (auto event = event_now(pass)) co_return *event;
  }
}

// How long one wait for a peer's frame may last: 45 s from now, and never
// past the silence limit counted from the last frame that was not a keepalive.
rt::Duration frame_wait(rt::Instant last_heard) {
  auto t = now();
  auto silent_until = last_heard + kSilenceLimit;
  if (silent_until <= t) return rt::Duration::zero();
  return std::min<rt::Duration>(kFrameWait, silent_until - t);
}

// Data frames of 64 KiB are made on one thread and freed on another, a few
// MiB in flight. With glibc's default a heap whose free top passes 128 KiB
// is handed back to the system on such a free (madvise, a TLB flush on
// every core) and faulted in again by the next frames, which took about a
// third of a receiving thread's time. From the first stream on, the process
// keeps up to 64 MiB of freed heap per arena.
void keep_freed_heap() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] { (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20); });
#endif
}

std::uint8_t type_of(const Frame& f) { return f.empty() ? 0 : static_cast<std::uint8_t>(f[0]); }

// The writer's outcome, after closing its queue when asked; a job that
// ended by a fault gives its description.
rt::Task<Result<Digest>> writer_outcome(rt::JoinHandle<Result<Digest>>& writer,
                                        rt::BoundedSender<Frame>& to_writer, bool closing) {
  if (closing) to_writer.close();
  try {
    co_return co_await writer;
  } catch (const std::exception& e) {
    co_return fail(e.what());
  } catch (...) {
    base::log::log_current_exception(logger, "transfer: the file writer failed");
    co_return fail("couldn't write the file");
  }
}

// The receiving data phase of either kind: frames go to the writer, progress
// and keepalives go back, the digest is compared with the writer's.
rt::Task<Outcome<void>> stream_in(Link& link, rt::OneshotReceiver<>& cancel,
                                  rt::WatchReceiver<std::uint64_t>& limit, const Reporter& progress,
                                  rt::BoundedSender<Frame> to_writer, rt::JoinHandle<Result<Digest>>& writer,
                                  std::uint64_t received, std::uint64_t total,
                                  std::function<void()> on_mismatch) {
  keep_freed_heap();
  auto last_progress = now();
  auto last_sent = last_progress;
  auto last_heard = last_progress;
  bool watching = true;
  std::uint64_t sent_limit = limit.read_and_mark_seen();
  if (sent_limit != 0) {
    const bool sent = co_await write_frame(link, frame_u64(kLimit, sent_limit), last_sent);
    if (!sent) co_return failed(Failure::lost());
  }

  for (;;) {
    // A limit change whose wake-up lost a race to another branch still goes out.
    if (watching && limit.borrow() != sent_limit) {
      sent_limit = limit.read_and_mark_seen();
      const bool sent = co_await write_frame(link, frame_u64(kLimit, sent_limit), last_sent);
      if (!sent) co_return failed(Failure::lost());
    }
    // The events: cancel, a limit change, keepalive time, a frame (waited
    // for at most 45 s from the start of the pass).
    const Pass<1> pass{.link = link,
                       .cancel = cancel,
                       .limit = limit,
                       .watching = watching,
                       .deadlines = {last_sent + kKeepaliveEvery},
                       .reader = nullptr,
                       .want_reader = false,
                       .end = now() + frame_wait(last_heard)};
    auto event = event_now(pass);
    if (!event) event = co_await next_event(pass);
    const std::size_t which = event->which;
    const bool ok = event->ok;
    // If-chains rather than a switch: GCC 12 miscompiles co_await inside case labels.
    if (which == 0) {
      offer_stop(link.outbound, "");
      co_return failed(Failure::cancelled());
    }
    if (which == 1) {
      if (!ok) {
        watching = false;
        continue;
      }
      sent_limit = limit.read_and_mark_seen();
      const bool sent = co_await write_frame(link, frame_u64(kLimit, sent_limit), last_sent);
      if (!sent) co_return failed(Failure::lost());
      continue;
    }
    if (which == 2) {
      const bool sent = co_await write_frame(link, frame(kKeepalive), last_sent);
      if (!sent) co_return failed(Failure::lost());
      continue;
    }
    if (!ok) co_return failed(Failure::lost());
    auto got = link.inbound.try_recv();
    if (!got) co_return failed(Failure::lost());
    Frame f = std::move(*got);
    auto type = type_of(f);
    if (type != kKeepalive && !f.empty()) last_heard = now();
    if (type == kData) {
      received += f.size() - 1;
      if (received > total) {
        offer_stop(link.outbound, "too much data");
        co_return failed(Failure::error("the sender sent more than the file's size"));
      }
      const bool handed = co_await to_writer.send(std::move(f));
      if (!handed) {
        auto r = co_await writer_outcome(writer, to_writer, false);
        std::string text = r ? std::string("couldn't write the file") : r.error().message();
        offer_stop(link.outbound, text);
        co_return failed(Failure::error(text));
      }
      auto t = now();
      if (t - last_progress >= kProgressEvery) {
        last_progress = t;
        if (progress) progress(received);
        const bool sent = co_await write_frame(link, frame_u64(kProgress, received), last_sent);
        if (!sent) co_return failed(Failure::lost());
      }
    } else if (type == kDigest && f.size() == 33) {
      // A refusal here is told to the sender, which otherwise waits for a
      // verdict until its silence limit.
      if (received != total) {
        offer_stop(link.outbound, "the transfer ended early");
        co_return failed(Failure::error("the transfer ended early"));
      }
      auto r = co_await writer_outcome(writer, to_writer, true);
      if (!r) {
        offer_stop(link.outbound, r.error().message());
        co_return failed(Failure::error(r.error().message()));
      }
      bool match = std::memcmp(r->data(), f.data() + 1, r->size()) == 0;
      auto verdict = co_await put(
          link.outbound, frame(kVerdict, match ? std::string_view("\x01", 1) : std::string_view("\0", 1)));
      if (!verdict) co_return failed(Failure::lost());
      if (progress) progress(received);
      if (match) co_return Outcome<void>{};
      on_mismatch();
      co_return failed(Failure::error(kMismatch));
    } else if (type == kStop) {
      co_return failed(Failure::peer_stopped());
    }
  }
}

// The sending loop: paced data frames, keepalives, and the receiver's reports.
rt::Task<Outcome<void>> stream_out(Link& link, rt::OneshotReceiver<>& cancel,
                                   rt::WatchReceiver<std::uint64_t>& limit, const Reporter& progress,
                                   std::move_only_function<void(rt::BoundedSender<FromDisk>)> reader_fn,
                                   std::uint64_t total) {
  keep_freed_heap();
  // No structured bindings in coroutines: GCC 12 mislays them in the frame.
  auto reader_queue = rt::bounded<FromDisk>(kReaderQueue);
  auto reader = start_blocking(
      [fn = std::move(reader_fn), tx = std::move(reader_queue.first)]() mutable { fn(std::move(tx)); });
  // However the loop ends, the reader's queue closes with this frame, so a
  // reader blocked on a full queue stops.
  rt::BoundedReceiver<FromDisk> reader_rx = std::move(reader_queue.second);

  std::deque<Frame> queue;
  std::optional<rt::Instant> schedule;
  auto last_write = now();
  auto last_heard = last_write;
  std::uint64_t receiver_limit = 0;
  bool reader_done = false;
  bool watching = true;

  for (;;) {
    auto L = effective_limit(limit.borrow(), receiver_limit);
    auto t = now();
    // The events: cancel, a limit change, the next frame's time (with frames
    // queued) or keepalive time (without), the disk reader's next message
    // (none queued), a frame (waited for at most 45 s from the start of the pass).
    const auto none = rt::Instant::max();
    const auto pacing = queue.empty() ? none : (schedule && L != 0) ? std::max(*schedule, t - 20ms) : t;
    const auto keepalive = queue.empty() ? last_write + kKeepaliveEvery : none;
    const Pass<2> pass{.link = link,
                       .cancel = cancel,
                       .limit = limit,
                       .watching = watching,
                       .deadlines = {pacing, keepalive},
                       .reader = &reader_rx,
                       .want_reader = queue.empty() && !reader_done,
                       .end = t + frame_wait(last_heard)};
    auto event = event_now(pass);
    if (!event) event = co_await next_event(pass);
    const std::size_t which = event->which;
    const bool ok = event->ok;
    if (which == 0) {
      offer_stop(link.outbound, "");
      co_return failed(Failure::cancelled());
    }
    if (which == 1) {
      // A change takes effect from the next pass, which reads the value.
      if (ok)
        (void)limit.read_and_mark_seen();
      else
        watching = false;
      continue;
    }
    if (which == 2) {
      Frame f = std::move(queue.front());
      queue.pop_front();
      if (L != 0)
        schedule = next_schedule(schedule, now(), f.size(), L);
      else
        schedule.reset();
      const bool sent = co_await write_frame(link, std::move(f), last_write);
      if (!sent) co_return failed(Failure::lost());
      continue;
    }
    if (which == 3) {
      const bool sent = co_await write_frame(link, frame(kKeepalive), last_write);
      if (!sent) co_return failed(Failure::lost());
      continue;
    }
    if (which == 4) {
      auto msg = reader_rx.try_recv();
      if (!msg) co_return failed(Failure::error("file reader stopped"));
      if (auto* data = std::get_if<FromDisk::Data>(&msg->message)) {
        split_into(queue, std::move(data->frame), chunk_size(L));
      } else if (auto* hash = std::get_if<FromDisk::Hash>(&msg->message)) {
        queue.push_back(
            frame(kDigest, std::string_view(reinterpret_cast<const char*>(hash->digest.data()), 32)));
        reader_done = true;
      } else {
        auto text = std::get<FromDisk::Failed>(msg->message).text;
        offer_stop(link.outbound, text);
        co_return failed(Failure::error(text));
      }
      continue;
    }
    if (!ok) co_return failed(Failure::lost());
    auto got = link.inbound.try_recv();
    if (!got) co_return failed(Failure::lost());
    Frame f = std::move(*got);
    auto type = type_of(f);
    if (type != kKeepalive && !f.empty()) last_heard = now();
    switch (type) {
      case kVerdict:
        if (f.size() >= 2 && f[1] == 1) {
          if (progress) progress(total);
          co_return Outcome<void>{};
        }
        co_return failed(Failure::error(kMismatch));
      case kProgress:
        if (auto v = u64_payload(f); v && progress) progress(*v);
        break;
      case kStop:
        co_return failed(Failure::peer_stopped());
      case kLimit:
        if (auto v = u64_payload(f)) receiver_limit = *v;
        break;
      default:
        break;
    }
  }
}

}  // namespace

rt::Task<Outcome<void>> send(Link& link, fs::path source, std::uint64_t size, std::uint64_t start,
                             rt::OneshotReceiver<>& cancel, rt::WatchReceiver<std::uint64_t> limit,
                             Reporter progress) {
  // Lambdas are named before a co_await: GCC 12 destroys a converted
  // temporary twice when it is built inside the awaited call.
  std::move_only_function<void(rt::BoundedSender<FromDisk>)> reader =
      [source, size, start](rt::BoundedSender<FromDisk> out) {
        file_reader(source, size, start, std::move(out));
      };
  auto outcome = co_await stream_out(link, cancel, limit, progress, std::move(reader), size);
  co_return outcome;
}

rt::Task<Outcome<void>> send_batch(Link& link, std::shared_ptr<const batch::Outgoing> outgoing,
                                   rt::OneshotReceiver<>& cancel, rt::WatchReceiver<std::uint64_t> limit,
                                   Reporter progress) {
  std::string_view list = outgoing->list;
  while (!list.empty()) {
    auto n = std::min(list.size(), kListPieceBytes);
    {
      auto sent = co_await put(link.outbound, frame(kListPiece, list.substr(0, n)));
      if (!sent) co_return failed(sent.error());
    }
    list.remove_prefix(n);
  }
  {
    auto sent = co_await put(link.outbound, frame(kListEnd));
    if (!sent) co_return failed(sent.error());
  }
  std::uint64_t position = 0;
  for (;;) {
    auto f = co_await next_frame(link, cancel);
    if (!f) co_return failed(f.error());
    if (type_of(*f) != kPosition) continue;
    if (auto v = u64_payload(*f)) {
      position = *v;
      break;
    }
  }
  if (position > outgoing->total) {
    offer_stop(link.outbound, "bad offset");
    co_return failed(Failure::error("the receiver asked for more than there is"));
  }
  std::move_only_function<void(rt::BoundedSender<FromDisk>)> reader =
      [outgoing, position](rt::BoundedSender<FromDisk> out) {
        batch_reader(outgoing, position, std::move(out));
      };
  auto outcome = co_await stream_out(link, cancel, limit, progress, std::move(reader), outgoing->total);
  co_return outcome;
}

rt::Task<Outcome<void>> receive(Link& link, fs::path part, std::uint64_t size, std::uint64_t offset,
                                rt::OneshotReceiver<>& cancel, rt::WatchReceiver<std::uint64_t> limit,
                                Reporter progress) {
  auto queue = rt::bounded<Frame>(kWriterQueue);
  auto writer = start_writer([part, offset, rx = std::move(queue.second)]() mutable {
    return file_writer(part, offset, std::move(rx));
  });
  std::function<void()> on_mismatch = [part] {
    std::error_code ec;
    fs::remove(part, ec);
  };
  auto outcome = co_await stream_in(link, cancel, limit, progress, std::move(queue.first), writer, offset,
                                    size, std::move(on_mismatch));
  co_return outcome;
}

rt::Task<Outcome<std::shared_ptr<const batch::Incoming>>> receive_batch(
    Link& link, rt::OneshotReceiver<>& cancel, fs::path staging, std::uint64_t offered_size,
    Reporter progress, rt::WatchReceiver<std::uint64_t> limit) {
  std::string list;
  for (;;) {
    auto f = co_await next_frame(link, cancel);
    if (!f) co_return failed(f.error());
    auto type = type_of(*f);
    if (type == kListEnd) break;
    if (type != kListPiece) continue;
    list.append(*f, 1);
    if (list.size() > batch::kMaxListBytes) {
      offer_stop(link.outbound, "file list too long");
      co_return failed(Failure::error("The file list was too long"));
    }
  }
  auto checked = batch::check_list(std::move(list), offered_size);
  if (!checked) {
    offer_stop(link.outbound, checked.error().message());
    co_return failed(Failure::error(checked.error().message()));
  }
  auto incoming = std::make_shared<const batch::Incoming>(std::move(*checked));
  std::uint64_t position = 0;
  try {
    auto scan = [staging, incoming] { return resume_scan(staging, *incoming); };
    position = co_await rt::spawn_blocking(std::move(scan));
  } catch (...) {
    // The staged part cannot be trusted: the file is received from its start.
    base::log::log_current_exception(logger, "transfer: reading the staged part failed",
                                     base::log::Level::warn);
    position = 0;
  }
  {
    auto sent = co_await put(link.outbound, frame_u64(kPosition, position));
    if (!sent) co_return failed(Failure::lost());
  }

  auto queue = rt::bounded<Frame>(kWriterQueue);
  auto writer = start_writer([staging, incoming, position, rx = std::move(queue.second)]() mutable {
    return batch_writer(std::move(rx), incoming, staging, position);
  });
  std::function<void()> on_mismatch = [staging] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };
  auto r = co_await stream_in(link, cancel, limit, progress, std::move(queue.first), writer, position,
                              incoming->total, std::move(on_mismatch));
  if (!r) co_return failed(r.error());
  co_return incoming;
}

bool wait_for_writers(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(writers().mutex);
  return writers().idle.wait_until(lock, deadline, [] { return writers().running == 0; });
}

}  // namespace kestrune::transfer::proto
