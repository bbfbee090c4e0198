#pragma once
// What the quit journeys share: the programs a case runs with (the optimised
// one and, in a sanitizer tree, that tree's own), how many quits each makes
// (KESTRUNE_QUIT_RUNS, 3 by default) and what every quit must come to.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/journey/program.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey::quit_checks {

namespace fs = std::filesystem;

inline constexpr auto kQuitLimit = std::chrono::milliseconds(2000);

inline int runs() {
  const char* text = std::getenv("KESTRUNE_QUIT_RUNS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 3;
}

// The program builds a case runs with.
enum class Build { optimised, sanitized };

inline std::string build_name(const ::testing::TestParamInfo<Build>& info) {
  return info.param == Build::optimised ? "Optimised" : "Sanitized";
}

inline std::vector<Build> builds() {
#ifdef KESTRUNE_SANITIZED_PROGRAM
  return {Build::optimised, Build::sanitized};
#else
  return {Build::optimised};
#endif
}

inline const char* program_of(Build build, bool codec) {
#ifdef KESTRUNE_SANITIZED_PROGRAM
  if (build == Build::sanitized) return codec ? KESTRUNE_SANITIZED_CODEC_PROGRAM : KESTRUNE_SANITIZED_PROGRAM;
#endif
  (void)build;
  return codec ? KESTRUNE_JOURNEY_CODEC_PROGRAM : KESTRUNE_JOURNEY_PROGRAM;
}

inline std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sanitizers' report lines in a program's output.
inline std::string sanitizer_reports(const std::string& output) {
  std::string found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.find("AddressSanitizer") != std::string::npos ||
        line.find("LeakSanitizer") != std::string::npos ||
        line.find("UndefinedBehaviorSanitizer") != std::string::npos ||
        line.find("runtime error:") != std::string::npos)
      found += line + "\n";
  return found;
}

// A configuration file the quit must leave whole: there, and JSON.
inline void expect_whole(const fs::path& file) {
  ASSERT_TRUE(fs::exists(file)) << file << " is gone";
  const Json value = Json::parse(file_text(file), nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << file << " is not whole:\n" << file_text(file);
}

// What every quit must come to: status 0 within the limit, the files whole,
// the call's record gone, the sanitizers silent.
inline void expect_ordered_exit(const Program::Exit& exit, const fs::path& config,
                                const std::string& output) {
  // The figures of a long run (KESTRUNE_QUIT_RUNS) are read from these lines.
  std::printf("quit: status %d after %lld ms\n", exit.status.value_or(-1000),
              static_cast<long long>(exit.took.count()));
  EXPECT_EQ(exit.status, 0) << output;
  EXPECT_LE(exit.took, kQuitLimit) << "the program took " << exit.took.count() << " ms to exit:\n" << output;
  EXPECT_EQ(sanitizer_reports(output), "") << output;
  expect_whole(config / "prefs.json");
  expect_whole(config / "servers.json");
  if (fs::exists(config / "transfers.json")) expect_whole(config / "transfers.json");
  if (fs::exists(config / "window.json")) expect_whole(config / "window.json");
  EXPECT_FALSE(fs::exists(config / "voice_resume.json")) << "the call's resume record outlived the quit";
}

// The text frames the program sent that carry `action`.
inline std::size_t frames_with(test_server::TestServer& server, const std::string& action) {
  std::size_t n = 0;
  for (const auto& c : server.fake().connections())
    for (const auto& f : c.frames)
      if (f.kind == Frame::Kind::Text && f.data.find("\"" + action + "\"") != std::string::npos) ++n;
  return n;
}

// The transfer actions the programs sent, one a line, and their sockets.
inline std::string transfer_frames(test_server::TestServer& server) {
  std::string lines;
  for (const auto& c : server.fake().connections()) {
    if (c.path == "/ws") lines += std::to_string(c.id) + (c.open ? ": open\n" : ": closed\n");
    for (const auto& f : c.frames)
      if (f.kind == Frame::Kind::Text && f.data.find("\"file_") != std::string::npos)
        lines += std::to_string(c.id) + ": " + f.data + "\n";
  }
  return lines;
}

}  // namespace kestrune::testing::journey::quit_checks
