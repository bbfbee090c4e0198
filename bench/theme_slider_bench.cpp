// One step of the custom theme editor's "Brightness" slider with a channel of
// 10,000 messages open beside the Themes tab, under a root that wears the
// selected theme as the program's root does (the Fancy custom palette, so
// every step restyles the whole window):
//   - C++: from the slider's input event to the end of the render and diff
//     it causes, on the headless page (median of 51), with the DOM edits sent;
//   - web view: from the input event dispatched in the page to the
//     program's edit of the root's style applied, to the page's style
//     recomputed with the new background, and to the next animation frame
//     (painted), in the real window (median of 31); beside it the yardstick
//     of a bare field whose input event changes one text.
// The web view part runs four times, each in a process of its own: the glass
// palette (Fancy, a blurred backdrop) and the plain one (Basic), each drawn on
// the CPU and on the GPU (KESTRUNE_WEB_RENDERING=cpu|gpu), so that the table
// says what the glass costs in either mode.
// Goals: C++ <= 1 ms; the page restyled within one frame (16 ms).
// Run under a display, from the optimised tree: `make bench`, then
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench/theme_slider_bench
// (`--web-only` runs the web view part once, in the theme and mode the
// environment gives: KESTRUNE_BENCH_THEME, KESTRUNE_WEB_RENDERING.)
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/root_page.hpp"
#include "app/window_config.hpp"
#include "components/chat/chat_pane.hpp"
#include "components/settings/appearance_tab.hpp"
#include "median.hpp"
#include "rt/runtime.hpp"
#include "state/app_state.hpp"
#include "support/child_process.hpp"
#include "support/own_engines.hpp"
#include "support/page_script.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"
#include "webview/window.hpp"

namespace ui = kestrune::ui;
namespace webview = kestrune::webview;
namespace rt = kestrune::rt;
namespace state = kestrune::state;
namespace models = kestrune::models;
using kestrune::testing::ScopedEnv;
using kestrune::testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using kestrune::bench::median;

models::Message message(std::size_t i) {
  models::Message m;
  m.id = "m" + std::to_string(i);
  m.channel_id = "c1";
  m.author_id = "u" + std::to_string(i % 7);
  m.author_name = "member " + std::to_string(i % 7);
  m.content = "message number " + std::to_string(i) + " with a few words in it";
  m.created_at = "2024-03-05 10:00:00";
  return m;
}

