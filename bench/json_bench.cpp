// The strict record reader against a plain DOM parse of the same bytes by
// nlohmann_json: a 1 MiB answer of 2,000 messages, 10,000 mixed push-event
// frames, and a whole list of a large server (100,000 invites, 9.8 MB). The
// goal is at most 1.5 times the DOM parse.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "models/message.hpp"
#include "models/rest_records.hpp"
#include "models/ws_event.hpp"

namespace {

// Builds one message object as a pure function of i, so repeated runs and both readers see the
// same bytes. Doubled braces are fmt escapes for literal ones. The format leaves the object open
// so that optional members can follow; the return closes it. Content runs from 120 to 199
// characters, and the day stays within 1 to 28, valid in every month.
std::string message_json(int i) {
  std::string text = fmt::format(
      R"({{"id":"{:08d}-1111-4222-8333-444455556666","channel_id":"c0ffee00-1111-4222-8333-444455556666",)"
      R"("author_id":"a{:07d}-1111-4222-8333-444455556666","author_name":"member {}","content":"{}",)"
      R"("attachment_path":null,"created_at":"2024-03-{:02d} 12:{:02d}:{:02d}","edited_at":null,)"
      R"("reactions":[{{"emoji":"👍","user_ids":["u1","u2","u3"]}}],"mentions_everyone":false)",
      i, i % 97, i % 97, std::string(120 + i % 80, 'x'), 1 + i % 28, i % 60, i % 60);
  // These literals do not pass through fmt, so their braces are single. Each starts with a comma
  // because it continues the open object. i = 10 gets only the quote, i = 7 only the preview, i =
  // 35 both, i = 1 neither.
  if (i % 5 == 0)
    text +=
        R"(,"reply_to":{"id":"r","author_id":"a","author_name":"b","content":"quoted text of the answer"})";
  if (i % 7 == 0)
    text +=
        R"(,"link_preview":{"url":"https://example.org/a","title":"Title","description":"Something","image_url":null,"site_name":"Example","kind":"article"})";
  return text + "}";
}

std::string message_answer() {
  std::string body = "[";
  for (int i = 0; i < 2000; ++i) {
    // No comma before element 0, as JSON allows neither a leading nor a trailing one.
    if (i) body += ',';
    body += message_json(i);
  }
  body += ']';
  // Pad the answer to 1 MiB with white space inside the array, as pretty
  // printers do.
  if (body.size() < (1u << 20)) body.insert(1, (1u << 20) - body.size(), ' ');
  return body;
}

// Cycles through eight frame shapes by i % 8, which gives 1,250 frames of each kind in an
// interleaved order.
std::vector<std::string> event_frames() {
  std::vector<std::string> frames;
  frames.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    switch (i % 8) {
      case 0:
        // substr(1) drops the message's opening brace so that its members join the object already
        // opened by the event tag. i = 40 also carries a reply_to, being a multiple of 5.
        frames.push_back(R"({"event":"new_message",)" + message_json(i).substr(1));
        break;
      case 1:
        frames.push_back(fmt::format(R"({{"event":"user_typing","user_id":"u{}","channel_id":"c"}})", i));
        break;
      case 2:
        frames.push_back(fmt::format(
            R"({{"event":"reaction_added","message_id":"m{}","channel_id":"c","emoji":"🎉","user_id":"u"}})",
            i));
        break;
      case 3:
        // The event tag comes last here, so a reader that expects it as the first member would
        // fail on this shape.
        frames.push_back(
            fmt::format(R"({{"user_id":"u{}","status":"away","event":"user_presence_updated"}})", i));
        break;
      case 4:
        frames.push_back(fmt::format(
            R"({{"event":"new_producer","producer_id":"p{}","peer_id":"u","channel_id":"v","kind":"video","source":"screenshare","title":"My screen","source_name":"Display 1","audio_only":false}})",
            i));
        break;
      case 5:
        frames.push_back(fmt::format(
            R"({{"event":"role_updated","id":"r{}","name":"Moderators","color":"#1abc9c","position":3,"permissions":["send_messages","manage_channels","kick_members"]}})",
            i));
        break;
      case 6:
        frames.push_back(fmt::format(
            R"({{"event":"voice_state_updated","user_id":"u{}","muted":true,"deafened":false}})", i));
        break;
      default:
        frames.push_back(fmt::format(
            R"({{"event":"channel_updated","id":"c{}","name":"general","kind":"text","position":1,"category_id":null,"private":false,"description":"talk","created_at":"2024-01-01 00:00:00"}})",
            i));
    }
  }
  return frames;
}

