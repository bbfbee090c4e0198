#include "screenshare/listen.hpp"

#include "base/log.hpp"

namespace kestrune::screenshare::listen {

static const base::log::Logger logger("listen");

void listen_session(ListenArgs args) {
  logger.error("listen session: {}", "listen-along is not available");
  args.ended.send(std::monostate{});
}

}  // namespace kestrune::screenshare::listen
