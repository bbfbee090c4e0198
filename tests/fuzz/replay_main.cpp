// The fuzz targets without libFuzzer: `kestrune-fuzz-replay TARGET DIR` runs
// TARGET's entry point once over the empty input and once over each file of
// DIR, as libFuzzer replays a corpus before it starts to mutate. Each input is
// a heap block of exactly its size, so the sanitizers see a read past its end.
// A target whose corpus folder is missing or empty fails: a renamed folder
// must not pass as a clean replay.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#define KESTRUNE_FUZZ_TARGET(name)                                             \
  extern "C" int kestrune_fuzz_##name##_one(const std::uint8_t*, std::size_t); \
  extern "C" __attribute__((weak)) int kestrune_fuzz_##name##_init(int*, char***);
#include "fuzz_targets.inc"
#undef KESTRUNE_FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

struct Target {
  std::string_view name;
  int (*one)(const std::uint8_t*, std::size_t);
  int (*init)(int*, char***);  // null for a target without LLVMFuzzerInitialize
};

constexpr Target kTargets[] = {
#define KESTRUNE_FUZZ_TARGET(name) {#name, kestrune_fuzz_##name##_one, kestrune_fuzz_##name##_init},
#include "fuzz_targets.inc"
#undef KESTRUNE_FUZZ_TARGET
};

void run(const Target& target, const std::vector<char>& bytes) {
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  target.one(copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TARGET CORPUS-DIR\n", argv[0]);
    return 2;
  }
  const std::string_view wanted = argv[1];
  const auto* target = std::find_if(std::begin(kTargets), std::end(kTargets),
                                    [&](const Target& t) { return t.name == wanted; });
  if (target == std::end(kTargets)) {
    std::fprintf(stderr, "no fuzz target named %s; the targets are:\n", argv[1]);
    for (const auto& t : kTargets) std::fprintf(stderr, "  %.*s\n", int(t.name.size()), t.name.data());
    return 2;
  }

  std::error_code error;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(argv[2], error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  if (error || files.empty()) {
    std::fprintf(stderr, "%s: no corpus files in %s%s%s\n", argv[1], argv[2], error ? ": " : "",
                 error ? error.message().c_str() : "");
    return 1;
  }
  std::sort(files.begin(), files.end());

  if (target->init) target->init(&argc, &argv);
  run(*target, {});
  for (const auto& file : files) {
    // Named before the run: a crash's report follows the name of its input.
    std::fprintf(stderr, "%s: %s\n", argv[1], file.c_str());
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot open %s\n", argv[1], file.c_str());
      return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run(*target, bytes);
  }
  std::fprintf(stderr, "%s: %zu corpus files replayed\n", argv[1], files.size());
  return 0;
}
