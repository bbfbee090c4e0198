#pragma once
// Small widgets the settings tabs share: a group whose heading shows or hides
// its controls, and an info icon whose text shows as the native tooltip.

#include <memory>
#include <string>

#include "desktop/file_chooser.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

struct CollapsibleProps {
  std::string title;
  bool start_open = false;  // read on the first render only
  ui::Element children;     // rendered only while the group is open
  // The children are an opaque tree the parent builds anew on each render, so
  // the group renders again with its parent.
  bool operator==(const CollapsibleProps&) const { return false; }
};

// A "settings-group" headed by a disclosure button; a click flips it open or
// closed. A closed group keeps none of its children's elements in the page.
[[nodiscard]] ui::Element Collapsible(const CollapsibleProps& props);

struct InfoTipProps {
  std::string text;
  bool operator==(const InfoTipProps&) const = default;
};

// The "settings-info" icon with `text` as its tooltip (never in the page's text).
[[nodiscard]] ui::Element InfoTip(const InfoTipProps& props);

// How the settings tabs ask for a file: the desktop portal unless a test
// provides other dialogs (ui::provide_context / provide_root_context).
struct SettingsFileDialogs {
  std::shared_ptr<desktop::file_chooser::Dialogs> dialogs;
  bool operator==(const SettingsFileDialogs&) const = default;
};

// The dialogs in context, else the portal's. Call it while rendering.
[[nodiscard]] std::shared_ptr<desktop::file_chooser::Dialogs> use_settings_dialogs();

}  // namespace kestrune::components::settings
