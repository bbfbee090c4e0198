#pragma once
// What the journeys of one file share: one desktop, the seeded servers and
// the program, kept from one journey to the next as a person's session is,
// with screenshots written into the build tree (KESTRUNE_SHOT_DIR) as each
// step a journey names ends and whenever a journey fails.
//
//   class Chat : public journey::JourneyTest {};
//   TEST_F(Chat, SendsAMessage) {
//     step("type and send");
//     ...
//     EXPECT_TRUE(app().wait_until("..."));
//   }
//
// An end of a program's web process that the journey did not ask for (the
// program logs it and loads its page again, so the screen looks as before)
// fails the journey in which the program logged it, naming the end, its time
// and the step; a journey that ends one itself says so first with
// `app().expect_web_process_end()`. Each end is also written to
// KESTRUNE_WEB_ENDS_FILE, which the test run sums up at its end. An update
// request the program logs to a server off this machine fails the journey
// too (no test reaches off the machine: Program points them at a stand-in),
// and so does a control API that found its port taken (Program gives each a
// free one).
//
// A step that fails because of a fault filed but not mended yet ends the
// journey as skipped, naming the fault, as long as it fails:
//   SKIP_WHILE_FAULT(app().wait_until(...), "the edit box takes no typing yet");

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/journey/desktop.hpp"
#include "support/journey/program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {

class JourneyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  [[nodiscard]] static Desktop& desktop();
  [[nodiscard]] static const std::filesystem::path& dir();
  // The program of this file's journeys, started on first use with the
  // configuration folder `dir()/name/config`.
  [[nodiscard]] static Program& app(const std::string& name = "first");
  // Ends that program (a crash, a quit: gone from the shared state).
  static void forget_app(const std::string& name = "first");
  // Saves the program `name` as signed in to `servers` as `user` before it
  // starts, as a person who signed in on an earlier day (plain servers).
  static void signed_in_before(const std::string& name,
                               const std::vector<const test_server::TestServer*>& servers,
                               std::string_view user = "tester");

  // The desktop has no sound card: the program `name` gets ALSA's null
  // device, which it keeps to real time, for its speakers and microphone.
  static void null_sound_card(const std::string& name);

  // Names the step for the failure messages; its picture is taken when it ends.
  void step(const std::string& name);
  // A picture of the whole screen, KESTRUNE_SHOT_DIR/<suite>-<name>.png.
  static void shot(const std::string& name);
  // Looks for ends of the programs' web processes now rather than at the
  // step's end; true when none came that the journey did not expect (each
  // such end has then failed the journey already).
  static bool web_processes_lived();

 private:
  void shoot_step();
  // Fails for each unexpected end logged since the last look, and records
  // every end; fails for each reach outside the test that a program logged.
  static bool audit_programs();
  std::unique_ptr<::testing::ScopedTrace> trace_;
};

// The journeys of one program, "first", signed in to one plain seeded server
// that lives for the file's journeys.
class OneServerJourney : public JourneyTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static std::optional<test_server::TestServer> server_;
};

// Clicks the voice channel `channel` once the program is ready and waits until
// the voice card shows the call and has reached the screen.
void join_voice(Program& p, const std::string& channel);

}  // namespace kestrune::testing::journey

// Ends the journey as skipped while `ok` is false because of the filed fault `fault`.
#define SKIP_WHILE_FAULT(ok, fault)                                                                 \
  do {                                                                                              \
    if (!(ok)) {                                                                                    \
      ::kestrune::testing::journey::JourneyTest::shot(                                              \
          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-fault"); \
      GTEST_SKIP() << "known fault, " << fault;                                                     \
    }                                                                                               \
  } while (0)
