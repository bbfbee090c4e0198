// Saves that fail, as the window says them: every file of the configuration
// folder reports its failure in words, the toast says a run of failures once,
// a save that works again takes it back, and the next change writes what the
// failed save could not.
#include <algorithm>
#include <fstream>
#include <mutex>

#include "app/failed_saves.hpp"
#include "app/quit.hpp"
#include "app/servers_file.hpp"
#include "app/window_config.hpp"
#include "app_fixture.hpp"
#include "base/file_write.hpp"
#include "base/save_report.hpp"
#include "identity/local.hpp"
#include "settings/prefs_file.hpp"
#include "state/dm_file.hpp"
#include "state/transfer_history.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using base::saves::Change;

// A configuration folder below a regular file: nothing can be saved there,
// whoever runs the test (root included).
struct BlockedConfig {
  explicit BlockedConfig(const fs::path& dir) : blocker(dir / "blocked"), config(blocker / "config") {}
  void block() const { std::ofstream(blocker) << "not a folder"; }
  void unblock() const { fs::remove(blocker); }
  fs::path blocker;
  fs::path config;
};

TEST(ConfigFileSaves, EveryFileSaysItsFailureInWords) {
  TempDir dir;
  const BlockedConfig blocked(dir.path());
  ScopedEnv env("KESTRUNE_CONFIG_DIR", blocked.config.string());
  blocked.block();
  base::saves::forget_failures();
  std::mutex mutex;
  std::vector<Change> said;
  base::saves::deliver_to([&](Change c) {
    std::lock_guard lock(mutex);
    said.push_back(std::move(c));
  });

  struct Case {
    const char* file;
    const char* what;
    std::function<void()> save;
  };
  const Case cases[] = {
      {"prefs.json", "your settings", [] { (void)settings::write_prefs(models::Prefs{}); }},
      {"servers.json", "your server list",
       [&] { (void)app::servers_file::write(blocked.config, {models::ServerEntry{.address = "a"}}); }},
      {"dms.json", "your direct-message keys and conversations",
       [] { (void)state::save_dm_local(models::DmLocal{}); }},
      {"transfers.json", "your file transfers", [] { state::transfers::save_history({}); }},
      {"window.json", "the window's size", [&] { (void)app::write_window_state(blocked.config, {}); }},
      {"identity.json", "your identity", [] { identity::save(identity::Local{}); }},
  };
  for (const Case& c : cases) {
    c.save();
    c.save();  // the same failure again says nothing more
  }
  base::saves::deliver_to({});
  ASSERT_EQ(said.size(), std::size(cases));
  for (std::size_t i = 0; i < said.size(); ++i) {
    EXPECT_EQ(said[i].file, cases[i].file);
    EXPECT_EQ(said[i].sentence,
              fmt::format("Couldn't save {}: Not a directory. Kestrune will keep trying.", cases[i].what));
  }
  EXPECT_TRUE(fs::is_regular_file(blocked.blocker)) << "nothing was written over the file in the way";
  base::saves::forget_failures();
}

TEST(ConfigFileSaves, RetriesWaitLongerWhileTheyFail) {
  using std::chrono::seconds;
  const std::pair<int, rt::Duration> cases[] = {
      {0, seconds(1)},  {1, seconds(2)},  {2, seconds(4)},
      {4, seconds(16)}, {5, seconds(30)}, {60, seconds(30)},
  };
  for (const auto& [retries, delay] : cases) EXPECT_EQ(app::retry_delay(retries), delay) << retries;
}

TEST(ConfigFileSaves, ChangesKeepOneLinePerFile) {
  std::vector<state::FailedSave> failed;
  app::apply_save_change(failed, {"prefs.json", "settings: full"});
  app::apply_save_change(failed, {"servers.json", "servers: full"});
  app::apply_save_change(failed, {"prefs.json", "settings: read-only"});
  EXPECT_EQ(failed, (std::vector<state::FailedSave>{{"prefs.json", "settings: read-only"},
                                                    {"servers.json", "servers: full"}}));
  app::apply_save_change(failed, {"prefs.json", std::nullopt});
  app::apply_save_change(failed, {"window.json", std::nullopt});
  EXPECT_EQ(failed, (std::vector<state::FailedSave>{{"servers.json", "servers: full"}}));
}

// The root component on a configuration folder that cannot be written.
class FailedSavesInTheWindow : public AppTest {
 protected:
  FailedSavesInTheWindow() { base::saves::forget_failures(); }
  ~FailedSavesInTheWindow() override { base::saves::forget_failures(); }