// The open channel and the Fancy custom palette selected, so the editor shows.
void fill(const state::AppState& s) {
  models::ServerEntry entry;
  entry.address = "srv";
  entry.auth = models::AuthResponse{"tok", "me", "me", "member"};
  s->server.servers.set({entry});
  s->server.active_server.set("srv");
  s->chat.active_channel.set("c1");
  s->chat.pending_read_channel.set("c1");
  s->members.my_permissions.set({"send_messages"});
  std::vector<models::Message> list;
  list.reserve(10'001);
  for (std::size_t i = 0; i < 10'000; ++i) list.push_back(message(i));
  s->chat.messages.set(std::move(list));
  const char* theme = std::getenv("KESTRUNE_BENCH_THEME");  // "custom": the Basic palette, no glass
  s->prefs.theme.set(theme ? theme : "custom-fancy");
}

// The yardstick: a bare field whose input event changes one text, the
// shortest round trip from the page to the program and back.
ui::Element Echo() {
  using namespace ui::html;
  auto echoed = ui::use_signal(std::string());
  return div(input({cls("bench-echo"), on_input([echoed](ui::Event& e) { echoed.set(e.value()); })}),
             span({cls("bench-echoed")}, echoed.get()));
}

// The root's theme attributes around the chat pane and the tab, as App puts
// them on its root element.
ui::Element Root(const state::AppState& s) {
  using namespace ui::html;
  const std::string theme = s->prefs.theme.get();
  const auto attrs = kestrune::app::page::theme_attrs(
      theme, s->prefs.custom_theme.get(), s->prefs.custom_fancy_theme.get(), s->prefs.saved_themes.get());
  return div(
      {cls("app"), attr("data-theme", theme), attrs.glass ? attr("data-glass", "true") : ui::html::Prop{},
       attrs.style ? style(*attrs.style) : ui::html::Prop{}},
      ui::component(Echo),
      div({cls("app-body")}, div({cls("main-area")}, ui::component(kestrune::components::chat::ChatPane, s)),
          div({cls("settings-body us-body"), style("width: 560px; overflow-y: auto;")},
              div({cls("us-content")}, ui::component(kestrune::components::settings::AppearanceTab, s)))));
}

// The Brightness slider of the editor.
ui::NodeId brightness(const ui::HeadlessDom& dom) {
  for (ui::NodeId l : dom.find_all(ui::by_class("settings-label")))
    if (dom.text(l) == "Brightness") return dom.get(ui::by_tag("input"), dom.parent(l));
  throw std::runtime_error("no Brightness slider");
}

struct Headless {
  double ms = 0;
  std::size_t edits = 0;
};

std::vector<Headless> headless_steps(int steps) {
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  rt::Runtime runtime;
  ui::HeadlessDom dom;
  std::optional<state::AppState> made;
  {
    ui::Scope::Enter root(dom.runtime().root_scope());
    made.emplace(state::AppState::create(false));
  }
  const auto& s = *made;
  const auto attached_engines = kestrune::testing::own_engines(s);
  fill(s);
  dom.mount(ui::component(Root, s));
  dom.set_metrics(dom.get(ui::by_id("chat-messages")),
                  ui::ElementMetrics{.height = 700, .scroll_height = 900000});
  dom.settle();
  const ui::NodeId slider = brightness(dom);
  dom.input(slider, "50");  // the seed is stored from here on
  std::vector<Headless> out;
  for (int i = 0; i < steps; ++i) {
    dom.reset_edit_count();
    const auto start = Clock::now();
    dom.input(slider, std::to_string(20 + i % 60));  // input() settles: render and diff included
    Headless h;
    h.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    h.edits = dom.edit_count();
    out.push_back(h);
  }
  return out;
}

// In the page: set the slider and dispatch its input event; the root's new
// style attribute is seen the moment the program's edit applies it (a
// mutation observer), its style recomputed there at once, and the frame
// after that is the restyled page on screen.
constexpr const char* kStep = R"(
  const slider = [...document.querySelectorAll('.settings-row')]
      .find(r => r.querySelector('.settings-label')?.textContent === 'Brightness').querySelector('input');
  const app = document.querySelector('.app');
  const bg = () => getComputedStyle(app).getPropertyValue('--bg-primary');
  const before = bg();
  const frame = () => new Promise(r => requestAnimationFrame(r));
  // Two frames: the last step's restyled window has been painted.
  await frame();
  await frame();
  let applied = 0, styled = 0;
  const seen = new Promise(resolve => {
    const o = new MutationObserver(() => {
      applied = performance.now();
      const now = bg();
      styled = performance.now();
      if (now !== before) { o.disconnect(); resolve(true); }
    });
    o.observe(app, {attributes: true, attributeFilter: ['style']});
    setTimeout(() => { o.disconnect(); resolve(false); }, 2000);
  });
  const start = performance.now();
  slider.value = String(VALUE);
  slider.dispatchEvent(new Event('input', {bubbles: true}));
  const changed = await seen;
  await frame();
  const painted = performance.now();
  return {applied: applied - start, styled: styled - start, painted: painted - start, changed};
)";

// The same for the bare field: its input event to its text changed.
constexpr const char* kEcho = R"(
  const field = document.querySelector('.bench-echo'), out = document.querySelector('.bench-echoed');
  const frame = () => new Promise(r => requestAnimationFrame(r));
  await frame();
  await frame();
  let at = 0;
  const seen = new Promise(resolve => {
    const o = new MutationObserver(() => { at = performance.now(); o.disconnect(); resolve(true); });
    o.observe(out, {childList: true, characterData: true, subtree: true});
    setTimeout(() => { o.disconnect(); resolve(false); }, 2000);
  });
  const start = performance.now();
  field.value = String(VALUE);
  field.dispatchEvent(new Event('input', {bubbles: true}));
  const changed = await seen;
  return {applied: at - start, changed};
)";

struct WebFigures {
  double applied = 0, styled = 0, painted = 0, echo = 0;
  std::size_t unchanged = 0;
};

