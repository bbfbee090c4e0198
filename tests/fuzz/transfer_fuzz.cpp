// Feeds arbitrary bytes to what a transfer peer controls: the direct path's
// length-prefixed stream (split in two pieces at a point the input chooses)
// and the batch file list checker. A refused input is an ordinary outcome;
// a crash, hang or leak is a fault, and so is a checked list whose paths
// could leave the staging folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer/envelope.hpp"
#include "transfer/file_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  kestrune::transfer::envelope::Decoder decoder;
  std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  if (decoder.feed(text.substr(0, cut))) (void)decoder.feed(text.substr(cut));
  for (const auto& f : decoder.frames())
    if (f.size() > kestrune::transfer::envelope::kMaxFrame) std::abort();

  std::uint64_t offered = 0;
  for (std::size_t i = 0; i < 8 && i < size; ++i) offered = (offered << 8) | data[i];
  for (std::uint64_t size_guess : {offered, std::uint64_t{0}}) {
    auto incoming = kestrune::transfer::batch::check_list(std::string(text), size_guess);
    if (!incoming) continue;
    for (const auto& target : incoming->targets) {
      if (target.empty() || target.front() == '/') std::abort();
      std::string_view rest(target);
      while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") std::abort();
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      }
    }
  }
  return 0;
}
