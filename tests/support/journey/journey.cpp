#include "support/journey/journey.hpp"

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

namespace kestrune::testing::journey {

namespace fs = std::filesystem;

namespace {

struct Shared {
  TempDir dir;
  Desktop desktop;
  std::map<std::string, std::unique_ptr<Program>> programs;
};

std::unique_ptr<Shared>& shared() {
  static std::unique_ptr<Shared> s;
  return s;
}

std::string suite_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_suite();
  return info ? info->name() : "journey";
}

}  // namespace

void JourneyTest::SetUpTestSuite() { shared() = std::make_unique<Shared>(); }

void JourneyTest::TearDownTestSuite() {
  if (shared()) shared()->programs.clear();
  shared().reset();
}

void JourneyTest::TearDown() {
  shoot_step();
  if (HasFailure())
    shot(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-failed");
  step_.clear();
  trace_.reset();
}

Desktop& JourneyTest::desktop() { return shared()->desktop; }
const fs::path& JourneyTest::dir() { return shared()->dir.path(); }

Program& JourneyTest::app(const std::string& name) {
  auto& slot = shared()->programs[name];
  if (!slot) slot = std::make_unique<Program>(desktop(), dir() / name / "config");
  return *slot;
}

void JourneyTest::forget_app(const std::string& name) { shared()->programs.erase(name); }

void JourneyTest::null_sound_card(const std::string& name) {
  fs::create_directories(dir() / name / "home");
  std::ofstream(dir() / name / "home" / ".asoundrc") << "pcm.!default { type null }\n";
}

void JourneyTest::signed_in_before(const std::string& name,
                                   const std::vector<const test_server::TestServer*>& servers,
                                   std::string_view user) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto* server : servers) {
    const std::string id = server->user_id(user);
    list.push_back({{"address", server->address()},
                    {"auth",
                     {{"token", server->token_for(id)},
                      {"user_id", id},
                      {"username", user},
                      {"role", user == "tester" ? "admin" : "member"}}}});
  }
  const fs::path config = dir() / name / "config";
  fs::create_directories(config);
  std::ofstream(config / "servers.json") << list.dump(2);
}

void JourneyTest::step(const std::string& name) {
  shoot_step();
  step_ = name;
  trace_.reset();
  trace_ = std::make_unique<::testing::ScopedTrace>(__FILE__, __LINE__, "step: " + name);
}

// A step's picture is what its actions left on screen.
void JourneyTest::shoot_step() {
  if (step_.empty()) return;
  std::string file =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + step_;
  for (char& c : file)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  shot(file);
}

void JourneyTest::shot(const std::string& name) {
  if (!shared() || !shared()->desktop.ok()) return;
  shared()->desktop.save_png(fs::path(KESTRUNE_SHOT_DIR) / (suite_name() + "-" + name + ".png"));
}

void join_voice(Program& p, const std::string& channel) {
  ASSERT_TRUE(p.wait_ready()) << p.output();
  ASSERT_TRUE(p.click_text(".channel-btn", channel)) << "no " << channel << " in the channel list";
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