  // On a port nothing listens on: the probes that follow end at once.
  void add_server(const std::string& address) {
    s()->server.servers.update([&](auto& list) { list.push_back(models::ServerEntry{.address = address}); });
    settle();
    (void)program_->servers_writer().flush();  // rather than wait for the writer thread
    settle();
  }
  // The toast's line about the server list (the settings, saved by their own
  // thread, may have a line of their own).
  std::optional<std::string> servers_line() {
    for (const auto line : dom_.find_all(ui::by_class("toast-failed-save")))
      if (dom_.text(line).find("server list") != std::string::npos) return dom_.text(line);
    return std::nullopt;
  }

  BlockedConfig blocked_{dir_.path()};
  ScopedEnv config_below_{"KESTRUNE_CONFIG_DIR", blocked_.config.string()};
};

TEST_F(FailedSavesInTheWindow, ARunOfFailuresIsSaidOnceAndTheNextChangeAfterTheFixSavesAll) {
  blocked_.block();
  mount();
  add_server("127.0.0.1:9");
  const std::string sentence = "Couldn't save your server list: Not a directory. Kestrune will keep trying.";
  EXPECT_EQ(servers_line(), sentence);
  add_server("127.0.0.1:10");
  EXPECT_EQ(servers_line(), sentence);
  EXPECT_EQ(dom_.find_all(ui::by_class("toast-failed-save")).size(), s()->desktop.failed_saves.peek().size())
      << "one line per file, not per change";

  dom_.click(dom_.get(ui::by_tag("button"), dom_.get(ui::by_class("toast-error"))));
  EXPECT_FALSE(servers_line()) << "closed";
  add_server("127.0.0.1:11");
  EXPECT_FALSE(servers_line()) << "the same run of failures is not said again";

  blocked_.unblock();
  add_server("127.0.0.1:12");
  const auto saved = app::servers_file::read(blocked_.config);
  EXPECT_EQ(saved.size(), 4u) << "the change after the fix writes every server kept meanwhile";

  // A folder where the temporary file goes: servers.json is there but cannot be replaced.
  const fs::path in_the_way = base::files::temporary_sibling(app::servers_file::path_in(blocked_.config));
  fs::create_directories(in_the_way / "x");
  add_server("127.0.0.1:13");
  EXPECT_EQ(servers_line(), "Couldn't save your server list: Is a directory. Kestrune will keep trying.")
      << "a failure after a success is said again";
  EXPECT_EQ(app::servers_file::read(blocked_.config).size(), 4u) << "the file saved before stays whole";
  fs::remove_all(in_the_way);
  add_server("127.0.0.1:14");
  EXPECT_FALSE(servers_line()) << "a save that works takes the line back";
  EXPECT_EQ(app::servers_file::read(blocked_.config).size(), 6u);
}

TEST_F(FailedSavesInTheWindow, AFailedSaveIsRetriedByItselfAndItsLineLeavesOnceItLands) {
  blocked_.block();
  mount();
  add_server("127.0.0.1:9");
  ASSERT_TRUE(servers_line()) << "the failure is not said";
  clock_->advance(std::chrono::seconds(1));
  settle();
  EXPECT_TRUE(servers_line()) << "still no room";
  EXPECT_TRUE(app::servers_file::read(blocked_.config).empty());

  // Room again, and no further change: the next retry (2 s after the last) saves the list.
  blocked_.unblock();
  clock_->advance(std::chrono::milliseconds(1900));
  settle();
  EXPECT_TRUE(servers_line()) << "retried before its time";
  clock_->advance(std::chrono::milliseconds(100));
  settle();
  EXPECT_FALSE(servers_line()) << "the line stays after the retry saved the list";
  const auto saved = app::servers_file::read(blocked_.config);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].address, "127.0.0.1:9");
}

// A DM opened while its record could not be saved (the member list's "Send
// DM" keeps the change in the state) is in "dms.json" once the program quits.
TEST_F(FailedSavesInTheWindow, ADmOpenedWhileSavesFailIsWrittenAtQuit) {
  blocked_.block();
  mount();
  const models::DmRoute route{"127.0.0.1:9", "ada-id"};
  s()->dm.local.update([&](models::DmLocal& local) { local.open.push_back(route); });
  EXPECT_FALSE(state::save_dm_local(s()->dm.local.peek()));
  settle();
  blocked_.unblock();

  program_->stop();
  const auto saved = base::files::read(blocked_.config / "dms.json");
  ASSERT_TRUE(saved) << "quit did not write dms.json";
  EXPECT_NE(saved->find("ada-id"), std::string::npos) << *saved;
  EXPECT_TRUE(base::saves::failing_files().empty());
}

}  // namespace
}  // namespace kestrune::testing
