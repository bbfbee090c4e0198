#pragma once
// The names and small records the domain records of the application state
// share: connection status and unread summaries of servers, the open stream
// viewers, the streams and the listen-along to take up again, and the anchors
// of popovers.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "rt/channel.hpp"
#include "rt/clock.hpp"
#include "rt/task.hpp"
#include "state/field.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state {

template <class T>
using Signal = ui::Signal<T>;
template <class T>
using Shared = std::shared_ptr<T>;

using TextSender = rt::Sender<std::string>;
using Json = nlohmann::json;

enum class ConnStatus : std::uint8_t {
  Connecting = 0,
  Connected = 1,
  Failed = 2,        // unreachable before any websocket attempt, or its certificate changed
  Reconnecting = 3,  // lost after reaching the websocket stage
  NoStatus = 4,      // only an answer: never stored
};

// A server that is not open: its unread channels (muted ones left out) and
// the mentions over the channels that are not muted.
struct ServerUnread {
  std::set<std::string> channels;
  std::uint32_t mentions = 0;
  bool operator==(const ServerUnread&) const = default;
};

using TaskHandle = rt::JoinHandle<void>;
using StopSender = rt::OneshotSender<>;

enum class ViewerPlacement : std::uint8_t { Docked = 0, Mini = 1, PoppedOut = 2 };

// How the main area shows a docked viewer: the viewer, or the chat beside it.
enum class ViewerLayoutMode : std::uint8_t { Viewer = 0, Chat = 1 };

// One open stream viewer as the screens see it; what its engine keeps (the
// stop, the window, the overlay, the task) is the control layer's.
struct OpenViewer {
  std::string session_id;               // key of its inbox in the media sessions
  std::optional<std::uint64_t> window;  // the native window's id, once it exists
  bool share_audio = false;             // the sharer's screen-share audio was known when it opened
  bool operator==(const OpenViewer&) const = default;
};

// A watched stream to reopen, keyed by the sharer's user id.
struct StreamResume {
  std::string channel_id;
  std::string name;  // the sharer's user name; empty when not in the member list
  rt::Instant remembered_at;
  bool share_audio = false;
  bool popped_out = false;
  bool focused = false;
  bool fullscreen = false;
  bool operator==(const StreamResume&) const = default;
};

// The running listen-along session; its stop and task are the control layer's.
struct ListenSession {
  std::string host_id;
  std::string producer_id;
  std::string session_id;
  bool operator==(const ListenSession&) const = default;
};

struct ListenResume {
  std::string host_id;
  std::string channel_id;
  rt::Instant at;
  bool operator==(const ListenResume&) const = default;
};

struct ProfilePopover {
  std::string user_id;
  double x = 0;
  double y = 0;
  bool to_left = false;
  bool operator==(const ProfilePopover&) const = default;
};

// A popover anchored at a pointer position, for one user.
struct AnchoredPopover {
  std::string user_id;
  double x = 0;
  double y = 0;
  bool operator==(const AnchoredPopover&) const = default;
};

// The voice row the pointer rests on, for the stream hover card.
struct StreamHover {
  std::string user_id;
  double top = 0;      // the row's top edge in viewport pixels
  bool shown = false;  // the pointer has rested long enough
  bool operator==(const StreamHover&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// The clip a member just played: its emoji and a stamp telling plays apart.
struct SoundboardFlash {
  std::string emoji;
  std::uint64_t stamp = 0;
  bool operator==(const SoundboardFlash&) const = default;
};

}  // namespace kestrune::state
