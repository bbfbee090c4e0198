/*
 * Runs the transfer protocol's send and receive loops over in-process link pairs and checks the
 * outcome on each end, the bytes on disk and the frames exchanged. StreamTest and BatchTest let a
 * real sender and receiver run against each other in real time, for one file or for a scanned tree
 * that is then moved out of its staging folder. LoopTest drives one loop by hand on a fake clock,
 * so pacing, keepalives and timeouts move when the test advances it. The remaining tests check the
 * pacing arithmetic, the framing and the final placing of files directly.
 */
#include "transfer/stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <sys/stat.h>

#include "rt/clock.hpp"
#include "rt/runtime.hpp"
#include "support/file_bytes.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"
#include "transfer/disk.hpp"
#include "transfer/envelope.hpp"

namespace kestrune::transfer::proto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

using testing::random_bytes;
using testing::read_file;
using testing::write_file;

// Whole seconds: the fraction is dropped, so two copies of a file whose times differ below a
// second compare equal.
long mtime_secs(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim.tv_sec;
}

// What both ends of a run came to. `incoming` is filled when receive_tree succeeds and stays null
// before that, so a test asserts `received` before it dereferences it.
struct Ends {
  Outcome<void> sent;
  Outcome<void> received;
  std::shared_ptr<const batch::Incoming> incoming;
};

class StreamTest : public ::testing::Test {
 protected:
  // Runs a sender and a receiver against each other over an in-process link.
  template <class SendFn, class RecvFn>
  void run(SendFn send_fn, RecvFn recv_fn) {
    // The links move into the fixture because the spawned tasks hold references to them. Each call
    // makes a fresh pair, so one test can run several transfers in a row.
    auto [a, b] = memory_pair(32);
    a_ = std::move(a);
    b_ = std::move(b);
    // Both callables are parameters of run, so the captures of a lambda that is itself a coroutine
    // stay alive while its task is pumped below.
    auto s = rt::spawn(send_fn(*a_));
    auto r = rt::spawn(recv_fn(*b_));
    // Pumps the UI loop until both tasks have ended; take() is reached only after that.
    ASSERT_TRUE(rt::run_ui_until([&] { return s.ended() && r.ended(); }, 60s));
    ends_.sent = s.take();
    ends_.received = r.take();
  }

  rt::Task<Outcome<void>> send_file(Link& link, fs::path source, std::uint64_t size, std::uint64_t start) {
    co_return co_await send(link, std::move(source), size, start, send_cancel_rx_, limit_rx(),
                            [](std::uint64_t) {});
  }
  rt::Task<Outcome<void>> receive_file(Link& link, fs::path part, std::uint64_t size, std::uint64_t offset) {
    // Keeps each progress report in order, so a test can compare the last one with the file's size
    // or with what reached the disk.
    co_return co_await receive(link, std::move(part), size, offset, recv_cancel_rx_, limit_rx(),
                               [this](std::uint64_t n) { received_reports_.push_back(n); });
  }
  rt::Task<Outcome<void>> send_tree(Link& link, std::shared_ptr<const batch::Outgoing> out) {
    co_return co_await send_batch(link, std::move(out), send_cancel_rx_, limit_rx(), [](std::uint64_t) {});
  }
  rt::Task<Outcome<void>> receive_tree(Link& link, fs::path staging, std::uint64_t size) {
    auto r = co_await receive_batch(
        link, recv_cancel_rx_, std::move(staging), size, [](std::uint64_t) {}, limit_rx());
    // receive_batch yields the checked list on success, but run() expects a plain outcome. The
    // list is therefore set aside in `ends_` for finalize, and an error is passed on unchanged.
    if (!r) co_return failed(r.error());
    ends_.incoming = *r;
    co_return Outcome<void>{};
  }
  // Each call subscribes anew to the same sender, so one limit_.first.send() reaches both ends of
  // a running transfer.
  rt::WatchReceiver<std::uint64_t> limit_rx() { return limit_.first.subscribe(); }

