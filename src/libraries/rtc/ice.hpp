#pragma once
// A sans-IO ICE agent (RFC 8445 full agent, one component, UDP): connectivity
// checks with short-term credentials, controlling and controlled roles with
// role-conflict repair, regular nomination, check pacing, and consent
// freshness (RFC 7675) on the selected pair. It owns no socket and no clock:
// the caller hands it datagrams and the time, and takes out what to send.
//
//   agent.handle_packet(now, from, to, message);   agent.handle_timeout(now);
//   while (auto t = agent.poll_transmit()) send(t->source, t->destination, t->bytes);
//   while (auto e = agent.poll_event()) ...;       wake at agent.poll_timeout()

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "rtc/address.hpp"
#include "rtc/candidate.hpp"
#include "rtc/stun.hpp"

namespace kestrune::rtc {

using Instant = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

enum class IceRole : std::uint8_t { controlling, controlled };
enum class IceState : std::uint8_t { new_, checking, connected, completed, disconnected, failed };
[[nodiscard]] std::string_view name(IceState state);

struct IceCredentials {
  std::string ufrag;
  std::string pwd;
  // A 16-character user fragment and a 22-character password of letters and digits.
  [[nodiscard]] static IceCredentials random();
};

struct Transmit {
  Address source;
  Address destination;
  std::vector<std::uint8_t> bytes;
};

namespace ice_event {
struct StateChanged {
  IceState state;
};
// The pair that media travels on from now (first nomination or a later change).
struct Nominated {
  Address local;
  Address remote;
};
}  // namespace ice_event
using IceEvent = std::variant<ice_event::StateChanged, ice_event::Nominated>;

struct IceTiming {
  milliseconds pacing{20};        // Ta: one new check at most this often
  milliseconds initial_rto{200};  // doubled per retransmission
  milliseconds max_rto{1600};
  int max_transmissions = 7;
  milliseconds nomination_wait{300};    // a better pair may still succeed
  milliseconds consent_interval{5000};  // randomised by +-20 %
  milliseconds disconnected_after{8000};
  milliseconds consent_lost_after{30000};
};

class IceAgent {
 public:
  IceAgent(IceCredentials local, IceRole role, IceTiming timing = {});

  [[nodiscard]] const IceCredentials& local_credentials() const { return local_; }
  [[nodiscard]] IceRole role() const { return role_; }
  void set_role(IceRole role) { role_ = role; }
  // An ICE-lite agent answers checks but starts none and never nominates.
  void set_lite(bool lite) { lite_ = lite; }
  void set_remote_credentials(std::string ufrag, std::string pwd);
  [[nodiscard]] bool has_remote_credentials() const { return !remote_.ufrag.empty(); }
  [[nodiscard]] const IceCredentials& remote_credentials() const { return remote_; }

  // Host and server-reflexive candidates (a reflexive one must name its
  // base, a host candidate of the same family added before it).
  Result<void> add_local_candidate(Candidate candidate);
  [[nodiscard]] const std::vector<Candidate>& local_candidates() const { return local_candidates_; }
  // Remote candidates of another component, transport or an unusable address are refused.
  Result<void> add_remote_candidate(Candidate candidate);
  [[nodiscard]] const std::vector<Candidate>& remote_candidates() const { return remote_candidates_; }

  // A binding request for our user fragment, or a response to a check of ours.
  [[nodiscard]] bool accepts(const stun::Message& message) const;
  // `to` is the local address the datagram arrived on (a host candidate's address).
  void handle_packet(Instant now, const Address& from, const Address& to, const stun::Message& message);
  void handle_timeout(Instant now);

  [[nodiscard]] std::optional<Transmit> poll_transmit();
  [[nodiscard]] std::optional<IceEvent> poll_event();
  [[nodiscard]] std::optional<Instant> poll_timeout() const;

  [[nodiscard]] IceState state() const { return state_; }
  // The nominated pair (local, remote), once there is one.
  [[nodiscard]] std::optional<std::pair<Address, Address>> selected() const;
  // Whether a check over this pair has succeeded, so media from it may be trusted.
  [[nodiscard]] bool is_valid_pair(const Address& local, const Address& remote) const;
  [[nodiscard]] bool knows_remote(const Address& remote) const;

  struct Counters {
    std::uint64_t malformed = 0;  // failed integrity, fingerprint or attributes
    std::uint64_t role_conflicts = 0;
  };
  [[nodiscard]] const Counters& counters() const { return counters_; }

 private:
  // One component and one stream: every pair starts waiting, no freezing.
  enum class PairState : std::uint8_t { waiting, in_progress, succeeded, failed };
  struct Pair {
    std::size_t local;   // index into local_candidates_ (always a host candidate: the base)
    std::size_t remote;  // index into remote_candidates_
    PairState state = PairState::waiting;
    bool nominated = false;
    bool nominate_on_success = false;  // controlled: USE-CANDIDATE came before our check succeeded
  };
  struct Check {
    std::size_t pair;
    stun::TransactionId id;
    std::vector<std::uint8_t> bytes;
    Instant next_send;
    milliseconds rto;
    int sent = 0;
    bool use_candidate = false;
    bool consent = false;
  };

  [[nodiscard]] std::uint64_t pair_priority(const Pair& pair) const;
  void form_pairs();
  [[nodiscard]] bool has_check_work() const;
  std::size_t find_or_add_pair(std::size_t local, std::size_t remote);
  std::optional<std::size_t> local_base_for(const Address& to) const;
  void start_check(Instant now, std::size_t pair, bool use_candidate, bool consent);
  void handle_request(Instant now, const Address& from, const Address& to, const stun::Message& message);
  void handle_response(Instant now, const Address& from, const Address& to, const stun::Message& message);
  void respond(const Address& from, const Address& to, const stun::Message& request,
               std::optional<int> error);
  void select(std::size_t pair);
  void set_state(IceState state);
  void maybe_nominate(Instant now);
  void update_failed();
  Instant next_consent_at(Instant now);

  IceCredentials local_;
  IceCredentials remote_;
  IceRole role_;
  IceTiming timing_;
  bool lite_ = false;
  std::uint64_t tiebreaker_;
  std::vector<Candidate> local_candidates_;
  std::vector<Candidate> remote_candidates_;
  std::vector<Pair> pairs_;            // sorted by priority, highest first
  std::deque<std::size_t> triggered_;  // pair indices
  std::vector<Check> checks_;          // transactions in flight
  std::deque<Transmit> transmits_;
  std::deque<IceEvent> events_;
  IceState state_ = IceState::new_;
  std::optional<std::size_t> selected_;
  std::optional<std::size_t> nominating_;
  std::optional<Instant> next_check_at_;
  std::optional<Instant> first_valid_at_;
  std::optional<Instant> next_consent_at_;
  std::optional<Instant> last_consent_;
  Instant now_{};
  Counters counters_;
};

}  // namespace kestrune::rtc
