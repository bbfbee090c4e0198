#include "screenshare/listen.hpp"

#include "log.hpp"

namespace kestrune::screenshare::listen {

static const log::Logger logger("listen");

void listen_session(ListenArgs args) {
  logger.error("listen session: {}", "listen-along is not available");
  args.ended.send(std::monostate{});
}

}  // namespace kestrune::screenshare::listen
