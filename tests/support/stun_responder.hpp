#pragma once
// A UDP STUN server on 127.0.0.1 for tests: answers binding requests with
// the sender's address, or misbehaves as a test asks.

#include <atomic>
#include <cstdint>
#include <thread>

#include "rtc/address.hpp"

namespace kestrune::testing {

class StunResponder {
 public:
  enum class Mode {
    Normal,       // the sender's own address
    WrongMapped,  // 203.0.113.7:4242 instead of the sender's address
    Silent,       // never answers
    WrongPort,    // answers correctly, but from another port
  };
  explicit StunResponder(Mode mode);
  ~StunResponder();
  StunResponder(const StunResponder&) = delete;
  StunResponder& operator=(const StunResponder&) = delete;

  [[nodiscard]] rtc::Address address() const { return address_; }
  [[nodiscard]] int requests() const { return requests_.load(); }
  // The count once every request already sent here has been read, so that a
  // later count shows only requests sent after this call.
  [[nodiscard]] int settled_requests() const;

 private:
  void serve();
  Mode mode_;
  int fd_ = -1;
  int other_fd_ = -1;
  rtc::Address address_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<bool> reading_{false};
  std::thread thread_;
};

}  // namespace kestrune::testing
