#pragma once
// The one voice call to rejoin after a lost connection, a sleep or a restart,
// and its file "voice_resume.json" in the configuration directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::voice_resume {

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

// Compact JSON in field order, written through "voice_resume.json.tmp";
// failures are dropped: a missing resume only means nothing is rejoined.
void save(const VoiceResume& record);
// Deletes the file; a missing file or any error is ignored.
void clear();

// The compact text that save() writes.
[[nodiscard]] std::string to_text(const VoiceResume& record);

}  // namespace kestrune::voice_resume