  // Declared first, hence destroyed last: the links, channels and folder below go before the
  // runtime does.
  rt::Runtime runtime_;
  TempDir dir_;
  std::pair<rt::OneshotSender<>, rt::OneshotReceiver<>> send_cancel_ = rt::oneshot<>();
  // A reference into the pair above, so it has to be declared after it. The same holds for
  // recv_cancel_rx_.
  rt::OneshotReceiver<>& send_cancel_rx_ = send_cancel_.second;
  std::pair<rt::OneshotSender<>, rt::OneshotReceiver<>> recv_cancel_ = rt::oneshot<>();
  rt::OneshotReceiver<>& recv_cancel_rx_ = recv_cancel_.second;
  // Bytes per second; zero means no limit, so tests run unpaced unless they send another value.
  std::pair<rt::WatchSender<std::uint64_t>, rt::WatchReceiver<std::uint64_t>> limit_ =
      rt::watch<std::uint64_t>(0);
  std::optional<Link> a_, b_;
  Ends ends_;
  std::vector<std::uint64_t> received_reports_;
};

TEST_F(StreamTest, SingleFileArrivesWhole) {
  auto bytes = random_bytes(300'000, 1);
  write_file(dir_ / "src.bin", bytes);
  auto part = part_path(dir_ / "dst/out.bin");
  fs::create_directories(part.parent_path());
  run([&](Link& l) { return send_file(l, dir_ / "src.bin", bytes.size(), 0); },
      [&](Link& l) { return receive_file(l, part, bytes.size(), 0); });
  ASSERT_TRUE(ends_.sent) << ends_.sent.error().text;
  ASSERT_TRUE(ends_.received) << ends_.received.error().text;
  EXPECT_EQ(read_file(part), bytes);
  ASSERT_FALSE(received_reports_.empty());
  // Reports are running totals, so the last one equals the full 300,000 bytes.
  EXPECT_EQ(received_reports_.back(), bytes.size());
}

TEST_F(StreamTest, SingleFileResumesFromThePartialFile) {
  // The partial file holds 70,004 bytes while both ends are told to start at 70,000. A receiver
  // that appended at the file's end, and not at the offset, would shift the remainder by four
  // bytes.
  auto bytes = random_bytes(200'000, 2);
  write_file(dir_ / "src.bin", bytes);
  auto part = dir_ / "out.bin.part";
  // What was received before, plus junk past the offset that must go.
  write_file(part, bytes.substr(0, 70'000) + "junk");
  run([&](Link& l) { return send_file(l, dir_ / "src.bin", bytes.size(), 70'000); },
      [&](Link& l) { return receive_file(l, part, bytes.size(), 70'000); });
  ASSERT_TRUE(ends_.sent) << ends_.sent.error().text;
  ASSERT_TRUE(ends_.received) << ends_.received.error().text;
  EXPECT_EQ(read_file(part), bytes);
}

// Past a few megabytes the writer sends what it wrote on to the device and
// drops older parts from the cache as it goes; the file must not notice.
TEST_F(StreamTest, ALargeFileArrivesWholeFromTheStartAndFromAnUnevenResumePoint) {
  // Neither 20 MiB + 3 nor the resume point of 9 MiB + 5 is a multiple of a chunk or a page, so
  // the first write after resuming and the last one are both uneven.
  const auto bytes = random_bytes((20 << 20) + 3, 4);
  write_file(dir_ / "src.bin", bytes);
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{(9 << 20) + 5}}) {
    SCOPED_TRACE(offset);
    auto part = dir_ / "big.bin.part";
    // Resets the partial file for each pass: empty for offset 0, then exactly the first 9 MiB + 5
    // bytes, replacing the complete file the first pass left.
    write_file(part, bytes.substr(0, offset));
    run([&](Link& l) { return send_file(l, dir_ / "src.bin", bytes.size(), offset); },
        [&](Link& l) { return receive_file(l, part, bytes.size(), offset); });
    ASSERT_TRUE(ends_.sent) << ends_.sent.error().text;
    ASSERT_TRUE(ends_.received) << ends_.received.error().text;
    // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print both 20 MiB strings.
    EXPECT_TRUE(read_file(part) == bytes);
  }
}

TEST_F(StreamTest, ADifferentPrefixFailsTheDigestAndDropsThePartialFile) {
  auto bytes = random_bytes(50'000, 3);
  write_file(dir_ / "src.bin", bytes);
  auto part = dir_ / "out.bin.part";
  // The lengths add up: 10,000 wrong bytes on disk plus 40,000 sent make the expected 50,000. The
  // digest has to cover the resumed prefix too, or the damage would go unnoticed.
  write_file(part, std::string(10'000, 'x'));
  run([&](Link& l) { return send_file(l, dir_ / "src.bin", bytes.size(), 10'000); },
      [&](Link& l) { return receive_file(l, part, bytes.size(), 10'000); });
  const auto mismatch = Failure::error("the received file didn't match (corrupted in transit)");
  EXPECT_EQ(ends_.sent.error(), mismatch);
  EXPECT_EQ(ends_.received.error(), mismatch);
  // With the partial file gone, a later attempt can't resume from the same wrong bytes.
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(StreamTest, AChangedSourceIsRefusedOnResume) {
  // The file holds 21 bytes where the offer said 5. The sender reports the change itself, while
  // the receiver merely learns that the other side stopped.
  write_file(dir_ / "src.bin", "grown since the offer");
  run([&](Link& l) { return send_file(l, dir_ / "src.bin", 5, 2); },
      [&](Link& l) { return receive_file(l, dir_ / "out.part", 5, 2); });
  EXPECT_EQ(ends_.sent.error(), Failure::error("the file changed since it was offered"));
  EXPECT_EQ(ends_.received.error(), Failure::peer_stopped());
}

TEST_F(StreamTest, CancelStopsBothSides) {
  auto bytes = random_bytes(5'000'000, 4);
  write_file(dir_ / "src.bin", bytes);
  // At 200,000 bytes a second the 5,000,000 bytes would take 25 s, so the cancel after 300 ms
  // falls well inside the stream.
  limit_.first.send(200'000);  // slow enough to cancel mid-stream
  run(
      [&](Link& l) -> rt::Task<Outcome<void>> {
        // The sender half comes in as a parameter, not a capture: parameters are copied into the
        // coroutine's frame, whereas captures would stay behind in the lambda object.
        auto cancel_later = [](rt::OneshotSender<>* tx) -> rt::Task<void> {
          co_await rt::sleep(300ms);
          tx->send();
        };
        auto h = rt::spawn(cancel_later(&send_cancel_.first));
        co_return co_await send_file(l, dir_ / "src.bin", bytes.size(), 0);
      },
      [&](Link& l) { return receive_file(l, dir_ / "out.part", bytes.size(), 0); });
  // Only the sending side's cancel fires. It ends as cancelled, and the receiver, whose own cancel
  // is untouched, sees a peer that stopped.
  EXPECT_EQ(ends_.sent.error(), Failure::cancelled());
  EXPECT_EQ(ends_.received.error(), Failure::peer_stopped());
}

TEST_F(StreamTest, ALinkThatClosesMidStreamIsLost) {
  auto bytes = random_bytes(2'000'000, 5);
  write_file(dir_ / "src.bin", bytes);
  // 2,000,000 bytes at 500,000 a second last about 4 s, so the cut at 700 ms leaves most of the
  // file unsent.
  limit_.first.send(500'000);
  run([&](Link& l) { return send_file(l, dir_ / "src.bin", bytes.size(), 0); },
      [&](Link& l) -> rt::Task<Outcome<void>> {
        auto cut = [](Link* link) -> rt::Task<void> {
          co_await rt::sleep(700ms);  // after the first progress report
          link->outbound.close();
          link->inbound.close();
        };
        auto h = rt::spawn(cut(&l));
        co_return co_await receive_file(l, dir_ / "out.part", bytes.size(), 0);
      });
  // No stop frame precedes the cut, so both ends report a lost link and not a peer that stopped.
  EXPECT_EQ(ends_.sent.error(), Failure::lost());
  EXPECT_EQ(ends_.received.error(), Failure::lost());
  // Kept for a resume: the writer flushes what it holds once its queue
  // closes, every byte the progress counted, and the quit can wait for it.
  ASSERT_TRUE(wait_for_writers(std::chrono::steady_clock::now() + 10s));
  // Without any progress report at least one byte is still demanded, so an empty partial file
  // fails the test.
  const std::uint64_t counted = received_reports_.empty() ? 1 : received_reports_.back();
  EXPECT_GE(fs::file_size(dir_ / "out.part"), counted);
}

class BatchTest : public StreamTest {
 protected:
  // A tree of `files` files over a few folders, some empty.
  void make_tree(std::size_t files) {
    // Seven and three share no factor, so the files spread over 21 folders. File 10 lands in d3/e1
    // and is empty, like each tenth one; file 1 lands in d1/e1 with 100 + 13 = 113 bytes.
    for (std::size_t i = 0; i < files; ++i) {
      auto folder = dir_ / "src/tree" / ("d" + std::to_string(i % 7)) / ("e" + std::to_string(i % 3));
      const auto file = folder / ("f" + std::to_string(i));
      write_file(file, i % 10 == 0 ? std::string() : random_bytes(100 + i * 13, i));
      // Dated well in the past, so that a copy stamped with the time of
      // writing never passes for one that kept the source's time.
      fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
    // Holds no file, so it reaches the other side only if folders are listed in their own right.
    fs::create_directories(dir_ / "src/tree/empty");
  }
  // Walks `a` and looks each entry up in `b`: existence for everything, content and modification
  // time for regular files. Entries found only in `b` are not noticed.
  void expect_same_tree(const fs::path& a, const fs::path& b) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(a)) {
      auto rel = fs::relative(e.path(), a);
      ASSERT_TRUE(fs::exists(b / rel)) << rel;
      if (e.is_regular_file()) {
        EXPECT_EQ(read_file(e.path()), read_file(b / rel)) << rel;
        EXPECT_EQ(mtime_secs(b / rel), mtime_secs(e.path())) << rel;
        ++n;
      }
    }
    // Guards against a walk that met no file and so compared nothing.
    EXPECT_GT(n, 0u);
  }
  // Records the tree as it is now. Edits made after this call are what the sender must detect, and
  // entry paths start with the picked folder's name, "tree/".
  std::shared_ptr<const batch::Outgoing> scanned() {
    auto out = batch::scan({dir_ / "src/tree"});
    EXPECT_TRUE(out) << out.error().message();
    return std::make_shared<const batch::Outgoing>(std::move(*out));
  }
};

TEST_F(BatchTest, AThousandFileTreeArrivesWhole) {
  make_tree(1000);
  auto out = scanned();
  fs::create_directories(dir_ / "dst");
  auto staging = batch::staging_dir(dir_ / "dst", "0f8e2a4c-1b3d");
  run([&](Link& l) { return send_tree(l, out); },
      [&](Link& l) { return receive_tree(l, staging, out->total); });
  ASSERT_TRUE(ends_.sent) << ends_.sent.error().text;
  ASSERT_TRUE(ends_.received) << ends_.received.error().text;
  // Receiving leaves everything in the staging folder; finalize moves the top-level items next to
  // it and removes the folder. One folder was picked, so one path comes back.
  auto placed = batch::finalize(staging, dir_ / "dst", *ends_.incoming);
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(*placed, std::vector<fs::path>{dir_ / "dst/tree"});
  EXPECT_FALSE(fs::exists(staging));
  expect_same_tree(dir_ / "src/tree", dir_ / "dst/tree");
}

TEST_F(BatchTest, ResumesFromWhatTheStagingFolderHolds) {
  make_tree(40);
  auto out = scanned();
  fs::create_directories(dir_ / "dst");
  auto staging = batch::staging_dir(dir_ / "dst", "abc");
  // The targets run parallel to the entries and are relative to the staging folder, which lets the
  // loop below place earlier leftovers exactly where the receiver will look.
  auto in = batch::check_list(out->list, out->total);
  ASSERT_TRUE(in);
  // The first files complete (one of them too long), then half of the next one.
  std::size_t files_done = 0;
  std::size_t too_long = 0;
  for (std::size_t i = 0; i < out->entries.size(); ++i) {
    // Entries without a size or with size zero have no content to leave half done, so they don't
    // count towards the five.
    if (!out->entries[i].s || *out->entries[i].s == 0) continue;
    auto bytes = read_file(*out->sources[i]);
    auto target = staging / in->targets[i];
    // Files 0 to 4 are written whole, number 2 with five bytes too many; the sixth gets half its
    // bytes and the loop ends. The receiver thus meets complete, overlong, partial and absent
    // files in one run.
    if (files_done < 5) {
      write_file(target, files_done == 2 ? bytes + "extra" : bytes);
      // Dated as the earlier attempt left them when each was complete.
      fs::last_write_time(target, fs::last_write_time(*out->sources[i]));
      if (files_done == 2) too_long = i;
    } else {
      write_file(target, bytes.substr(0, bytes.size() / 2));
      break;
    }
    ++files_done;
  }
  run([&](Link& l) { return send_tree(l, out); },
      [&](Link& l) { return receive_tree(l, staging, out->total); });
  ASSERT_TRUE(ends_.sent) << ends_.sent.error().text;
  ASSERT_TRUE(ends_.received) << ends_.received.error().text;
  // The overlong file was cut back to its listed size. Checked before finalize, which moves it out
  // of staging.
  EXPECT_EQ(fs::file_size(staging / in->targets[too_long]), *out->entries[too_long].s);
  ASSERT_TRUE(batch::finalize(staging, dir_ / "dst", *ends_.incoming));
  expect_same_tree(dir_ / "src/tree", dir_ / "dst/tree");
}

TEST_F(BatchTest, AFileChangedSincePickedIsRefused) {
  make_tree(5);
  auto out = scanned();
  // Replaces 113 random bytes with 7 after the scan. The error names the file by its path from the
  // picked folder, not by its full path on the sender.
  write_file(dir_ / "src/tree/d1/e1/f1", "changed");
  auto staging = batch::staging_dir(dir_.path(), "x");
  run([&](Link& l) { return send_tree(l, out); },
      [&](Link& l) { return receive_tree(l, staging, out->total); });
  EXPECT_EQ(ends_.sent.error(), Failure::error("tree/d1/e1/f1 changed since it was picked"));
  EXPECT_EQ(ends_.received.error(), Failure::peer_stopped());
}

TEST_F(BatchTest, APlantedLinkInTheStagingFolderIsNotFollowed) {
  write_file(dir_ / "src/tree/inner/file", "payload");
  auto out = scanned();
  auto staging = batch::staging_dir(dir_ / "dst", "x");
  fs::create_directories(staging);
  fs::create_directories(dir_ / "outside");
  // The link sits where the batch's top folder belongs. Following it would put the payload at
  // outside/inner/file, so that folder must still be empty afterwards.
  fs::create_directory_symlink(dir_ / "outside", staging / "tree");
  run([&](Link& l) { return send_tree(l, out); },
      [&](Link& l) { return receive_tree(l, staging, out->total); });
  EXPECT_FALSE(ends_.received);
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
  // The sender hears of the refusal whether the writer failed before the
  // data came or only when it was asked for its digest.
  ASSERT_FALSE(ends_.sent);
  EXPECT_EQ(ends_.sent.error().kind, Failure::Kind::PeerStopped);
}

// The streaming loops against a hand-driven other end, on a clock that
// moves only when told.
class LoopTest : public ::testing::Test {
 protected:
  // The runtime is declared first and so outlives the links. The clock has to exist before the
  // override that installs it, and the override lasts as long as the fixture.
  rt::Runtime runtime_;
  std::shared_ptr<rt::FakeClock> clock = std::make_shared<rt::FakeClock>();
  rt::ClockOverride use_{clock};
  TempDir dir;
  std::pair<Link, Link> ends_ = memory_pair(64);
  // Names for the two ends of the pair. A test hands one to the loop under test and plays the
  // other itself with try_send and try_recv.
  Link& sender = ends_.first;
  Link& receiver = ends_.second;
  std::pair<rt::OneshotSender<>, rt::OneshotReceiver<>> cancel = rt::oneshot<>();
  std::pair<rt::WatchSender<std::uint64_t>, rt::WatchReceiver<std::uint64_t>> limit =
      rt::watch<std::uint64_t>(0);
};

TEST_F(LoopTest, AReceiverGivesUpOnASenderThatOnlyKeepsAlive) {
  const auto start = clock->now();
  auto r = rt::spawn(receive(receiver, dir / "x.part", 10, 0, cancel.second, limit.first.subscribe(), {}));
  // Keepalives alone, every 5 s: each pass of the loop starts a new 45 s
  // wait, but 120 s after the last real frame the sender counts as gone.
  for (int i = 0; i < 30 && !r.ended(); ++i) {
    (void)sender.outbound.try_send(frame(kKeepalive));
    // Empties what the receiver sends meanwhile, so its queue of 64 frames can't fill up and stall
    // it.
    while (sender.inbound.try_recv()) {
    }
    // Lets the receiver take the keepalive and start its next wait before the clock moves; the
    // second call below lets timers that came due run.
    rt::run_until_idle();
    clock->advance(5s);
    rt::run_until_idle();
  }
  ASSERT_TRUE(rt::run_ui_until([&] { return r.ended(); }, 5s));
  EXPECT_EQ(r.take().error(), Failure::lost());
  // Thirty rounds of 5 s offer 150 s, enough to pass the 120 s bound. The clock moves in whole
  // steps, hence the 10 s of slack.
  EXPECT_GE(clock->now() - start, 120s);
  EXPECT_LE(clock->now() - start, 130s);
}

TEST(Finalize, NeverReplacesWhatIsThere) {
  TempDir dir;
  auto staging = dir / "dst/.kestrune-x.part";
  write_file(staging / "photo.jpg", "new");
  fs::create_directories(staging / "Docs");
  write_file(dir / "dst/photo.jpg", "old");
  // An existence check that follows links would call this name free, as its target is missing. It
  // must count as taken, which is why the new photo becomes "photo (3).jpg".
  fs::create_symlink(dir / "nowhere", dir / "dst/photo (2).jpg");  // dangling: still taken
  fs::create_directories(dir / "dst/Docs");
  batch::Incoming in;
  in.tops = {"photo.jpg", "Docs"};
  auto r = batch::finalize(staging, dir / "dst", in);
  ASSERT_TRUE(r) << r.error().message();
  // Results follow the order of `tops`. The number goes before the extension, or at the end of a
  // name without one, and an existing folder is not merged into.
  EXPECT_EQ(*r, (std::vector<fs::path>{dir / "dst/photo (3).jpg", dir / "dst/Docs (2)"}));
  EXPECT_EQ(read_file(dir / "dst/photo.jpg"), "old");
  EXPECT_EQ(read_file(dir / "dst/photo (3).jpg"), "new");
  EXPECT_FALSE(fs::exists(staging));
}

TEST(Pacing, ChunkSizesAndScheduleFollowTheLimit) {
  struct Case {
    std::uint64_t limit;
    std::size_t chunk;
  };
  // The expected sizes fit a hundredth of the limit held between 4,096 and 65,536: 1,000 gives 10,
  // raised to 4,096; 1,000,000 gives 10,000; 100,000,000 gives 1,000,000, cut to 65,536. No limit
  // takes the largest chunk.
  for (auto [limit, chunk] :
       {Case{0, 65'536}, Case{1'000, 4'096}, Case{1'000'000, 10'000}, Case{100'000'000, 65'536}})
    EXPECT_EQ(chunk_size(limit), chunk) << limit;
  // Zero stands for no limit, so a plain minimum would be wrong: 0 with 700 gives 700, and only
  // two real limits yield the smaller one.
  EXPECT_EQ(effective_limit(0, 0), 0u);
  EXPECT_EQ(effective_limit(500, 0), 500u);
  EXPECT_EQ(effective_limit(0, 700), 700u);
  EXPECT_EQ(effective_limit(500, 300), 300u);

  // `t0` lies 10 s before `t`, so passing it as the previous slot describes a sender 10 s behind.
  // Its next slot is t + 980 ms, not t0 + 1 s, which would release a long burst.
  rt::Instant t0{};
  auto t = t0 + 10s;
  // 4,097 bytes at 1,000 B/s: the next frame 4.097 s later.
  EXPECT_EQ(next_schedule(std::nullopt, t, 4097, 1000), t + 4097ms);
  // A sender that fell behind catches up by at most 20 ms.
  EXPECT_EQ(next_schedule(t0, t, 1000, 1000), t - 20ms + 1s);
  // A slot still ahead is kept and built on: 5 s plus 1 s for 1,000 bytes.
  EXPECT_EQ(next_schedule(t + 5s, t, 1000, 1000), t + 6s);
}

// Takes what has arrived at `link` so far.
std::vector<Frame> arrived(Link& link) {
  // Doesn't wait: an empty queue gives an empty vector, so callers pump the loop and collect
  // repeatedly.
  std::vector<Frame> out;
  while (auto f = link.inbound.try_recv()) out.push_back(std::move(*f));
  return out;
}

// A frame's first byte is its type. An empty frame has none and is not counted.
std::size_t count_type(const std::vector<Frame>& frames, std::uint8_t type) {
  return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(),
                                                [&](const Frame& f) { return !f.empty() && f[0] == type; }));
}

TEST_F(LoopTest, TheLiveLimitCutsAndSpacesFramesAndLiftingItLetsTheRestGo) {
  const auto bytes = random_bytes(65'536, 7);
  write_file(dir / "src.bin", bytes);
  limit.first.send(409'600);  // 4,096-byte frames, one every 10 ms
  auto s =
      rt::spawn(send(sender, dir / "src.bin", bytes.size(), 0, cancel.second, limit.first.subscribe(), {}));

  std::vector<Frame> got;
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        for (auto& f : arrived(receiver)) got.push_back(std::move(f));
        return !got.empty();
      },
      5s));
  rt::run_ui_until([] { return false; }, 50ms);  // the reader has long delivered: pacing holds the rest
  for (auto& f : arrived(receiver)) got.push_back(std::move(f));
  // The clock has not moved since the first frame, so the second one's slot has not come.
  EXPECT_EQ(got.size(), 1u);

  clock->advance(100ms);
  for (auto& f : arrived(receiver)) got.push_back(std::move(f));
  // A frame of 4,097 bytes at 409,600 a second takes about 10 ms, so 100 ms adds roughly ten to
  // the first. The range allows for rounding and the catch-up allowance.
  EXPECT_GE(got.size(), 9u);
  EXPECT_LE(got.size(), 12u);
  for (const auto& f : got) {
    EXPECT_EQ(f[0], kData);
    EXPECT_EQ(f.size(), 4097u);
  }

  // The sender is waiting for its next slot on a clock that stands still, so the change itself has
  // to wake it.
  limit.first.send(0);
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        for (auto& f : arrived(receiver)) got.push_back(std::move(f));
        return count_type(got, kDigest) == 1;
      },
      5s))
      << "without a limit the rest goes without the clock moving";
  // Strips each type byte and joins the payloads. The digest follows the last data frame, so once
  // it is here the content is complete.
  std::string data;
  for (const auto& f : got)
    if (f[0] == kData) data.append(f, 1);
  EXPECT_EQ(data, bytes);

  // The sender does not finish on its digest alone; it waits for the receiver's verdict, where the
  // byte 1 means accepted.
  ASSERT_EQ(receiver.outbound.try_send(frame(kVerdict, std::string_view("\x01", 1))),
            rt::BoundedSender<Frame>::TrySend::Sent);
  ASSERT_TRUE(rt::run_ui_until([&] { return s.ended(); }, 5s));
  EXPECT_TRUE(s.take().has_value());
}

TEST_F(LoopTest, TheReceiverSendsLimitChangesAndKeepalivesAsTheyHappen) {
  auto r = rt::spawn(receive(receiver, dir / "x.part", 3, 0, cancel.second, limit.first.subscribe(), {}));
  rt::run_until_idle();
  EXPECT_TRUE(arrived(sender).empty()) << "no limit, nothing to say at the start";

  // One change gives exactly one frame, and lifting the limit is announced too, as a value of
  // zero.
  for (const std::uint64_t value : {125'000u, 0u, 2'000u}) {
    limit.first.send(value);
    std::vector<Frame> got;
    ASSERT_TRUE(rt::run_ui_until(
        [&] {
          got = arrived(sender);
          return !got.empty();
        },
        5s));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(u64_payload(got[0]), value);
    EXPECT_EQ(got[0][0], kLimit);
  }

  // Two of the three expected bytes: the receiver takes them but stays open, which the keepalive
  // and cancel checks below rely on.
  ASSERT_EQ(sender.outbound.try_send(frame(kData, "ab")), rt::BoundedSender<Frame>::TrySend::Sent);
  rt::run_until_idle();
  clock->advance(5s);
  std::vector<Frame> got;
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        for (auto& f : arrived(sender)) got.push_back(std::move(f));
        return count_type(got, kKeepalive) == 1;
      },
      5s))
      << "5 s after its last frame the receiver keeps the link alive";

  cancel.first.send();
  ASSERT_TRUE(rt::run_ui_until([&] { return r.ended(); }, 5s));
  EXPECT_EQ(r.take().error(), Failure::cancelled());
}

TEST(Framing, SplitIntoCutsOnlyLongerFrames) {
  std::deque<Frame> q;
  // The bound counts payload without the type byte, so a frame of 11 bytes passes a bound of 10
  // uncut. One more byte gives two frames, each with its own type byte.
  split_into(q, frame(kData, std::string(10, 'a')), 10);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].size(), 11u);
  q.clear();
  split_into(q, frame(kData, std::string(10, 'a') + "b"), 10);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0], frame(kData, std::string(10, 'a')));
  EXPECT_EQ(q[1], frame(kData, "b"));
}

TEST(Framing, TheDirectStreamChecksItsPrefaceAndLengths) {
  using envelope::Decoder;
  using envelope::encode;
  const std::string big(envelope::kMaxFrame, 'x');
  // An empty frame in the middle must come out as a frame, not end the stream, and a frame of
  // exactly kMaxFrame bytes is still accepted.
  std::string stream = std::string(envelope::kPreface) + encode(frame(kKeepalive)) + encode("") + encode(big);
  // Delivered one byte at a time, the frames come out whole and in order.
  Decoder bytewise;
  for (char c : stream) ASSERT_TRUE(bytewise.feed(std::string_view(&c, 1)));
  ASSERT_EQ(bytewise.frames().size(), 3u);
  EXPECT_EQ(bytewise.frames()[0], frame(kKeepalive));
  EXPECT_EQ(bytewise.frames()[1], "");
  EXPECT_EQ(bytewise.frames()[2].size(), big.size());

  struct Case {
    const char* name;
    std::string bytes;
  };
  // "X" shows that refusal comes with the first wrong byte, without waiting for a full preface.
  // The length needs its explicit count of 4, as a plain literal would end at its leading zero;
  // read high byte first it is 1,048,577.
  const Case refused[] = {
      {"wrong preface", "KTF2"},
      {"wrong first byte", "X"},
      {"length over the limit", std::string(envelope::kPreface) + std::string("\x00\x10\x00\x01", 4)},
  };
  for (const auto& c : refused) {
    Decoder d;
    EXPECT_FALSE(d.feed(c.bytes)) << c.name;
    // `stream` opens with a correct preface, yet the decoder does not start over.
    EXPECT_FALSE(d.feed(stream)) << c.name << ": a failed stream stays failed";
  }
}

TEST(Framing, NextFrameEndsOnStopSilenceAndCancel) {
  rt::Runtime runtime;
  auto clock = std::make_shared<rt::FakeClock>();
  rt::ClockOverride use(clock);
  auto [a, b] = memory_pair(4);
  auto [cancel_tx, cancel_rx] = rt::oneshot<>();

  // A stop frame with any text; a stop byte inside another frame does nothing.
  ASSERT_EQ(a.outbound.try_send(frame(kData, "\x05")), rt::BoundedSender<Frame>::TrySend::Sent);
  ASSERT_EQ(a.outbound.try_send(frame(kStop, std::string(1000, 'x'))),
            rt::BoundedSender<Frame>::TrySend::Sent);
  EXPECT_EQ(*rt::block_on_ui(next_frame(b, cancel_rx)), frame(kData, "\x05"));
  EXPECT_EQ(rt::block_on_ui(next_frame(b, cancel_rx)).error(), Failure::peer_stopped());

  // A keepalive after 44 s is returned; 45 s of nothing is lost.
  auto waiting = rt::spawn(next_frame(b, cancel_rx));
  // Lets the task start its 45 s wait before the clock moves; otherwise the 44 s would pass before
  // the wait began.
  rt::run_until_idle();
  clock->advance(44s);
  ASSERT_EQ(a.outbound.try_send(frame(kKeepalive)), rt::BoundedSender<Frame>::TrySend::Sent);
  ASSERT_TRUE(rt::run_ui_until([&] { return waiting.ended(); }, 5s));
  EXPECT_EQ(*waiting.take(), frame(kKeepalive));
  // A new call starts a new wait, so the 44 s before the keepalive don't count towards this one.
  auto silent = rt::spawn(next_frame(b, cancel_rx));
  rt::run_until_idle();
  clock->advance(45s);
  ASSERT_TRUE(rt::run_ui_until([&] { return silent.ended(); }, 5s));
  EXPECT_EQ(silent.take().error(), Failure::lost());

  // Cancel with the other side's queue full: cancelled at once, the notice lost.
  for (int i = 0; i < 4; ++i) (void)b.outbound.try_send(frame(kKeepalive));
  // Comes last because the same cancel receiver serves every call above, and once fired it ends
  // each later one.
  cancel_tx.send();
  EXPECT_EQ(rt::block_on_ui(next_frame(b, cancel_rx)).error(), Failure::cancelled());
}

}  // namespace
}  // namespace kestrune::transfer::proto
