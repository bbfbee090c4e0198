#pragma once
// The client websocket of the connection tasks lives in the network layer, so
// that the account flows below this folder (the device-link relay) use the same one.

#include "net/ws_socket.hpp"

namespace kestrune::session {

using net::Frame;
using net::Headers;
using net::kMaxMessageBytes;
using net::kMaxQueuedBytes;
using net::kOpenTimeout;
using net::open;
using net::OpenError;
using net::Socket;

}  // namespace kestrune::session
