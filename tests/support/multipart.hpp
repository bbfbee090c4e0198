#pragma once
// Reading multipart/form-data bodies, so tests can check the parts of an
// upload in the order the client wrote them.

#include "base/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::testing {

struct MultipartPart {
  std::vector<std::pair<std::string, std::string>> headers;  // as written, in order
  std::string name;                                          // the form field name
  std::optional<std::string> filename;
  std::string content_type;  // empty when the part has none
  std::string body;
};

// The parts of `body` under the boundary named by `content_type`
// ("multipart/form-data; boundary=..."); an error when either is malformed.
[[nodiscard]] Result<std::vector<MultipartPart>> parse_multipart(std::string_view content_type,
                                                                 std::string_view body);

}  // namespace kestrune::testing
