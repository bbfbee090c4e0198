#pragma once
// What the share picker lists and shows, apart from the capture itself: a
// header without PipeWire or GLib, so what lists sources for the picker needs
// neither (screenshare/capture_linux.hpp opens the capture).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screenshare/capture.hpp"

namespace kestrune::screenshare::capture::platform {

// The screens or windows this program can capture itself, through KWin,
// windows with their application's icon; empty where it cannot (the portal's
// dialog chooses then) and on failure. Blocking; run on the pool.
[[nodiscard]] std::vector<CaptureSource> list_sources(SourceKind kind);

// The picker's thumbnail of a listed KWin source: a short stream without the
// pointer, captured as by thumbnail_of_node (capture_linux.hpp). Nothing for
// any other id (the portal's sources) and on every failure. Blocking; run on
// the pool.
[[nodiscard]] std::optional<std::string> thumbnail(std::uint64_t source_id);

}  // namespace kestrune::screenshare::capture::platform
