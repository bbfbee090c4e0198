#pragma once
// The General tab of the server settings: the server's icon, name and upload
// limit. An administrator edits them (the icon uploads at once; name and
// limit are sent together from the save bar); anyone else sees them read-only.
// Sizes: MB is 2^20 bytes and GB 2^30 bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/file_chooser.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

struct GeneralTabProps {
  state::AppState state;
  bool is_admin = false;
  bool operator==(const GeneralTabProps&) const = default;
};

[[nodiscard]] ui::Element GeneralTab(const GeneralTabProps& props);

// The file dialogs and the clipboard the window uses; tests provide their own
// through this context, the program uses the desktop portal and GTK's clipboard.
using CopyText = std::function<void(std::string_view)>;
struct ServerSettingsDesktop {
  std::shared_ptr<desktop::file_chooser::Dialogs> dialogs;
  std::shared_ptr<CopyText> copy_text;
  bool operator==(const ServerSettingsDesktop&) const = default;
};
[[nodiscard]] std::shared_ptr<desktop::file_chooser::Dialogs> settings_dialogs();
[[nodiscard]] std::shared_ptr<CopyText> settings_clipboard();

// What the limit field shows for a byte limit: whole GB when it is a whole
// multiple of 1 GB, else MB with at most two decimals.
struct LimitField {
  std::string text;
  bool in_gb = false;
  bool operator==(const LimitField&) const = default;
};
[[nodiscard]] LimitField limit_to_field(std::uint64_t limit);

// The limit field read in its unit: the byte count (1 MB to 1024 GB) or the
// sentence saying why it is refused.
[[nodiscard]] std::variant<std::uint64_t, std::string> parse_limit(std::string_view text, bool in_gb);

// "500 B", "1.5 KB", "25.0 MB", "1024.0 GB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

}  // namespace kestrune::components::settings
