#pragma once
// What a phone's camera app reads from a picture: QR codes only. zbarimg
// looks for every kind of barcode by default, and the module pattern of a
// QR code sometimes also reads as a short Codabar line (such as "B00D"),
// which would come out as a second line after the link.

#include <cstdio>
#include <filesystem>
#include <string>

namespace kestrune::testing {

inline std::string read_qr(const std::filesystem::path& png) {
  const std::string command = "zbarimg --raw -q -Sdisable -Sqrcode.enable '" + png.string() + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace kestrune::testing
