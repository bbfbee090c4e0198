/*
 * Turns the resume record into one line of JSON and replaces or removes the file that holds it.
 * Saving goes through to_text(), and neither saving nor clearing reports an error.
 */
#include "voice_resume.hpp"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config_dir.hpp"
#include "file_write.hpp"

namespace kestrune::voice_resume {

namespace {
std::filesystem::path file_path() { return api::config_dir() / "voice_resume.json"; }
}  // namespace

std::string to_text(const VoiceResume& r) {
  nlohmann::ordered_json j;
  j["address"] = r.address;
  j["channel_id"] = r.channel_id;
  j["channel_name"] = r.channel_name;
  j["server_name"] = r.server_name;
  j["muted"] = r.muted;
  j["deafened"] = r.deafened;
  j["at"] = r.at;
  j["deliberate"] = r.deliberate;
  // Indent -1 keeps it on one line; invalid UTF-8 becomes U+FFFD, where the default handler would
  // throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void save(const VoiceResume& record) {
  (void)files::replace(file_path(), to_text(record), files::Access::ordinary);
}

void clear() {
  std::error_code ignored;
  std::filesystem::remove(file_path(), ignored);
}

}  // namespace kestrune::voice_resume
