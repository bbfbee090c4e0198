#include "state/voice_resume.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/save_report.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "settings/write_behind.hpp"

namespace kestrune::state::voice_resume {

namespace {

std::filesystem::path file_path() { return base::config_dir() / "voice_resume.json"; }

// What the file is to become: the record, or no file at all. The folder is
// taken when the change is made, so a write that lands later goes where the
// change meant it to.
struct Wanted {
  std::filesystem::path path;
  std::optional<VoiceResume> record;
};

Result<void> write_now(const Wanted& wanted) {
  if (wanted.record)
    return base::files::replace(wanted.path, to_text(*wanted.record), base::files::Access::ordinary);
  std::error_code error;
  std::filesystem::remove(wanted.path, error);  // a file that is not there is no error
  if (error) return std::unexpected(base::Error::system(error.value()));
  return {};
}

// Never destroyed: a writer thread may still flush while the process exits.
settings::write_behind::Writer<Wanted>& writer() {
  static auto* const writer =
      new settings::write_behind::Writer<Wanted>("resume-writer", kQuietPeriod, [](const Wanted& wanted) {
        auto written = write_now(wanted);
        base::saves::report(kFile, written);
        return written.has_value();
      });
  return *writer;
}

}  // namespace

std::string to_text(const VoiceResume& record) { return json::to_string(record); }

void save(const VoiceResume& record) { writer().save(Wanted{file_path(), record}); }

void clear() { writer().save(Wanted{file_path(), std::nullopt}); }

bool flush() { return writer().flush(); }

std::unique_ptr<settings::write_behind::Background> save_in_background() {
  return writer().run_in_background();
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
