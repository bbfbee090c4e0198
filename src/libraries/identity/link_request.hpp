#pragma once
// A pending sign-in request from another device, as the sign-in request
// dialog lists it. The device-link protocol that fills and answers the list
// comes with the identity account.

#include <string>

namespace kestrune::identity {

struct LinkRequest {
  std::string address;  // the server whose event socket announced it
  std::string link_id;
  std::string device;  // cleaned device name
  std::string ip;      // at most 64 characters
  bool answered = false;
  bool operator==(const LinkRequest&) const = default;
};

}  // namespace kestrune::identity
