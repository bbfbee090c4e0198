// Kestrune: the desktop client of a self-hosted voice and text chat service.

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "app/startup.hpp"

namespace {
bool before_main = true;
}  // namespace

// WebKit picks its allocator while its libraries are initialised, before
// main() runs, by asking the environment for one switch; the program wants
// the C library's heap there (see use_the_c_heap_for_webkit). A definition in
// the executable is the one every library's call reaches, so until main()
// runs it answers that switch itself, unless the user set it: putting the
// variable into the environment and starting the program again would load
// and link its two hundred libraries twice (about 100 ms of every start).
// Otherwise it reads the environment as the C library does; main() then sets
// the variable for the web processes.
extern "C" char* getenv(const char* name) noexcept {
  const std::size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  static char c_heap[] = "1";
  return before_main && std::strcmp(name, kestrune::app::kWebKitHeapVariable) == 0 ? c_heap : nullptr;
}

int main(int argc, char** argv) {
  before_main = false;
  return kestrune::app::run(argc, argv);
}
