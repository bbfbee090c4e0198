// Puts KESTRUNE_CONFIG_DIR in the environment before any thread starts.
//
// Nearly every fixture points it at a folder of its own (ScopedEnv), while
// threads of earlier tests may still run: the network thread is the
// process's, and curl's resolver reads the environment inside getaddrinfo.
// Adding a variable reallocates the environment's array and frees the old
// one under a concurrent getenv (an AddressSanitizer SEGV in the resolver);
// replacing the value of a variable that is there only stores a pointer.
// So the variable is there from the start, pointing at a throwaway folder
// that also keeps a test that forgets its own from the user's real one.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string& throwaway_dir() {
  static std::string dir;
  return dir;
}

[[maybe_unused]] const bool config_dir_set = [] {
  if (std::getenv("KESTRUNE_CONFIG_DIR") != nullptr) return false;
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-test-config-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  throwaway_dir() = pattern;
  ::setenv("KESTRUNE_CONFIG_DIR", pattern.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(throwaway_dir(), ec);
  });
  return true;
}();

}  // namespace
