#pragma once
// What the audio engine takes from outside the program: the device layer
// its streams open on (ALSA) and where the neural suppressor's models come
// from (none is built in). The program's owner holds one with the engines
// (engine_control::AudioLinks, from app::Outside) and hands it to each voice
// session, microphone test, stream viewer and listen-along it starts; a test
// hands in its own.

#include <memory>

#include "media/deep_filter.hpp"
#include "media/device.hpp"

namespace kestrune::media {

struct AudioSystem {
  std::shared_ptr<Host> host = alsa_host();
  ModelSource models;
};

}  // namespace kestrune::media
