#pragma once
// The chat pane's own reactive values, made once when the pane mounts and
// shared by its rows, handlers and tasks (signals are cheap handles). What
// lives in the application state (the message list, the open channel, the
// notice) is read there; these are the pane's alone.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rt/clock.hpp"
#include "state/field.hpp"
#include "state/handle.hpp"
#include "ui/page.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::chat {

struct ComposerEmojis;

template <class T>
using Signal = ui::Signal<T>;

struct ReplyTarget {
  std::string message_id;
  std::string author_name;
  bool operator==(const ReplyTarget&) const = default;
};

struct MessageMenu {
  std::string message_id;
  double x = 0, y = 0;
  bool operator==(const MessageMenu&) const = default;
};

struct ImageRef {
  std::string url;
  std::string name;
  bool operator==(const ImageRef&) const = default;
};

struct ComposerMenu {
  double x = 0, y = 0;
  bool has_selection = false;
  bool operator==(const ComposerMenu&) const = default;
};

// The composer picker's corner, as distances from the window's right and bottom.
struct PickerAnchor {
  double right = 0, bottom = 0;
  bool operator==(const PickerAnchor&) const = default;
};

// A picker near an element: top-left, or bottom-right distances when `from_bottom_right`.
struct NearAnchor {
  double x = 0, y = 0;
  bool from_bottom_right = false;
  bool operator==(const NearAnchor&) const = default;
};

struct ReactionPicker {
  std::string message_id;
  std::string channel_id;
  double x = 0, y = 0;
  bool operator==(const ReactionPicker&) const = default;
};

struct ReactionTip {
  std::string text;
  double x = 0, y = 0;
  bool operator==(const ReactionTip&) const = default;
};

struct ScrollAnchor {
  double top = 0, height = 0;
  bool operator==(const ScrollAnchor&) const = default;
};

// A jump to one loaded message; the serial tells a second jump to the same one.
struct JumpRequest {
  std::string message_id;
  std::uint64_t serial = 0;
  bool operator==(const JumpRequest&) const = default;
};

// Files copied in a file manager wait here until the user sends them.
struct PendingFiles {
  std::vector<std::string> paths;
  bool operator==(const PendingFiles&) const = default;
};

struct PaneValues {
  Signal<std::string> draft;
  Signal<std::optional<rt::Instant>> last_typing_sent;
  Signal<std::optional<MessageMenu>> context_menu;
  Signal<std::optional<ReplyTarget>> reply_target;
  Signal<std::size_t> selected;                  // highlighted suggestion
  Signal<std::optional<std::string>> dismissed;  // draft at which suggestions were dismissed
  Signal<std::optional<ImageRef>> context_image;
  Signal<std::optional<ImageRef>> lightbox;
  Signal<std::set<std::string>> failed_images;
  Signal<std::optional<std::string>> editing_id;
  Signal<std::string> edit_text;
  Signal<bool> loading_older;
  Signal<bool> no_older;
  Signal<std::optional<ComposerMenu>> composer_menu;
  Signal<std::optional<PickerAnchor>> picker_anchor;
  Signal<std::optional<NearAnchor>> edit_emoji_anchor;
  Signal<std::optional<ReactionPicker>> reaction_picker;
  Signal<std::optional<ReactionTip>> reaction_tip;
  Signal<std::optional<ui::ElementRef>> list_element;
  // The list follows its bottom: the chat state's own flag, which lets the
  // events drop the oldest messages then (changed through the chat state).
  state::Field<bool> stick_to_bottom;
  Signal<std::optional<std::string>> prev_first_id;
  Signal<std::optional<std::string>> prev_last_id;
  // The list was last measured taller than its box (a row added at its end
  // cannot make it short again).
  Signal<bool> list_overflows;
  Signal<std::optional<std::string>> prev_channel;
  Signal<std::optional<ScrollAnchor>> scroll_anchor;
  Signal<std::vector<std::string>> uploading;
  Signal<std::set<std::string>> highlighted;
  Signal<std::optional<std::string>> scroll_target;
  // The list brings this message into view (rendering its row first when
  // it is far from the rows on the page).
  Signal<std::optional<JumpRequest>> jump_request;
  Signal<bool> show_jump;
  Signal<std::optional<PendingFiles>> pending_files;
  // Bumped at every channel switch: a late older page of the channel before
  // is dropped instead of being put in front of the new channel's messages.
  Signal<std::uint64_t> channel_generation;
  // The custom emoji the page's composer was told last (composer.hpp).
  std::shared_ptr<ComposerEmojis> composer_emojis;

  bool operator==(const PaneValues&) const = default;
};

// Makes the values in the current scope with their first values.
[[nodiscard]] PaneValues make_pane_values(const state::AppState& state);

}  // namespace kestrune::components::chat
