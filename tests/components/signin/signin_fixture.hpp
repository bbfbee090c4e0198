#pragma once
// The sign-in screens mounted on their own in the headless page, beside the
// fake identity server with password accounts and settings, a device-link
// relay, and a save dialog the test answers.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account_login/login_fixture.hpp"
#include "components/signin/frame.hpp"
#include "components/signin/password_form.hpp"
#include "support/link_relay.hpp"
#include "support/password_accounts.hpp"
#include "support/screen_fixture.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::testing {

// Every call of a signed-in callback.
struct SignedInCalls {
  struct Call {
    std::string address;
    models::AuthResponse auth;
    bool identity = false;
  };
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  components::signin::SignedIn callback() const {
    return components::signin::SignedIn(
        [calls = calls](std::string address, models::AuthResponse auth, bool id) {
          calls->push_back({std::move(address), std::move(auth), id});
        });
  }
  [[nodiscard]] std::size_t size() const { return calls->size(); }
  [[nodiscard]] const Call& last() const { return calls->back(); }
};

// How the save dialog answers: a path, or none for a cancelled dialog.
struct ScriptedSaveDialog {
  std::shared_ptr<std::optional<std::filesystem::path>> answer =
      std::make_shared<std::optional<std::filesystem::path>>();
  std::shared_ptr<int> asked = std::make_shared<int>(0);
};

struct WithSaveDialogProps {
  ScriptedSaveDialog dialog;
  ui::Element child;
  bool operator==(const WithSaveDialogProps&) const { return false; }
};

inline ui::Element WithSaveDialog(const WithSaveDialogProps& props) {
  auto answer = props.dialog.answer;
  auto asked = props.dialog.asked;
  ui::provide_context(components::signin::SaveDialogContext{std::make_shared<const account::SaveDialog>(
      [answer, asked](std::string) -> rt::Task<std::optional<std::filesystem::path>> {
        ++*asked;
        co_return *answer;
      })});
  return props.child;
}

class SigninTest : public IdentityTest {
 protected:
  using Query = ui::Query;

  void mount(ui::Element root) {
    dom_.mount(ui::component(WithSaveDialog, WithSaveDialogProps{save_, std::move(root)}));
  }

  [[nodiscard]] ui::NodeId get(const Query& q) const { return dom_.get(q); }
  [[nodiscard]] bool has(const Query& q) const { return dom_.find(q).has_value(); }
  [[nodiscard]] ui::NodeId button(const std::string& text) const {
    return dom_.get(ui::by_tag("button") && ui::by_text(text));
  }
  [[nodiscard]] ui::NodeId field(const std::string& hint) const {
    return dom_.get(ui::by_attr("placeholder", hint));
  }
  [[nodiscard]] bool disabled(ui::NodeId node) const { return dom_.attr(node, "disabled").has_value(); }
  [[nodiscard]] std::string error_text() const {
    auto line = dom_.find(ui::by_class("error-text"));
    return line ? dom_.text(*line) : std::string();
  }
  [[nodiscard]] std::string body_text() const { return dom_.text(dom_.root()); }
  void click(const std::string& text) { dom_.click(button(text)); }
  void type(const std::string& hint, const std::string& text) { dom_.input(field(hint), text); }
  void enter(const std::string& hint) { dom_.key_down(field(hint), "Enter"); }
  // Runs the UI loop until no busy label ("...", "…") shows: the screen's
  // submission has ended and its answer has been applied.
  void finish() {
    ASSERT_TRUE(until([this] {
      return !dom_.find(ui::by_text("...")) && !dom_.find(ui::by_text("…")) &&
             !dom_.find(ui::by_text("Restoring…")) && !dom_.find(ui::by_text("Linking…"));
    }));
  }
  bool until(const std::function<bool()>& done) { return settle_until(dom_, done, std::chrono::seconds(60)); }
  [[nodiscard]] size_t posts(const std::string& path) const { return id_.count("POST", path); }

  PasswordAccounts accounts_{id_.server()};
  ScriptedSaveDialog save_;
  SignedInCalls signed_in_;
};

}  // namespace kestrune::testing
