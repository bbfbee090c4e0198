/*
 * Draws the start-up page with its own title bar and, on the first render, connects the window to
 * the tray, the launch link and the wakes of later launches. A join link arrives either from this
 * launch or through the wake queue, and both routes write the same `opened` signal. The render
 * reads that signal, so a new link redraws the page with its box. Both the window's own close
 * request and the title bar's button can end in quit(), but only the button goes through
 * close_window().
 */
#include "app/first_screen.hpp"

#include "app/launch_link.hpp"
#include "app/quit.hpp"
#include "app/single_instance.hpp"
#include "base/log.hpp"
#include "desktop/tray.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::app {

namespace {

const base::log::Logger first_screen_logger("app");

using namespace ui::html;

// The invite code is added only when there is one: address `host` with code `abc` gives `host
// (invite abc)`, without a code just `host`.
std::string describe(const models::invite_link::JoinLink& link) {
  return link.code ? link.address + " (invite " + *link.code + ")" : link.address;
}

// Runs until recv() yields nothing. Each wake shows the window, but only an Open one carries a
// link, and that link replaces the one shown before. The raw window pointer is used again after
// every wait, so the window must outlive this task.
rt::Task<void> serve_wakes(rt::Receiver<single_instance::Wake> wakes, ui::Window* window,
                           ui::Signal<std::optional<std::string>> opened) {
  while (auto wake = co_await wakes.recv()) {
    window->present();
    if (auto* open = std::get_if<single_instance::wake::Open>(&*wake)) {
      first_screen_logger.info("single instance: join link {} from a later launch", describe(open->link));
      opened.set(describe(open->link));
    } else {
      first_screen_logger.info("single instance: a later launch asked to show the window");
    }
  }
}

constexpr const char* kPage =
    "position: fixed; inset: 0; display: flex; flex-direction: column; background: #16181f; color: #e6e6ef;"
    "font: 15px 'Geist', system-ui, sans-serif; user-select: none;";
constexpr const char* kTitleBar =
    "height: 36px; flex: none; display: flex; align-items: center; padding-left: 14px; background: #101218;"
    "border-bottom: 1px solid #23252f; font-weight: 600; letter-spacing: 0.02em;";
constexpr const char* kTitleButton =
    "width: 46px; height: 36px; border: 0; background: transparent; color: #b8bac6; font-size: 15px;";

}  // namespace

// The tray flag is read at each call, so the same button may quit early in the run and hide later,
// once an icon shows.
void close_window(ui::Window& window) {
  if (desktop::tray::TRAY_SHOWING)
    window.hide();
  else
    quit();
}

ui::Element FirstScreen(const FirstScreenProps& props) {
  ui::Window* window = props.window;
  auto opened = ui::use_signal([] { return std::optional<std::string>{}; });
  // The set-up belongs in a hook because the component's body runs again at every render, and the
  // tray must not be set up each time. The inner callbacks copy the window pointer, since they are
  // kept after this render's locals are gone.
  ui::use_hook([&] {
    desktop::tray::setup({.present = [window] { window->present(); },
                          .close_quits = [window] {
                            window->on_close_request([] { quit(); });
                            // Closed while we still hoped for a tray: with none coming, the
                            // hidden window could only come back through a second launch.
                            if (!window->is_visible()) window->present();
                          }});
    // This launch's link is set before the wake task is spawned, so a link from a later launch
    // replaces it and not the other way round.
    if (auto link = take_launch_link()) opened.set(describe(*link));
    // take() empties the slot, so a second mount of this screen would find no receiver and start
    // no second loop.
    if (auto wakes = single_instance::WAKE_RX.take()) ui::spawn_root(serve_wakes(std::move(*wakes), window, opened));
    return true;
  });

  const auto link = opened.get();
  return div(
      {id("first-screen"), style(kPage)},
      el("style", {},
         "@font-face { font-family: 'Geist'; font-weight: 100 900;"
         " src: url('/kestrune-fonts/builtin/Geist-Variable.woff2') format('woff2'); }"),
      div({cls("title-bar"), style(kTitleBar), on_mousedown([window](ui::Event& e) {
             // Only the primary button drags the window. The two title buttons stop their own
             // mousedown from reaching this handler; otherwise pressing one would start a move.
             if (e.button() == 0) window->begin_move();
           })},
          span({style("flex: 1;")}, "Kestrune"),
          button({cls("title-minimise"), style(kTitleButton), title("Minimise"),
                  on_mousedown([](ui::Event& e) { e.stop_propagation(); }),
                  on_click([window](ui::Event&) { window->minimise(); })},
                 "\u2013"),
          button({cls("title-close"), style(kTitleButton), title("Close"),
                  on_mousedown([](ui::Event& e) { e.stop_propagation(); }),
                  on_click([window](ui::Event&) { close_window(*window); })},
                 "\u2715")),
      div({style("flex: 1; display: flex; flex-direction: column; align-items: center; justify-content: center;"
                 "gap: 18px;")},
          img({src("kestrune-ui://app/icons/kestrune.png"), alt(""), style("width: 112px; height: 112px;")}),
          h1({style("margin: 0; font-size: 30px; font-weight: 650;")}, "Kestrune"),
          p({cls("status"), style("margin: 0; color: #9a9cab;")}, "Self-hosted voice and text chat"),
          ui::when(link.has_value(), [&] {
            return p({cls("join-link"), style("margin: 0; padding: 8px 14px; border-radius: 8px; background: #23263a;")},
                     textf("Join link: {}", link.value_or("")));
          })));
}

}  // namespace kestrune::app
