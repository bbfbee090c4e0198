#pragma once
// What the audio engine takes from outside the program: where the neural
// suppressor's models come from (none is built in). The program's owner
// holds one with the engines (control::AudioLinks, from app::Outside) and
// hands it to each voice session and microphone test it starts; a test hands
// in its own.

#include "media/deep_filter.hpp"

namespace kestrune::media {

struct AudioSystem {
  ModelSource models;
};

}  // namespace kestrune::media
