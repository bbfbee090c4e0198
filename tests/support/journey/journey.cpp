/*
 * Keeps what the journeys of one suite share (a folder, a desktop and the programs by name) from
 * suite set-up to suite tear-down. app() starts a program on first use, so the helpers that write
 * its folders have to run before that. Each change of step, each journey's end and the suite's end
 * read the programs' logs through audit_programs(), which turns what they show into failures and
 * records. The step's name serves both the failure messages and the picture's file name, so it is
 * replaced or cleared after both are done.
 */
#include "support/journey/journey.hpp"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>

#include <nlohmann/json.hpp>

namespace kestrune::testing::journey {

namespace fs = std::filesystem;

namespace {

// The order of the members matters: they are destroyed in reverse, so the programs go before the
// desktop they show on, and the folder they write in goes last.
struct Shared {
  TempDir dir;
  Desktop desktop;
  std::map<std::string, std::unique_ptr<Program>> programs;
  std::string step;  // the step running, "" between journeys
  // Totals over the whole suite, printed at its end; a journey's end does not reset them.
  int unexpected_ends = 0, expected_ends = 0;
};

// Empty outside a suite. shot() and the suite's tear-down allow for that; the other users
// dereference it and need SetUpTestSuite() to have run.
std::unique_ptr<Shared>& shared() {
  static std::unique_ptr<Shared> s;
  return s;
}

std::string suite_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_suite();
  return info ? info->name() : "journey";
}

// One record of the run's file of web process ends: tab-separated fields on a line.
void record_end(std::initializer_list<std::string_view> fields) {
  std::string line;
  for (std::string_view f : fields) {
    // The first field must not be empty, since an empty line is how the first one is told from the
    // rest. {"suite", "Chat"} becomes "suite", a tab, "Chat".
    if (!line.empty()) line += '\t';
    // A tab or newline inside a field would add a column or a record, so it becomes a space.
    for (char c : f) line += c == '\t' || c == '\n' ? ' ' : c;
  }
  line += '\n';
  // One write of a line opened for appending: journeys of several binaries
  // can add to the file at once without mixing their lines.
  if (std::FILE* f = std::fopen(KESTRUNE_WEB_ENDS_FILE, "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// "step \"wheel up\" of History.Wheels" or where the look was made.
std::string where_now() {
  // GoogleTest has no current test while a suite is torn down, which is how the last audit gets
  // its own wording.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string journey = test ? std::string(test->test_suite_name()) + "." + test->name() : "";
  if (!shared()->step.empty()) return "step \"" + shared()->step + "\" of " + journey;
  if (test) return "journey " + journey + ", before its first step";
  return "after the last journey of " + suite_name();
}

}  // namespace

void JourneyTest::SetUpTestSuite() {
  shared() = std::make_unique<Shared>();
  record_end({"suite", suite_name()});
}

std::optional<test_server::TestServer> OneServerJourney::server_;

void OneServerJourney::SetUpTestSuite() {
  JourneyTest::SetUpTestSuite();
  // The server must exist before signed_in_before(), which asks it for the saved sign-in.
  server_.emplace(test_server::Options{.plain = true});
  signed_in_before("first", {&*server_});
}

void OneServerJourney::TearDownTestSuite() {
  // The programs end here, while their server still runs.
  JourneyTest::TearDownTestSuite();
  server_.reset();
}

void JourneyTest::TearDownTestSuite() {
  if (shared()) {
    // The logs are read through the Program objects, so this last look comes before they are
    // cleared.
    audit_programs();
    std::printf("web process ends in %s: %d unexpected, %d expected\n", suite_name().c_str(),
                shared()->unexpected_ends, shared()->expected_ends);
    shared()->programs.clear();
  }
  shared().reset();
}

void JourneyTest::TearDown() {
  // The audit runs first: it uses up the awaited ends that have been logged, so the count checked
  // below holds just those that were not.
  audit_programs();
  for (auto& [name, program] : shared()->programs) {
    EXPECT_EQ(program->awaited_web_process_ends(), 0) << "the journey ended a web process of the program \""
                                                      << name << "\" but the program never logged that end";
    // An allowance left over would excuse an unexpected end in the next journey.
    program->forget_awaited_web_process_ends();
  }
  shoot_step();
  // Asked after the audit and the loop above, so that their failures also get a picture.
  if (HasFailure())
    shot(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-failed");
  shared()->step.clear();
  trace_.reset();
}

bool JourneyTest::web_processes_lived() { return audit_programs(); }

bool JourneyTest::audit_programs() {
  // Turns false for unexpected web process ends alone; a reach outside fails the journey but
  // leaves the result as it is.
  bool lived = true;
  for (auto& [name, program] : shared()->programs) {
    for (const std::string& reach : program->new_reaches_outside())
      ADD_FAILURE() << "the program \"" << name << "\" logged during " << where_now() << " " << reach;
    for (const WebProcessEnd& end : program->new_web_process_ends()) {
      const std::string where = where_now();
      record_end(
          {"end", end.expected ? "expected" : "unexpected", suite_name(), where, name, end.when, end.line});
      if (end.expected) {
        ++shared()->expected_ends;
        continue;
      }
      ++shared()->unexpected_ends;
      lived = false;
      ADD_FAILURE() << "the web process of the program \"" << name << "\" ended unexpectedly during " << where
                    << ", logged at " << end.when
                    << ". The program loaded its page again, so the screen may look as before, but the "
                       "page's state is gone.\nIts line: "
                    << end.line << "\nWhat it wrote before:\n"
                    << end.before;
    }
  }
  return lived;
}

Desktop& JourneyTest::desktop() { return shared()->desktop; }
const fs::path& JourneyTest::dir() { return shared()->dir.path(); }

Program& JourneyTest::app(const std::string& name) {
  // A name not seen before gets an empty slot, which is what marks a program as not started.
  auto& slot = shared()->programs[name];
  if (!slot) slot = std::make_unique<Program>(desktop(), dir() / name / "config");
  return *slot;
}

void JourneyTest::forget_app(const std::string& name) {
  // The log goes away with the program, so it is read before the erase.
  audit_programs();
  shared()->programs.erase(name);
}

void JourneyTest::null_sound_card(const std::string& name) {
  // The same folder that Program sets as HOME, beside the configuration folder.
  fs::create_directories(dir() / name / "home");
  std::ofstream(dir() / name / "home" / ".asoundrc") << "pcm.!default { type null }\n";
}

void JourneyTest::signed_in_before(const std::string& name,
                                   const std::vector<const test_server::TestServer*>& servers,
                                   std::string_view user) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto* server : servers) list.push_back(server->saved_sign_in(user));
  // This must stay the path that app() hands to Program as its configuration folder.
  const fs::path config = dir() / name / "config";
  fs::create_directories(config);
  std::ofstream(config / "servers.json") << list.dump(2);
}

void JourneyTest::step(const std::string& name) {
  // Runs while the old name still stands, so that what was logged is put down to the step that is
  // ending.
  audit_programs();
  shoot_step();
  shared()->step = name;
  // Traces form a stack and a trace's destructor pops the top one. Assigning straight away would
  // push the new trace first and then pop it with the old one's end.
  trace_.reset();
  trace_ = std::make_unique<::testing::ScopedTrace>(__FILE__, __LINE__, "step: " + name);
}

// A step's picture is what its actions left on screen.
void JourneyTest::shoot_step() {
  if (shared()->step.empty()) return;
  std::string file =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + shared()->step;
  // Keeps the name to one path component: step "wheel up" of the test Wheels gives
  // "Wheels-wheel_up".
  for (char& c : file)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  shot(file);
}

void JourneyTest::shot(const std::string& name) {
  if (!shared() || !shared()->desktop.ok()) return;
  // What the page has done reaches the screen a frame or more later: a
  // picture taken at once can hold half of it, and two runs would differ.
  // A screen that never rests (a video, a pulse) is taken as it is.
  auto& desktop = shared()->desktop;
  (void)desktop.settled(Rect{0, 0, Desktop::kWidth, Desktop::kHeight}, std::chrono::milliseconds(150),
                        std::chrono::milliseconds(1500));
  desktop.save_png(fs::path(KESTRUNE_SHOT_DIR) / (suite_name() + "-" + name + ".png"));
}

// A failed ASSERT_ returns from this function alone; the calling journey goes on unless it checks
// for the failure itself.
void join_voice(Program& p, const std::string& channel) {
  ASSERT_TRUE(p.wait_ready()) << p.output();
  ASSERT_TRUE(p.click_text(".channel-btn", channel)) << "no " << channel << " in the channel list";
  // The card must name the channel exactly, while click_text() takes the first button containing
  // the name: with "general" it could click "general-2", and this wait would then fail.
  ASSERT_TRUE(
      p.wait_until("return document.querySelector('.voice-status-card .voice-status-channel')"
                   "?.textContent === " +
                       nlohmann::json(channel).dump() + ";",
                   std::chrono::seconds(30)))
      << "no voice card for " << channel << ": " << p.text(".sidebar") << "\n"
      << p.output();
  ASSERT_TRUE(p.painted(".voice-status-card", std::chrono::seconds(30)))
      << "the voice card never reached the screen";
}

}  // namespace kestrune::testing::journey
