/*
 * Does its saving and clearing before it asks the main loop to end.
 */
#include "app/quit.hpp"

#include "rt/runtime.hpp"
#include "settings/prefs.hpp"
#include "ui/window.hpp"
#include "voice/voice_resume.hpp"

namespace kestrune::app {

void quit() {
  rt::assert_ui_thread();
  settings::flush_prefs();
  voice::resume::clear();
  ui::quit_main_loop();
}

}  // namespace kestrune::app