// The input is built before the loop and so is not timed. Each pass does include destroying the
// parsed records, as they go out of scope inside the loop.
void MessageAnswer_StrictRecords(benchmark::State& state) {
  const std::string body = message_answer();
  for (auto _ : state) {
    auto messages = kestrune::json::from_str<std::vector<kestrune::models::Message>>(body);
    // The null test must come before the dereference. A failed or short read marks the run as an
    // error, so its time cannot pass for a fast result.
    if (!messages || messages->size() != 2000) state.SkipWithError("read failed");
    // Keeps the optimizer from discarding a result that nothing else uses.
    benchmark::DoNotOptimize(messages);
  }
  // Total bytes over all passes, from which the library derives a throughput. The padding counts
  // too.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(MessageAnswer_StrictRecords)->Unit(benchmark::kMillisecond);

// Baseline for the strict run on identical bytes. If this takes 4 ms, the goal allows the strict
// reader 6 ms; nothing here enforces that ratio. parse throws on malformed input, so no result
// check is needed.
void MessageAnswer_DomParse(benchmark::State& state) {
  const std::string body = message_answer();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(MessageAnswer_DomParse)->Unit(benchmark::kMillisecond);

// One iteration reads all 10,000 frames, so the reported time is per batch, not per frame.
void EventFrames_StrictRecords(benchmark::State& state) {
  const auto frames = event_frames();
  for (auto _ : state) {
    for (const auto& frame : frames) {
      auto event = kestrune::json::from_str<kestrune::models::WsEvent>(frame);
      if (!event) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(event);
    }
  }
}
BENCHMARK(EventFrames_StrictRecords)->Unit(benchmark::kMillisecond);

void EventFrames_DomParse(benchmark::State& state) {
  const auto frames = event_frames();
  for (auto _ : state) {
    for (const auto& frame : frames) {
      auto value = nlohmann::json::parse(frame);
      benchmark::DoNotOptimize(value);
    }
  }
}
BENCHMARK(EventFrames_DomParse)->Unit(benchmark::kMillisecond);

// A whole list of a large server, as the invites answer of 100,000 codes.
std::string invite_list() {
  std::string body = "[";
  for (int i = 0; i < 100000; ++i) {
    if (i) body += ',';
    // The quotes belong to the date argument because null must stay bare. i = 6 gives a date,
    // max_uses 25 and uses 6; i = 1 gives null, null and 1. uses stays at 24 or below, under the
    // limit.
    body += fmt::format(
        R"({{"code":"k{:09d}","created_at":"2024-03-01 12:00:00","expires_at":{},"max_uses":{},"uses":{}}})",
        i, i % 2 ? "null" : "\"2024-04-01 12:00:00\"", i % 3 ? "null" : "25", i % 25);
  }
  return body + "]";
}

void InviteList_StrictRecords(benchmark::State& state) {
  const std::string body = invite_list();
  for (auto _ : state) {
    auto invites = kestrune::json::from_str<std::vector<kestrune::models::Invite>>(body);
    // The count check also catches a list that was read only in part.
    if (!invites || invites->size() != 100000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(invites);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(InviteList_StrictRecords)->Unit(benchmark::kMillisecond);

void InviteList_DomParse(benchmark::State& state) {
  const std::string body = invite_list();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(InviteList_DomParse)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace. The BENCHMARK lines have
// registered their functions during static initialization, before main runs them.
BENCHMARK_MAIN();
