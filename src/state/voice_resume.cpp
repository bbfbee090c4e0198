/*
 * Keeps one voice call record in voice_resume.json so that an interrupted call can be taken up
 * again: save replaces the file, clear removes it, and load returns the record only while it is
 * fresh. A file that cannot be read or parsed counts as no record.
 */
#include "state/voice_resume.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace kestrune::state::voice_resume {

namespace {
std::filesystem::path file_path() { return base::config_dir() / "voice_resume.json"; }
}  // namespace

std::string to_text(const VoiceResume& record) { return json::to_string(record); }

void save(const VoiceResume& record) {
  (void)base::files::replace(file_path(), to_text(record), base::files::Access::ordinary);
}

void clear() {
  // The error_code overload reports a failure without throwing, and a missing file is no error.
  std::error_code ignored;
  std::filesystem::remove(file_path(), ignored);
}

std::optional<VoiceResume> parse(std::string_view text) {
  auto record = json::from_str<VoiceResume>(text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

bool is_fresh(const VoiceResume& record, rt::WallTime now) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) return true;
  const auto now_s = static_cast<std::uint64_t>(since_epoch);
  // A clock set back gives age 0 instead of wrapping the unsigned subtraction: with at = 1000, now
  // = 990 gives 0 and now = 1030 gives 30.
  const std::uint64_t age = now_s > record.at ? now_s - record.at : 0;
  return age <= kMaxAgeSeconds;
}

std::optional<VoiceResume> load(rt::WallTime now) {
  auto text = base::files::read(file_path());
  if (!text) return std::nullopt;
  auto record = parse(*text);
  if (!record || !is_fresh(*record, now)) return std::nullopt;
  return record;
}

}  // namespace kestrune::state::voice_resume
