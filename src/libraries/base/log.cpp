/*
 * Routes records from named loggers to one process-wide output, at levels chosen by a text filter.
 * A registry behind one mutex holds the filter, the output and the targets. install() and the
 * Logger constructor may run in either order: the first re-applies the filter to existing targets,
 * the second applies the current filter to a new one. Writing a record takes no registry lock; it
 * reads the target's atomic level and hands the formatted message to spdlog.
 */
#include "base/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "base/ascii.hpp"

namespace kestrune::base::log {

namespace {

constexpr std::string_view kTargetRoot = "kestrune_client::";
constexpr std::string_view kNoiseSuppressorModule = "deep_filter";

std::string_view trim(std::string_view s) {
  while (!s.empty() && ascii::is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii::is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<Level> parse_level(std::string_view text) {
  const std::string lower = ascii::lower(text);
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error}, {"off", Level::off},
  };
  for (auto [name, level] : kLevels)
    if (lower == name) return level;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::ranges::all_of(target, [](char c) {
    return ascii::is_alnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

Result<Directive> parse_directive(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) {
    // A bare word is tried as a level first: "info" sets the level for every target, while
    // "kestrune_client::ws" is no level and opens that target at trace.
    if (auto level = parse_level(text)) return Directive{{}, *level};
    if (valid_target(text)) return Directive{std::string(text), Level::trace};
    return fail(fmt::format("invalid log directive `{}`", text));
  }
  std::string_view target = trim(text.substr(0, eq));
  std::string_view level_text = trim(text.substr(eq + 1));
  auto level = parse_level(level_text);
  if (!valid_target(target) || !level) return fail(fmt::format("invalid log directive `{}`", text));
  return Directive{std::string(target), *level};
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
    case Level::off:
      return spdlog::level::off;
  }
  return spdlog::level::off;
}

}  // namespace

std::string target_name(std::string_view module) {
  std::string name(kTargetRoot);
  name.append(module);
  return name;
}

Result<Filter> Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view part = trim(text.substr(0, comma));
    // The case without a comma needs its own branch: npos + 1 wraps to 0, and the last part would
    // be parsed again without end.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Stray commas are harmless: "info,,kestrune_client::ws=off," gives two directives.
    if (part.empty()) continue;
    directives.push_back(KESTRUNE_TRY(parse_directive(part)));
  }
  return Filter(std::move(directives));
}

Filter Filter::defaults(bool debug_mode) {
  return Filter({Directive{{}, debug_mode ? Level::info : Level::warn},
                 Directive{target_name(kNoiseSuppressorModule), Level::error}});
}

Filter Filter::from_env(bool debug_mode) {
  const char* value = std::getenv(kFilterVariable);
  if (value != nullptr) {
    // A variable that is set but empty parses as well, to a filter without directives, which
    // silences every target instead of giving the defaults.
    if (auto filter = parse(value)) return std::move(*filter);
  }
  return defaults(debug_mode);
}

Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // A plain text prefix, not a whole module name: "kestrune_client::w" also matches
    // "kestrune_client::ws". The empty target matches everything with length 0, so any longer
    // match beats it.
    if (!target.starts_with(d.target)) continue;
    // With >= the later of two equally long matches wins: "info,debug" gives debug.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  return best == nullptr ? Level::off : best->level;
}

// One logging target: its spdlog logger and the level the filter gives it.
struct Logger::Target {
  std::string name;
  std::shared_ptr<spdlog::logger> logger;
  // Holds a Level as an int. Relaxed access is enough, as no other data is published through it.
  std::atomic<int> level{static_cast<int>(Level::off)};
};

namespace {

struct Registry {
  std::mutex mutex;
  Filter filter;
  // Every logger is built on this one sink, which forwards to nothing until install(). Changing
  // what it holds redirects existing loggers without touching them.
  std::shared_ptr<spdlog::sinks::dist_sink_mt> output = std::make_shared<spdlog::sinks::dist_sink_mt>();
  // Entries are not erased, so the raw Target pointers that Loggers keep stay valid.
  std::map<std::string, std::unique_ptr<Logger::Target>, std::less<>> targets;

  // Call with the mutex held. The level goes to two places: the atomic that Logger::enabled()
  // reads, and spdlog's own logger, which filters again in write().
  void apply(Logger::Target& t) {
    Level level = filter.level_for(t.name);
    t.level.store(static_cast<int>(level), std::memory_order_relaxed);
    t.logger->set_level(to_spdlog(level));
  }
};

Registry& registry() {
  static Registry* instance = new Registry();  // outlives static destructors that log
  return *instance;
}

}  // namespace

void install(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink) {
  Registry& r = registry();
  if (!sink) {
    const char* no_color = std::getenv("NO_COLOR");
    bool colour = no_color == nullptr || *no_color == '\0';
    sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(colour ? spdlog::color_mode::always
                                                                        : spdlog::color_mode::never);
  }
  std::lock_guard lock(r.mutex);
  // Replaces the list instead of adding to it, so a second install() does not write each record
  // twice.
  r.output->set_sinks({std::move(sink)});
  r.filter = std::move(filter);
  for (auto& [name, target] : r.targets) r.apply(*target);
}

Logger::Logger(std::string_view module) {
  Registry& r = registry();
  std::string name = target_name(module);
  std::lock_guard lock(r.mutex);
  // Loggers of the same module share one Target, and so one level.
  auto it = r.targets.find(name);
  if (it == r.targets.end()) {
    auto target = std::make_unique<Target>();
    target->name = name;
    target->logger = std::make_shared<spdlog::logger>(name, r.output);
    // Trace is the lowest level, so each record is flushed as it is written and a crash loses none
    // held in a buffer.
    target->logger->flush_on(spdlog::level::trace);
    r.apply(*target);
    it = r.targets.emplace(std::move(name), std::move(target)).first;
  }
  target_ = it->second.get();
}

bool Logger::enabled(Level level) const {
  // Level::off is refused first, because against a target that is off the comparison alone would
  // pass it: 5 >= 5.
  return level != Level::off && static_cast<int>(level) >= target_->level.load(std::memory_order_relaxed);
}

const std::string& Logger::target() const { return target_->name; }

void Logger::write(Level level, std::string_view message) const {
  // The message is already formatted, so it goes in as an argument; as a format string, any braces
  // in it would be parsed again.
  target_->logger->log(to_spdlog(level), "{}", message);
}

std::string current_exception_text() {
  try {
    // Raises the exception being handled again so that the clauses below can sort it by type. With
    // none being handled, this calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of no standard type";
  }
}

void log_current_exception(const Logger& logger, std::string_view context, Level level) {
  if (!logger.enabled(level)) return;
  logger.log(level, "{}: {}", context, current_exception_text());
}

}  // namespace kestrune::base::log
