#pragma once
// Opening a web address or a file with the desktop's default application,
// through "xdg-open". It is not waited for; when it cannot start, or ends
// without having opened anything, the failure is logged and said in a
// sentence to `failed`, on the GLib main context (the UI thread).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::desktop::default_app {

using Failed = std::function<void(std::string sentence)>;

// `what` names the target in the sentence ("the link", "the folder").
void open(const std::string& target, std::string what, Failed failed);

// The sentence for a failed open: `exit_code` is xdg-open's exit status, or
// none when it could not be started.
[[nodiscard]] std::string failure_sentence(std::string_view what, std::optional<int> exit_code);

}  // namespace kestrune::desktop::default_app
