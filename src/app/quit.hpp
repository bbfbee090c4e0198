#pragma once
// The quit path of the program: the tray menu's quit, and the window's close
// while no tray icon shows. On the UI thread only.

namespace kestrune::app {

// Writes the pending preferences now, deletes the voice-resume record and
// ends the main loop; the process then exits with status 0. Connections,
// sessions and threads end with the process: nothing is sent to the servers.
void quit();

}  // namespace kestrune::app