// The slider's steps and the yardstick in the real window, in this process.
std::optional<WebFigures> web_steps() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "theme_slider_bench: the web view part needs a display (run it under xvfb-run)\n");
    return std::nullopt;
  }
  TempDir dir;
  ScopedEnv config("KESTRUNE_CONFIG_DIR", dir.path().string());
  std::optional<rt::Runtime> runtime(std::in_place);
  std::optional<ui::Runtime> reactive(std::in_place);
  std::optional<webview::Window> window(std::in_place, kestrune::app::window_options());
  gtk_window_set_default_size(window->gtk_window(), 1280, 800);
  auto s = state::AppState::create(false);
  const auto attached_engines = kestrune::testing::own_engines(s);
  fill(s);
  bool ready = false;
  window->on_ready([&] { ready = true; });
  window->start(ui::component(Root, s));
  window->show();
  if (!rt::run_ui_until([&] { return ready; }, 30s) ||
      !kestrune::testing::page_wait_for("return document.querySelectorAll('.message').length > 0 &&"
                                        " !!document.querySelector('.custom-theme-actions');")) {
    std::fprintf(stderr, "theme_slider_bench: the page never showed the channel and the editor\n");
    return std::nullopt;
  }
  rt::run_ui_until([] { return false; }, 1s);
  std::vector<double> applied, styled, painted;
  WebFigures f;
  for (int i = 0; i < 32; ++i) {
    std::string script = kStep;
    script.replace(script.find("VALUE"), 5, std::to_string(i % 2 ? 30 + i : 80 - i));
    const ui::Json r = kestrune::testing::page_eval(script);
    if (!r.is_object()) continue;
    if (i == 0) continue;  // the first step stores the seed
    if (!r["changed"].get<bool>()) ++f.unchanged;
    applied.push_back(r["applied"].get<double>());
    styled.push_back(r["styled"].get<double>());
    painted.push_back(r["painted"].get<double>());
  }
  std::vector<double> echo;
  for (int i = 0; i < 31; ++i) {
    std::string script = kEcho;
    script.replace(script.find("VALUE"), 5, std::to_string(i));
    const ui::Json r = kestrune::testing::page_eval(script);
    if (r.is_object() && r["changed"].get<bool>()) echo.push_back(r["applied"].get<double>());
  }
  f.applied = median(applied);
  f.styled = median(styled);
  f.painted = median(painted);
  f.echo = median(echo);
  window.reset();
  reactive.reset();
  runtime.reset();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--web-only") == 0) {
    const auto f = web_steps();
    if (!f) return 1;
    std::printf("figures %.3f %.3f %.3f %.3f %zu\n", f->applied, f->styled, f->painted, f->echo,
                f->unchanged);
    return 0;
  }
  const auto steps = headless_steps(51);
  std::vector<double> ms, edits;
  for (const auto& s : steps) {
    ms.push_back(s.ms);
    edits.push_back(static_cast<double>(s.edits));
  }
  std::printf("%-60s %10s %8s\n", "one Brightness step, 10,000-message channel open", "median", "goal");
  std::printf("%-60s %10.3f %8s\n", "  C++ input event to render and diff done (headless), ms", median(ms),
              "<= 1");
  std::printf("%-60s %10.0f\n", "  DOM edits sent", median(edits));

  // Each run draws the way its KESTRUNE_WEB_RENDERING says, nothing else.
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  struct Run {
    const char* mode;
    const char* theme;
    std::optional<WebFigures> f;
  };
  std::vector<Run> runs = {
      {"cpu", "custom-fancy", {}}, {"cpu", "custom", {}}, {"gpu", "custom-fancy", {}}, {"gpu", "custom", {}}};
  for (auto& run : runs) {
    kestrune::testing::ChildProcess child({self, "--web-only"},
                                          {std::string("KESTRUNE_WEB_RENDERING=") + run.mode,
                                           std::string("KESTRUNE_BENCH_THEME=") + run.theme});
    const auto status = child.wait_exit(300s);
    const std::string out = child.output();
    WebFigures f;
    const auto at = out.find("figures ");
    if (status == 0 && at != std::string::npos &&
        std::sscanf(out.c_str() + at, "figures %lf %lf %lf %lf %zu", &f.applied, &f.styled, &f.painted,
                    &f.echo, &f.unchanged) == 5)
      run.f = f;
    else
      std::fprintf(stderr, "the %s run in %s failed:\n%s\n", run.theme, run.mode, out.c_str());
  }
  std::printf("\n%-44s %8s %8s %8s %8s %9s\n", "web view, ms (median of 31)", "applied", "restyled",
              "painted", "echo", "unchanged");
  for (const auto& run : runs) {
    const std::string label = std::string(run.mode) + ", " +
                              (std::strcmp(run.theme, "custom") == 0 ? "plain (Basic)" : "glass (Fancy)");
    if (!run.f) {
      std::printf("  %-42s %8s\n", label.c_str(), "failed");
      continue;
    }
    std::printf("  %-42s %8.1f %8.1f %8.1f %8.1f %9zu\n", label.c_str(), run.f->applied, run.f->styled,
                run.f->painted, run.f->echo, run.f->unchanged);
  }
  std::printf(
      "  goal: restyled <= 16; applied: the program's edit in the page; painted: the next frame;\n"
      "  echo: a bare field's input event to its text changed (the yardstick)\n");
  for (std::size_t i = 0; i + 1 < runs.size(); i += 2)
    if (runs[i].f && runs[i + 1].f)
      std::printf("  the glass over the plain palette, %s: %+.1f ms to the painted frame\n", runs[i].mode,
                  runs[i].f->painted - runs[i + 1].f->painted);
  return std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.f.has_value(); }) ? 0 : 1;
}
