#pragma once
// Logging with targets and an environment filter.
//
// Each module logs through a Logger named after it; records carry the target
// "kestrune_client::<module>" and lower-case messages that start with the
// component's name ("ws: connected to {}"). Nothing is written until
// install() sets the process-wide filter and output.
//
//   static const kestrune::base::log::Logger logger("ws");
//   logger.warn("ws: connection to {} lost: {}", address, error);

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace spdlog::sinks {
class sink;
}

namespace kestrune::base::log {

enum class Level : int { trace = 0, debug, info, warn, error, off };

// The environment variable that holds the filter directives.
inline constexpr const char* kFilterVariable = "KESTRUNE_LOG";

// "kestrune_client::" followed by the module path.
[[nodiscard]] std::string target_name(std::string_view module);

// One directive: "level", "target=level" or "target" (everything for that target).
struct Directive {
  std::string target;  // empty: every target
  Level level = Level::trace;
  bool operator==(const Directive&) const = default;
};

class Filter {
 public:
  Filter() = default;  // lets nothing through
  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  // Comma-separated directives; fails on the first one that does not parse.
  // An empty text is an empty filter.
  [[nodiscard]] static Result<Filter> parse(std::string_view text);

  // The level for every target ("info" with debug mode, else "warn"), with the
  // neural noise suppressor limited to errors.
  [[nodiscard]] static Filter defaults(bool debug_mode);

  // The variable alone when it is set and every directive parses, else defaults().
  [[nodiscard]] static Filter from_env(bool debug_mode);

  // The least level let through for `target`: the directive with the longest
  // matching target prefix wins; without a match nothing is let through.
  [[nodiscard]] Level level_for(std::string_view target) const;
  [[nodiscard]] bool enabled(std::string_view target, Level level) const {
    return level != Level::off && level >= level_for(target);
  }
  [[nodiscard]] const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// Installs the process-wide filter and output: standard output in the default
// line format (time stamp, level, target, message), coloured unless NO_COLOR
// is set to a non-empty value. `sink` replaces standard output (tests).
void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink = nullptr);

class Logger {
 public:
  explicit Logger(std::string_view module);

  [[nodiscard]] bool enabled(Level level) const;
  [[nodiscard]] const std::string& target() const;

  template <class... Args>
  void log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
    if (enabled(level)) write(level, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void trace(fmt::format_string<Args...> f, Args&&... a) const {
    log(Level::trace, f, std::forward<Args>(a)...);
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> f, Args&&... a) const {
    log(Level::debug, f, std::forward<Args>(a)...);
  }
  template <class... Args>
  void info(fmt::format_string<Args...> f, Args&&... a) const {
    log(Level::info, f, std::forward<Args>(a)...);
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> f, Args&&... a) const {
    log(Level::warn, f, std::forward<Args>(a)...);
  }
  template <class... Args>
  void error(fmt::format_string<Args...> f, Args&&... a) const {
    log(Level::error, f, std::forward<Args>(a)...);
  }

  struct Target;

 private:
  void write(Level level, std::string_view message) const;
  Target* target_;  // owned by the process-wide registry, never freed
};

// What the exception being handled says: a std::exception's what(), else
// "an exception of no standard type". Only inside a catch block.
[[nodiscard]] std::string current_exception_text();

// "{context}: {current_exception_text()}" at `level`, for a catch (...) that
// goes on without the exception, so that what it caught is not lost.
void log_current_exception(const Logger& logger, std::string_view context, Level level = Level::error);

}  // namespace kestrune::base::log
