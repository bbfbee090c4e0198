#pragma once
// The program's log records while it lives, from any thread: installs a
// sink that keeps each record's target and text, and lets nothing through
// afterwards.

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace kestrune::testing {

class LogCapture {
 public:
  explicit LogCapture(const char* filter = "debug") : sink_(std::make_shared<Sink>()) {
    base::log::install(*base::log::Filter::parse(filter), sink_);
  }
  ~LogCapture() { base::log::install(base::log::Filter(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "level target: message" per record, in order.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  // How many records hold `needle`.
  [[nodiscard]] std::size_t count(const std::string& needle) const {
    std::size_t n = 0;
    for (const auto& line : lines()) n += line.find(needle) != std::string::npos;
    return n;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string line = std::string(spdlog::level::to_string_view(msg.level).data(),
                                     spdlog::level::to_string_view(msg.level).size()) +
                         " " + std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                         std::string(msg.payload.data(), msg.payload.size());
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::move(line));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace kestrune::testing
