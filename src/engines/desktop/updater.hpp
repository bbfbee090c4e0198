#pragma once
// The self-updater as the screens see it: where releases come from, the
// manual-check queue and the restart. The check loop is in update_check.hpp,
// the installation in update_install.hpp; what the loop reports is a plain
// record (models/update_state.hpp), which the application state holds. The
// loop is started from the state by engine_control/desktop_links.hpp.
//
// A manual check: updater::request_check(). Applying a Ready release:
//   if (auto error = updater::restart(*state->desktop.update_state.peek()->program_path)) show(*error);

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "desktop/slots.hpp"
#include "models/update_state.hpp"

namespace kestrune::desktop::updater {

// Where releases come from and the key that signs them. The built-in values
// are build settings (KESTRUNE_UPDATE_BASE_URL, KESTRUNE_UPDATE_PUBLIC_KEY);
// the environment variable of the first name sets the server at run time (a
// mirror, or a test's local stand-in), the key stays the built-in one.
inline constexpr const char* kBaseUrlVariable = "KESTRUNE_UPDATE_BASE_URL";
struct Settings {
  std::string base_url;    // HTTPS, ending in "/"
  std::string public_key;  // minisign public key, base64 (56 characters)
  std::string running_version;
  [[nodiscard]] static Settings built_in();
};

// The manual-check queue; make_loop (update_check.hpp) fills it once per process.
inline SenderSlot<std::monostate> CHECK_NOW;
// Asks the check loop for a check now; nothing happens before make_loop.
void request_check();

// Starts `program` in place of this process (KESTRUNE_RESTARTED=1, the
// AppImage's variables cleaned) and ends this one through `exit`, the
// program's own way to end once the new process runs, so that what its quit
// writes is not lost. Returns only when the new process was not started,
// with the text to show: it could not be, or no `exit` was given (no second
// process is started that this one could not make way for). `exit` must not
// return; one that does stops the process. UI thread.
[[nodiscard]] std::string restart(const std::filesystem::path& program, const std::function<void()>& exit);

}  // namespace kestrune::desktop::updater
