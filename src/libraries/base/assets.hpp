#pragma once
// Files under assets/ compiled into the program (stylesheet, page scripts,
// fonts, sounds, icon, generated data), looked up by their path below assets/.

#include <optional>
#include <span>
#include <string_view>

namespace kestrune::base::assets {

struct Asset {
  std::string_view path;  // "ui/page.js"
  std::span<const unsigned char> bytes;

  [[nodiscard]] std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

[[nodiscard]] std::optional<Asset> find(std::string_view path);
[[nodiscard]] std::span<const Asset> all();

}  // namespace kestrune::base::assets
