#pragma once
// The Themes tab (or one of its widgets) on a headless page with theme-file
// dialogs the test scripts: each dialog answers at once with the path the
// test set, or, while held, waits until the test lets it answer.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/settings/theme_file.hpp"
#include "models/theme.hpp"
#include "rt/channel.hpp"
#include "state/app_state.hpp"
#include "support/screen_fixture.hpp"

namespace kestrune::testing {

class ScriptedThemeDialogs {
 public:
  using Answer = std::optional<std::filesystem::path>;

  std::optional<std::filesystem::path> save_answer;  // none: the user cancels
  std::optional<std::filesystem::path> open_answer;
  std::vector<std::string> saves_asked;  // the proposed names, in order
  int opens_asked = 0;

  // Dialogs opened from now on wait for release().
  void hold() {
    auto [tx, rx] = rt::unbounded<Answer>();
    held_tx_ = std::make_shared<rt::Sender<Answer>>(std::move(tx));
    held_rx_ = std::make_shared<rt::Receiver<Answer>>(std::move(rx));
  }
  // The waiting dialog answers `answer`; later ones answer at once.
  void release(Answer answer) {
    if (held_tx_) held_tx_->send(std::move(answer));
    held_tx_.reset();
  }

  [[nodiscard]] components::settings::ThemeFileDialogs dialogs() {
    components::settings::ThemeFileDialogs d;
    d.save = std::make_shared<const components::settings::ThemeFileDialogs::Save>(
        [this](std::string suggested) { return save(std::move(suggested)); });
    d.open = std::make_shared<const components::settings::ThemeFileDialogs::Open>([this] { return open(); });
    return d;
  }

 private:
  rt::Task<Answer> answer(Answer now) {
    if (auto rx = held_rx_) {
      held_rx_.reset();
      auto got = co_await rx->recv();
      co_return got ? *got : std::nullopt;
    }
    co_return now;
  }
  rt::Task<Answer> save(std::string suggested) {
    saves_asked.push_back(std::move(suggested));
    return answer(save_answer);
  }
  rt::Task<Answer> open() {
    ++opens_asked;
    return answer(open_answer);
  }

  std::shared_ptr<rt::Sender<Answer>> held_tx_;
  std::shared_ptr<rt::Receiver<Answer>> held_rx_;
};

class ThemeScreenTest : public ScreenTest {
 protected:
  void mount_with_dialogs(ui::Element root) {
    dom_.renderer().provide_root_context(dialogs_.dialogs());
    mount(std::move(root));
  }
  [[nodiscard]] std::string theme() const { return s->prefs.theme.peek(); }
  [[nodiscard]] const std::vector<models::SavedTheme>& saved() const { return s->prefs.saved_themes.peek(); }
  void add_saved(std::uint64_t id, std::string name, bool fancy, models::CustomTheme palette = {}) {
    models::SavedTheme t;
    t.id = id;
    t.name = std::move(name);
    t.fancy = fancy;
    t.palette = std::move(palette);
    s->prefs.saved_themes.write()->push_back(std::move(t));
  }

  ScriptedThemeDialogs dialogs_;
};

}  // namespace kestrune::testing
