#pragma once
// The executor that drives every socket of the network layer: one network
// thread of its own.

#include <boost/asio/any_io_executor.hpp>

namespace kestrune::net {

[[nodiscard]] boost::asio::any_io_executor io_executor();

}  // namespace kestrune::net
