/*
 * Writes the screen share audio choice by hand and converts whole preferences to and from text.
 */
#include "models/prefs.hpp"

namespace kestrune::models {

void write_value(json::Writer& w, const ScreenShareAudioChoice& choice) {
  using K = ScreenShareAudioChoice::Kind;
  switch (choice.kind) {
    case K::SharedApp:
      return w.string("SharedApp");
    case K::AllExceptSelf:
      return w.string("AllExceptSelf");
    case K::None:
      return w.string("None");
    // The one kind with data: app "player" becomes {"App": "player"}, where the others are bare
    // strings.
    case K::App:
      w.begin_object();
      w.key("App");
      w.string(choice.app);
      w.end_object();
      return;
  }
}

const Prefs& default_prefs() {
  // Built on first call, thread-safe, and kept until exit, so the reference stays valid.
  static const Prefs defaults;
  return defaults;
}

std::string prefs_to_text(const Prefs& prefs) { return json::to_pretty_string(prefs); }

json::Result<Prefs> prefs_from_text(std::string_view text) { return json::from_str<Prefs>(text); }

}  // namespace kestrune::models
