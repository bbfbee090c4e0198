// The theme files' dialogs against a FileChooser portal of the test's own on a
// private session bus: what the portal is asked (no title, no folder, the one
// "JSON" filter, the proposed name) and what comes back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "components/settings/theme_file.hpp"
#include "rt/runtime.hpp"
#include "support/file_chooser_portal.hpp"
#include "support/session_bus.hpp"

namespace kestrune::components::settings {
namespace {

using namespace std::chrono_literals;
using Filters = testing::FileChooserPortal::Filters;
using Answer = std::optional<std::filesystem::path>;

std::optional<Answer> run(rt::Task<Answer> task) {
  auto handle = rt::spawn(rt::Runtime::current().ui(), std::move(task));
  if (!rt::run_ui_until([&] { return handle.ended(); }, 5s)) return std::nullopt;
  return handle.take();
}

const Filters kJson{{"JSON", {{0, "*.json"}}}};

TEST(ThemeFilePortal, SaveAndOpenAskWithTheJsonFilterAndGiveThePick) {
  rt::Runtime runtime;
  testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  const ThemeFileDialogs dialogs = portal_theme_dialogs();
  {
    testing::FileChooserPortal portal(0, "file:///home/u/Dusk%20two.json");
    ASSERT_TRUE(portal.ok());
    EXPECT_EQ(run((*dialogs.save)("Dusk two.json")), Answer("/home/u/Dusk two.json"));
    ASSERT_EQ(portal.asked().size(), 1u);
    const auto asked = portal.asked()[0];
    EXPECT_EQ(asked.method, "SaveFile");
    EXPECT_EQ(asked.title, "");
    EXPECT_EQ(asked.current_name, "Dusk two.json");
    EXPECT_FALSE(asked.current_folder);
    EXPECT_EQ(asked.filters, kJson);
  }
  {
    testing::FileChooserPortal portal(0, "file:///home/u/night.json");
    EXPECT_EQ(run((*dialogs.open)()), Answer("/home/u/night.json"));
    const auto asked = portal.asked().at(0);
    EXPECT_EQ(asked.method, "OpenFile");
    EXPECT_EQ(asked.title, "");
    EXPECT_FALSE(asked.current_folder);
    EXPECT_EQ(asked.filters, kJson);
    EXPECT_EQ(asked.multiple, false);
  }
  for (std::uint32_t code : {1u, 2u}) {  // cancelled; the portal's own failure
    testing::FileChooserPortal portal(code, "");
    EXPECT_EQ(run((*dialogs.open)()), std::optional<Answer>(Answer()));
    EXPECT_EQ(run((*dialogs.save)("kestrune-theme.json")), std::optional<Answer>(Answer()));
  }
}

}  // namespace
}  // namespace kestrune::components::settings
