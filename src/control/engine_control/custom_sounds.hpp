#pragma once
// The user's own notification sounds as files of the folder "sounds" of the
// configuration directory. The import is a blocking job that checks a picked
// file (size, then decoding with the audio engine), copies it there and keeps
// its decoded samples for the player.
//
// The copy is written to a temporary file first and then given its name
// "<event key>-<ms since 1970>.<ext>" only if no file has it: a taken name
// moves on to the next millisecond. So two imports never share a file, a
// failed copy leaves nothing behind, and the copy an import makes is never
// the file that the choice held before.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "models/notify_sound.hpp"
#include "models/prefs_notify.hpp"

namespace kestrune::engine_control {

inline constexpr std::uintmax_t kMaxCustomSoundBytes = 10ull * 1024 * 1024;

// "wav", "mp3", "ogg", "oga" or "flac" as the picked name has it in any case; "wav" otherwise.
[[nodiscard]] std::string stored_sound_extension(const std::filesystem::path& picked);

// The name of the new copy, or the text to show: the system's for a file that
// cannot be read or copied, "File is too large (max 10 MB)", the decoder's
// own texts (the 10 s limit among them) or "The file contains no audio".
[[nodiscard]] Result<std::string> import_custom_sound(const std::filesystem::path& picked,
                                                      models::notify_sound::Sound event);

// Forgets the player's decoded copy of the stored file `name` and deletes it;
// a missing file is no error.
void remove_custom_sound(const std::string& name);

}  // namespace kestrune::engine_control
