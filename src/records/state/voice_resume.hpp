#pragma once
// The one voice call to rejoin after a lost connection, a sleep or a restart,
// and its file "voice_resume.json" in the configuration directory: one
// compact JSON object with the fields below, in this order. The state keeps
// the record; the voice engine never reads it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/save_report.hpp"
#include "json/record.hpp"
#include "rt/clock.hpp"

namespace kestrune::settings::write_behind {
class Background;
}

namespace kestrune::state::voice_resume {

struct VoiceResume {
  std::string address;
  std::string channel_id;
  std::string channel_name;
  std::string server_name;
  bool muted = false;
  bool deafened = false;
  std::uint64_t at = 0;     // whole Unix seconds when the record was made
  bool deliberate = false;  // a join the user asked for that waits for the connection
  bool operator==(const VoiceResume&) const = default;
};

constexpr auto describe(json::Type<VoiceResume>) {
  return json::record<VoiceResume>(
      "VoiceResume", json::required("address", &VoiceResume::address),
      json::required("channel_id", &VoiceResume::channel_id),
      json::required("channel_name", &VoiceResume::channel_name),
      json::required("server_name", &VoiceResume::server_name), json::required("muted", &VoiceResume::muted),
      json::required("deafened", &VoiceResume::deafened), json::required("at", &VoiceResume::at),
      json::with_default("deliberate", &VoiceResume::deliberate));
}

// A record older than this is not rejoined.
inline constexpr std::uint64_t kMaxAgeSeconds = 600;

// The file as the log and the window name it when a save fails.
inline constexpr base::saves::SavedFile kFile{"voice_resume.json", "the call to rejoin"};

// Changes to the file are made behind the caller's back, on the file's own
// writer thread, once no newer change has come for kQuietPeriod: a burst of
// mute clicks costs one write and the UI thread never waits for the disk. The
// newest change wins, a clear after a save included. A failed write is
// reported like the other files' (base/save_report.hpp) and kept for the
// next change or flush.
inline constexpr std::chrono::milliseconds kQuietPeriod{200};

// Makes the file hold `record` (through "voice_resume.json.tmp" and a rename).
void save(const VoiceResume& record);
// Removes the file.
void clear();
// Makes the newest change now (after any write under way) and returns once it
// is on disk: true when it was, or nothing was waiting. Quit calls it.
bool flush();
// The file's writer thread, from now until the result ends (the program's
// owner holds it); its end makes the newest change first. While none runs,
// a change reaches the disk only through flush().
[[nodiscard]] std::unique_ptr<settings::write_behind::Background> save_in_background();

// The compact text that save() writes.
[[nodiscard]] std::string to_text(const VoiceResume& record);
// The record of a file's text, or none when it does not read.
[[nodiscard]] std::optional<VoiceResume> parse(std::string_view text);
// Whether a record made at `at` is still worth rejoining at wall time `now`
// (at most 600 s old; a clock before 1970 counts as fresh).
[[nodiscard]] bool is_fresh(const VoiceResume& record, rt::WallTime now);
// The file's record when it reads and is fresh; the file itself is left alone.
[[nodiscard]] std::optional<VoiceResume> load(rt::WallTime now);

}  // namespace kestrune::state::voice_resume
