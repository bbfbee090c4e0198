// The hex colour field: which texts are colours and in which form, what it
// reports while the user types, on Enter and on blur, and what it shows
// before, during and after an edit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/settings/theme_hex_input.hpp"
#include "support/screen_fixture.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::testing {
namespace {

using components::settings::HexColorInput;
using components::settings::HexColorInputProps;
using components::settings::normalize_hex;

TEST(HexInputNormalize, AcceptsThreeOrSixDigitsInAnyCaseAfterHashes) {
  struct Case {
    const char* text;
    std::optional<std::string> colour;
  } cases[] = {
      {"#ABC", "#aabbcc"},
      {"abc", "#aabbcc"},
      {" abc ", "#aabbcc"},
      {"##abc", "#aabbcc"},
      {"#A1B2C3", "#a1b2c3"},
      {"a1b2c3", "#a1b2c3"},
      {"\u00a0#0f0F0f\t", "#0f0f0f"},
      {"#abcd", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
      {"# abc", std::nullopt},
      {"#12345g", std::nullopt},
      {"a1b2c3d", std::nullopt},
      {"ab", std::nullopt},
      {"#a b", std::nullopt},
      {"red", std::nullopt},
      {"abc#", std::nullopt},
      {"#ａｂｃ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_hex(c.text), c.colour) << c.text;
}

// The field under an owner that stores what it commits, as the editor does.
struct OwnerProps {
  std::shared_ptr<std::vector<std::string>> commits;
  bool operator==(const OwnerProps&) const = default;
};
ui::Element Owner(const OwnerProps& p) {
  auto stored = ui::use_signal(std::string("#112233"));
  auto commit = ui::use_callback([stored, commits = p.commits](std::string colour) {
    commits->push_back(colour);
    stored.set(std::move(colour));
  });
  return ui::html::div(ui::component(HexColorInput, HexColorInputProps{stored.get(), commit}));
}

class HexInputTest : public ScreenTest {
 protected:
  HexInputTest() { mount(ui::component(Owner, OwnerProps{commits_})); }
  [[nodiscard]] ui::NodeId field() const { return dom_.get(ui::by_class("custom-color-hex")); }
  [[nodiscard]] std::string shown() const { return dom_.value(field()); }
  void blur() { dom_.fire(field(), ui::EventKind::blur); }
  void enter() { dom_.key_down(field(), "Enter"); }
  std::shared_ptr<std::vector<std::string>> commits_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(HexInputTest, RendersTheStoredColourInASevenCharacterTextField) {
  EXPECT_EQ(shown(), "#112233");
  EXPECT_EQ(dom_.attr(field(), "type"), "text");
  EXPECT_EQ(dom_.attr(field(), "maxlength"), "7");
  EXPECT_EQ(dom_.attr(field(), "spellcheck"), "false");
  blur();  // no typing: nothing to report
  EXPECT_TRUE(commits_->empty());
  EXPECT_EQ(shown(), "#112233");
}

TEST_F(HexInputTest, SixDigitsReportWhileTypingAndTheFieldKeepsTheTypedTextUntilTheEditEnds) {
  dom_.input(field(), "A1B2C");
  EXPECT_TRUE(commits_->empty());
  dom_.input(field(), "A1B2C3");
  EXPECT_EQ(*commits_, std::vector<std::string>{"#a1b2c3"});
  EXPECT_EQ(shown(), "A1B2C3") << "typed text stays while editing";
  // A seventh digit is no colour: nothing more, not even at the commit.
  dom_.input(field(), "A1B2C3D");
  blur();
  EXPECT_EQ(*commits_, std::vector<std::string>{"#a1b2c3"});
  EXPECT_EQ(shown(), "#a1b2c3") << "the colour the owner stored from the earlier report";
}

TEST_F(HexInputTest, EnterAndBlurCommitShortFormsAndDropTextThatIsNoColour) {
  dom_.input(field(), "#abc");
  EXPECT_TRUE(commits_->empty()) << "a short form is reported only on commit";
  enter();
  EXPECT_EQ(*commits_, std::vector<std::string>{"#aabbcc"});
  EXPECT_EQ(shown(), "#aabbcc");
  blur();  // straight after Enter: the edit has ended already
  EXPECT_EQ(commits_->size(), 1u);

  for (const char* bad : {"#abcd", "#", "", "# abc", "#12345g"}) {
    SCOPED_TRACE(bad);
    dom_.input(field(), bad);
    EXPECT_EQ(shown(), bad);
    blur();
    EXPECT_EQ(commits_->size(), 1u);
    EXPECT_EQ(shown(), "#aabbcc") << "back to the stored colour";
  }

  dom_.input(field(), " ##FfF ");
  dom_.key_down(field(), "a");  // other keys do not commit
  EXPECT_EQ(commits_->size(), 1u);
  blur();
  EXPECT_EQ(commits_->back(), "#ffffff");
}

}  // namespace
}  // namespace kestrune::testing
