/*
 * Turns local and remote candidates into pairs, checks each pair with STUN binding requests and
 * settles on one pair for media. handle_timeout starts the paced checks and resends unanswered
 * ones; handle_packet answers the peer's requests and matches responses to checks by transaction
 * ID. Each result moves a pair's state, which in turn drives nomination, selection and the agent's
 * own state. Datagrams and events only queue up here until the poll methods drain them. Pairs,
 * checks and the triggered queue refer to one another by vector index, so candidates and pairs are
 * appended and never removed or reordered.
 */
#include "rtc/ice.hpp"

#include <openssl/rand.h>

#include <algorithm>

namespace kestrune::rtc {
namespace {

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

// Rejected bytes add nothing and are drawn again, so the loop may run more than `length` times.
// Without the limit, byte 250 would map to index 2 and give the first eight characters a fifth
// chance each.
std::string random_text(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < length) {
    unsigned char b = 0;
    RAND_bytes(&b, 1);
    if (b < 248) out += kAlphabet[b % kAlphabet.size()];  // 248 = 4 * 62: no bias
  }
  return out;
}

}  // namespace

std::string_view name(IceState state) {
  switch (state) {
    case IceState::new_:
      return "new";
    case IceState::checking:
      return "checking";
    case IceState::connected:
      return "connected";
    case IceState::completed:
      return "completed";
    case IceState::disconnected:
      return "disconnected";
    case IceState::failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators, since the switch handles each of them.
  return "new";
}

// One of 62 characters carries about 5.95 bits, so 22 of them give the password about 131 bits,
// above the 128 that ICE asks for.
IceCredentials IceCredentials::random() { return {random_text(16), random_text(22)}; }

// The tie-breaker is drawn once and kept, because both sides must compare the same values however
// often a role conflict comes up.
IceAgent::IceAgent(IceCredentials local, IceRole role, IceTiming timing)
    : local_(std::move(local)), role_(role), timing_(timing), tiebreaker_(random_u64()) {}

void IceAgent::set_remote_credentials(std::string ufrag, std::string pwd) {
  remote_.ufrag = std::move(ufrag);
  remote_.pwd = std::move(pwd);
  // Pairs may have been formed already while the state waited for credentials; this call is what
  // then moves it to checking.
  form_pairs();
}

Result<void> IceAgent::add_local_candidate(Candidate c) {
  if (c.component != 1 || c.transport != "udp")
    return fail("ICE bad candidate: only UDP component 1 is supported");
  if (c.address.is_unspecified() || c.address.port == 0) return fail("ICE bad candidate: unusable address");
  if (c.type == CandidateType::relay || c.type == CandidateType::prflx)
    return fail("ICE bad candidate: only host and server-reflexive local candidates");
  if (c.type == CandidateType::srflx) {
    // The base must already be in the list, so a host candidate has to be added before the
    // reflexive ones derived from it.
    bool has_base = c.related && std::ranges::any_of(local_candidates_, [&](const Candidate& l) {
                      return l.type == CandidateType::host && l.address == *c.related;
                    });
    if (!has_base) return fail("ICE bad candidate: reflexive candidate without its host base");
    if (c.related->family != c.address.family)
      return fail("ICE bad candidate: reflexive address of another family");
  }
  // A repeat succeeds without any change. Type counts too: a reflexive candidate with the same
  // address as its host is still stored.
  for (const auto& l : local_candidates_)
    if (l.address == c.address && l.type == c.type) return {};
  local_candidates_.push_back(std::move(c));
  form_pairs();
  return {};
}

Result<void> IceAgent::add_remote_candidate(Candidate c) {
  if (c.component != 1 || c.transport != "udp")
    return fail("ICE bad candidate: only UDP component 1 is supported");
  if (c.address.is_unspecified() || c.address.port == 0) return fail("ICE bad candidate: unusable address");
  // Remote candidates are unique by address alone. The first entry stays, except that a signalled
  // candidate overwrites a peer-reflexive one in place, which keeps its index and its pairs valid;
  // pair priorities are computed on demand and follow at once.
  for (auto& r : remote_candidates_) {
    if (r.address != c.address) continue;
    if (r.type == CandidateType::prflx && c.type != CandidateType::prflx) {
      r.type = c.type;  // signalling names what the checks only guessed
      r.priority = c.priority;
      r.foundation = c.foundation;
    }
    return {};
  }
  remote_candidates_.push_back(std::move(c));
  form_pairs();
  return {};
}

// Runs over all combinations after each change; find_or_add_pair makes that harmless for pairs
// that exist. With 3 local hosts and 4 remotes of one family there are 12 pairs, and a fifth
// remote adds 3.
void IceAgent::form_pairs() {
  constexpr std::size_t kMaxPairs = 100;
  for (std::size_t li = 0; li < local_candidates_.size(); ++li) {
    if (local_candidates_[li].type != CandidateType::host)
      continue;  // reflexive ones pair through their base
    for (std::size_t ri = 0; ri < remote_candidates_.size(); ++ri) {
      if (local_candidates_[li].address.family != remote_candidates_[ri].address.family) continue;
      if (pairs_.size() >= kMaxPairs) break;
      find_or_add_pair(li, ri);
    }
  }
  // Checking needs both a pair and the peer's credentials, which may come in either order, so the
  // test sits where every such change ends up.
  if (state_ == IceState::new_ && !pairs_.empty() && has_remote_credentials()) set_state(IceState::checking);
}

// The returned index stays good for the agent's life, so checks and the triggered queue may store
// it.
std::size_t IceAgent::find_or_add_pair(std::size_t local, std::size_t remote) {
  for (std::size_t i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].local == local && pairs_[i].remote == remote) return i;
  pairs_.push_back(Pair{local, remote});
  return pairs_.size() - 1;
}

// Both agents must get the same number for a pair, so it is built from the controlling (g) and
// controlled (d) side, not from local and remote. With g = 5 and d = 3 it is 3 * 2^32 + 10 + 1 on
// either end. It is not cached, because a role change alters it. The shift needs the 64-bit
// locals.
std::uint64_t IceAgent::pair_priority(const Pair& pair) const {
  std::uint64_t l = local_candidates_[pair.local].priority;
  std::uint64_t r = remote_candidates_[pair.remote].priority;
  std::uint64_t g = role_ == IceRole::controlling ? l : r;
  std::uint64_t d = role_ == IceRole::controlling ? r : l;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

// An exact address match wins even if an earlier host matched by port; the first port match is
// used only when the whole list holds no exact one.
std::optional<std::size_t> IceAgent::local_base_for(const Address& to) const {
  std::optional<std::size_t> by_port;
  for (std::size_t i = 0; i < local_candidates_.size(); ++i) {
    const auto& l = local_candidates_[i];
    if (l.type != CandidateType::host) continue;
    if (l.address == to) return i;
    // A socket bound to the any-address reports that as its local address.
    if (l.address.family == to.family && l.address.port == to.port && !by_port) by_port = i;
  }
  return by_port;
}

bool IceAgent::accepts(const stun::Message& m) const {
  if (m.method() != stun::kBinding) return false;
  if (m.cls() == stun::Class::request || m.cls() == stun::Class::indication) {
    if (m.cls() == stun::Class::indication) return true;
    // The receiver's fragment comes first in the user name. With the local fragment "abcd",
    // "abcd:wxyz" passes, while "abcde:wxyz" fails at the colon and "abcd" at the length test,
    // which also keeps the index in range. Integrity is not tested here but in the handlers.
    auto user = m.username();
    return user && user->size() > local_.ufrag.size() && user->starts_with(local_.ufrag) &&
           (*user)[local_.ufrag.size()] == ':';
  }
  return std::ranges::any_of(checks_, [&](const Check& c) { return c.id == m.transaction_id(); });
}

void IceAgent::handle_packet(Instant now, const Address& from, const Address& to, const stun::Message& m) {
  // select() and poll_timeout() take no time argument that reaches them from here, so they read
  // this copy.
  now_ = now;
  if (m.method() != stun::kBinding || (m.has_fingerprint() && !m.check_fingerprint())) {
    ++counters_.malformed;
    return;
  }
  switch (m.cls()) {
    case stun::Class::request:
      handle_request(now, from, to, m);
      break;
    case stun::Class::success:
    case stun::Class::error:
      handle_response(now, from, to, m);
      break;
    case stun::Class::indication:
      break;  // keep-alive
  }
}

// Authentication comes first, so that an unauthenticated request can neither change the role nor
// add a candidate. The role is settled next, because the meaning of USE-CANDIDATE further down
// depends on it.
void IceAgent::handle_request(Instant now, const Address& from, const Address& to, const stun::Message& m) {
  auto user = m.username();
  if (!user || !accepts(m) || !m.check_integrity(local_.pwd)) {
    ++counters_.malformed;
    return;
  }
  auto base = local_base_for(to);
  if (!base) return;

  // Role conflict (RFC 8445 7.3.1.1): the larger tie-breaker controls.
  if (role_ == IceRole::controlling) {
    if (auto theirs = m.u64(stun::attr::ice_controlling)) {
      ++counters_.role_conflicts;
      // With our value 9 and theirs 5, we stay controlling and the 487 tells the peer to switch.
      // With 5 against 9, we switch and go on to serve this same request as the controlled side.
      if (tiebreaker_ >= *theirs) {
        respond(from, to, m, 487);
        return;
      }
      role_ = IceRole::controlled;
    }
  } else if (auto theirs = m.u64(stun::attr::ice_controlled)) {
    ++counters_.role_conflicts;
    // The mirror case, where both claim to be controlled: the larger value takes control and
    // carries on, the smaller answers 487 so that the peer takes it.
    if (tiebreaker_ >= *theirs) {
      role_ = IceRole::controlling;
    } else {
      respond(from, to, m, 487);
      return;
    }
  }

  std::optional<std::size_t> remote;
  for (std::size_t i = 0; i < remote_candidates_.size(); ++i)
    if (remote_candidates_[i].address == from) remote = i;
  if (!remote) {
    // A peer-reflexive candidate, learnt from the check itself.
    Candidate c;
    c.type = CandidateType::prflx;
    c.address = from;
    // The peer puts into its request the priority this address should have as a peer-reflexive
    // candidate; the computed one stands in when the attribute is absent.
    c.priority = m.u32(stun::attr::priority).value_or(candidate_priority(CandidateType::prflx, from.family));
    // The list only grows, so its size gives each learnt candidate a different suffix.
    c.foundation = "prflx" + std::to_string(remote_candidates_.size());
    remote_candidates_.push_back(std::move(c));
    remote = remote_candidates_.size() - 1;
    form_pairs();
  }
  respond(from, to, m, std::nullopt);

  // form_pairs stops at its cap, so the pair may not exist yet; this call provides it either way.
  std::size_t p = find_or_add_pair(*base, *remote);
  bool use_candidate = m.has(stun::attr::use_candidate) && role_ == IceRole::controlled;
  // This reference holds only while pairs_ does not grow, so the pair has to be added before it is
  // taken.
  Pair& pair = pairs_[p];
  // An ICE-lite agent sends no checks of its own: an authenticated check over
  // the selected pair is the only sign of the peer it can see. A full agent
  // counts only answers to its own checks as consent (RFC 7675).
  if (lite_ && selected_ == p) {
    last_consent_ = now;
    if (state_ == IceState::disconnected) set_state(IceState::connected);
  }
  if (lite_) {
    pair.state = PairState::succeeded;
    if (use_candidate) select(p);
    return;
  }
  // Our own check has already proved this path, so a nomination can take effect now. Otherwise it
  // is remembered in nominate_on_success, and handle_response applies it when our check succeeds.
  if (pair.state == PairState::succeeded) {
    if (use_candidate) {
      pair.nominated = true;
      select(p);
    }
    return;
  }
  if (use_candidate) pair.nominate_on_success = true;
  // Triggered check (RFC 8445 7.3.1.4), ahead of the ordinary ones.
  if (pair.state != PairState::in_progress) {
    // A failed pair goes back to waiting as well, so a check from the peer gives it another
    // chance. One already in progress is left to finish.
    pair.state = PairState::waiting;
    if (std::ranges::find(triggered_, p) == triggered_.end()) triggered_.push_back(p);
  }
}

// Signs with our own password, the key the request was verified with, and reports the address the
// request came from, which is how the peer learns its mapping.
void IceAgent::respond(const Address& from, const Address& to, const stun::Message& request,
                       std::optional<int> error) {
  auto base = local_base_for(to);
  if (!base) return;
  auto cls = error ? stun::Class::error : stun::Class::success;
  stun::Builder b(stun::message_type(stun::kBinding, cls), request.transaction_id());
  if (error)
    b.add_error_code(*error, "Role Conflict");
  else
    b.add_xor_address(stun::attr::xor_mapped_address, from);
  // The source is the host candidate's address rather than `to`, which may have matched by port
  // only.
  transmits_.push_back({local_candidates_[*base].address, from, b.finish(local_.pwd, true)});
}

void IceAgent::handle_response(Instant now, const Address& from, const Address& to, const stun::Message& m) {
  auto it = std::ranges::find_if(checks_, [&](const Check& c) { return c.id == m.transaction_id(); });
  // Usually a second answer to a retransmitted check whose entry is already gone; it is ignored
  // and not counted.
  if (it == checks_.end()) return;
  if (!m.check_integrity(remote_.pwd)) {
    ++counters_.malformed;
    return;  // a forged answer; the check goes on
  }
  // Copied because the erase below invalidates the iterator, while the fields are still needed.
  Check check = *it;
  checks_.erase(it);
  Pair& pair = pairs_[check.pair];
  // Responses must come back over the same pair (RFC 8445 7.2.5.2.1).
  bool symmetric = remote_candidates_[pair.remote].address == from && local_base_for(to) == pair.local;
  // An error on a consent check leaves the pair as it is. Consent is just not renewed, so
  // last_consent_ keeps ageing towards the limits in handle_timeout.
  if (m.cls() == stun::Class::error) {
    if (m.error_code() == 487 && !check.consent) {
      ++counters_.role_conflicts;
      role_ = role_ == IceRole::controlling ? IceRole::controlled : IceRole::controlling;
      // The old bytes carry the old role's attribute, so the pair is queued for a new check, which
      // start_check builds for the new role.
      pair.state = PairState::waiting;
      triggered_.push_back(check.pair);
    } else if (!check.consent) {
      pair.state = PairState::failed;
      // With this cleared, the next maybe_nominate call can pick another succeeded pair.
      if (nominating_ == check.pair) nominating_.reset();
    }
    update_failed();
    return;
  }
  if (!symmetric) {
    if (!check.consent) pair.state = PairState::failed;
    if (nominating_ == check.pair) nominating_.reset();
    update_failed();
    return;
  }
  // An ordinary check that was still running when its pair got selected proves consent just as
  // well.
  if (check.consent || selected_ == check.pair) {
    last_consent_ = now;
    if (state_ == IceState::disconnected) set_state(IceState::connected);
  }
  if (pair.state != PairState::succeeded) {
    pair.state = PairState::succeeded;
    // Set once, by the first pair to succeed; the nomination wait is measured from here.
    if (!first_valid_at_) first_valid_at_ = now;
  }
  // The controlling side selects when its nominating check is answered, the controlled side when
  // the check it owed for an earlier USE-CANDIDATE is.
  if (check.use_candidate && role_ == IceRole::controlling) {
    pair.nominated = true;
    nominating_.reset();
    select(check.pair);
  } else if (pair.nominate_on_success && role_ == IceRole::controlled) {
    pair.nominated = true;
    select(check.pair);
  }
  maybe_nominate(now);
}

// Builds the request once and keeps its bytes, so that retransmissions are identical and an answer
// to any of them matches the same transaction ID.
void IceAgent::start_check(Instant now, std::size_t p, bool use_candidate, bool consent) {
  Pair& pair = pairs_[p];
  const Candidate& local = local_candidates_[pair.local];
  Check check;
  check.pair = p;
  check.id = stun::random_transaction_id();
  check.use_candidate = use_candidate;
  check.consent = consent;
  stun::Builder b(stun::message_type(stun::kBinding, stun::Class::request), check.id);
  // Their fragment first, then ours, signed below with their password: the mirror image of what
  // accepts() and handle_request demand of incoming requests.
  b.add_text(stun::attr::username, remote_.ufrag + ":" + local_.ufrag);
  // The priority the peer should give this address if it learns it from the check, hence the
  // peer-reflexive type and not the candidate's own.
  b.add_u32(stun::attr::priority,
            candidate_priority(CandidateType::prflx, local.address.family, local.component));
  if (role_ == IceRole::controlling) {
    b.add_u64(stun::attr::ice_controlling, tiebreaker_);
    if (use_candidate) b.add_flag(stun::attr::use_candidate);
  } else {
    b.add_u64(stun::attr::ice_controlled, tiebreaker_);
  }
  check.bytes = b.finish(remote_.pwd, true);
  check.rto = timing_.initial_rto;
  check.next_send = now + check.rto;
  check.sent = 1;
  transmits_.push_back({local.address, remote_candidates_[pair.remote].address, check.bytes});
  // A nominating check runs on a pair that has succeeded; leaving its state alone keeps
  // is_valid_pair true meanwhile.
  if (!consent && pair.state != PairState::succeeded) pair.state = PairState::in_progress;
  checks_.push_back(std::move(check));
}

// Used by poll_timeout too, so that a lite agent, or one without the peer's credentials, is not
// woken for checks it cannot send.
bool IceAgent::has_check_work() const {
  if (lite_ || !has_remote_credentials()) return false;
  if (!triggered_.empty()) return true;
  return std::ranges::any_of(pairs_, [](const Pair& p) { return p.state == PairState::waiting; });
}

void IceAgent::handle_timeout(Instant now) {
  now_ = now;
  // Retransmissions, and checks that ran out of them.
  for (std::size_t i = 0; i < checks_.size();) {
    Check& c = checks_[i];
    if (c.next_send > now) {
      ++i;
      continue;
    }
    // With the default timing a check is sent at 0, 200, 600, 1400, 3000, 4600 and 6200 ms, and
    // given up at 7800 ms, one full interval after the seventh transmission.
    if (c.sent >= timing_.max_transmissions) {
      Pair& pair = pairs_[c.pair];
      if (!c.consent && pair.state != PairState::succeeded) pair.state = PairState::failed;
      if (nominating_ == c.pair) nominating_.reset();
      // The next check slides into position i, so the index must not advance.
      checks_.erase(checks_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++c.sent;
    c.rto = std::min(c.rto * 2, timing_.max_rto);
    c.next_send = now + c.rto;
    transmits_.push_back({local_candidates_[pairs_[c.pair].local].address,
                          remote_candidates_[pairs_[c.pair].remote].address, c.bytes});
    ++i;
  }

  // One new check per pacing interval: triggered ones first.
  if (has_check_work() && (!next_check_at_ || *next_check_at_ <= now)) {
    std::optional<std::size_t> next;
    while (!triggered_.empty() && !next) {
      std::size_t p = triggered_.front();
      triggered_.pop_front();
      // An entry can be out of date, its pair checked by other means since it was queued; such
      // entries are dropped and the search goes on.
      if (pairs_[p].state == PairState::waiting) next = p;
    }
    if (!next) {
      // No triggered check is left, so the waiting pair with the highest priority goes next;
      // pairs_ is in order of insertion and has to be searched in full.
      for (std::size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].state == PairState::waiting &&
            (!next || pair_priority(pairs_[i]) > pair_priority(pairs_[*next])))
          next = i;
    }
    if (next) {
      start_check(now, *next, false, false);
      next_check_at_ = now + timing_.pacing;
    }
  } else if (!has_check_work() && next_check_at_ && *next_check_at_ <= now) {
    // Clearing the pacing time when idle lets the next pair that turns up be checked without
    // delay.
    next_check_at_.reset();
  }

  // The wait for a better pair can run out without a packet arriving, so handle_response alone
  // would not notice.
  maybe_nominate(now);

  // Consent freshness on the selected pair.
  if (selected_ && state_ != IceState::failed) {
    if (next_consent_at_ && *next_consent_at_ <= now && !lite_) {
      // An unanswered consent check can live for 7.8 s by default, longer than the 5 s interval,
      // so the previous one may still be running. The next time is set in either case.
      bool in_flight = std::ranges::any_of(checks_, [](const Check& c) { return c.consent; });
      if (!in_flight) start_check(now, *selected_, false, true);
      next_consent_at_ = next_consent_at(now);
    }
    // Tested before the shorter limit, since after 30 s both hold and failure must win.
    if (last_consent_ && now - *last_consent_ >= timing_.consent_lost_after) {
      set_state(IceState::failed);
    } else if (last_consent_ && now - *last_consent_ >= timing_.disconnected_after &&
               state_ == IceState::connected) {
      set_state(IceState::disconnected);
    }
  }
  update_failed();
}

void IceAgent::maybe_nominate(Instant now) {
  // One nomination at a time, and none once a pair is selected.
  if (role_ != IceRole::controlling || lite_ || selected_ || nominating_) return;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < pairs_.size(); ++i)
    if (pairs_[i].state == PairState::succeeded &&
        (!best || pair_priority(pairs_[i]) > pair_priority(pairs_[*best])))
      best = i;
  if (!best) return;
  bool better_pending = std::ranges::any_of(pairs_, [&](const Pair& p) {
    return (p.state == PairState::waiting || p.state == PairState::in_progress) &&
           pair_priority(p) > pair_priority(pairs_[*best]);
  });
  // If a pair succeeds first while a better one is still being checked, nomination waits up to 300
  // ms by default, and less if the better one is decided sooner.
  if (better_pending && first_valid_at_ && now - *first_valid_at_ < timing_.nomination_wait) return;
  nominating_ = best;
  // Repeats the check with USE-CANDIDATE; the pair is selected only when that check is answered.
  start_check(now, *best, true, false);
}

// Selecting the same pair again changes nothing and queues no second event. A new pair starts with
// fresh consent, and its Nominated event goes ahead of any StateChanged, so a listener knows the
// addresses when it hears of the connection.
void IceAgent::select(std::size_t p) {
  if (selected_ == p) return;
  selected_ = p;
  last_consent_ = now_;
  next_consent_at_ = next_consent_at(now_);
  events_.push_back(ice_event::Nominated{local_candidates_[pairs_[p].local].address,
                                         remote_candidates_[pairs_[p].remote].address});
  set_state(IceState::connected);
}

// All state changes go through here, so each real change gives exactly one event.
void IceAgent::set_state(IceState state) {
  if (state_ == state) return;
  state_ = state;
  events_.push_back(ice_event::StateChanged{state});
}

void IceAgent::update_failed() {
  // Having no pairs is not a failure, as candidates may still arrive; nor is it one while a check
  // is in flight or queued.
  if (state_ != IceState::checking || pairs_.empty() || !checks_.empty() || !triggered_.empty()) return;
  if (std::ranges::all_of(pairs_, [](const Pair& p) { return p.state == PairState::failed; }))
    set_state(IceState::failed);
}

Instant IceAgent::next_consent_at(Instant now) {
  unsigned char r = 0;
  RAND_bytes(&r, 1);
  auto base = timing_.consent_interval.count();
  // For a base of 5000 ms, r = 0 gives -1000, r = 128 gives 3 and r = 255 gives 1000, so the next
  // check comes after 4000 to 6000 ms. Multiplying by r before dividing by 255 keeps the steps
  // fine in integer arithmetic.
  auto jitter = base * 2 / 5 * r / 255 - base / 5;  // +-20 %
  return now + milliseconds(base + jitter);
}

// Takes the oldest datagram, so sending order is kept; an empty result ends the caller's drain
// loop.
std::optional<Transmit> IceAgent::poll_transmit() {
  if (transmits_.empty()) return std::nullopt;
  Transmit t = std::move(transmits_.front());
  transmits_.pop_front();
  return t;
}

std::optional<IceEvent> IceAgent::poll_event() {
  if (events_.empty()) return std::nullopt;
  IceEvent e = events_.front();
  events_.pop_front();
  return e;
}

// The earliest of all pending deadlines, or nothing when no timer runs. It has to be asked again
// after each call that feeds the agent, since any of them can add or move a deadline.
std::optional<Instant> IceAgent::poll_timeout() const {
  std::optional<Instant> at;
  auto take = [&](Instant t) {
    if (!at || t < *at) at = t;
  };
  for (const auto& c : checks_) take(c.next_send);
  if (has_check_work()) take(next_check_at_ ? std::max(*next_check_at_, now_) : now_);
  if (role_ == IceRole::controlling && !selected_ && !nominating_ && first_valid_at_)
    take(*first_valid_at_ + timing_.nomination_wait);
  if (selected_ && state_ != IceState::failed) {
    if (next_consent_at_) take(*next_consent_at_);
    if (last_consent_) {
      // Left out once disconnected, because that deadline has passed and would wake the caller
      // again and again.
      if (state_ == IceState::connected) take(*last_consent_ + timing_.disconnected_after);
      take(*last_consent_ + timing_.consent_lost_after);
    }
  }
  return at;
}

std::optional<std::pair<Address, Address>> IceAgent::selected() const {
  // The selection is not cleared on disconnection or failure, so a result here does not mean that
  // the path still works.
  if (!selected_) return std::nullopt;
  const Pair& p = pairs_[*selected_];
  return std::pair{local_candidates_[p.local].address, remote_candidates_[p.remote].address};
}

bool IceAgent::is_valid_pair(const Address& local, const Address& remote) const {
  // Maps the address the same way as incoming packets are mapped, so a socket bound to the
  // any-address finds its pairs too.
  auto base = local_base_for(local);
  if (!base) return false;
  return std::ranges::any_of(pairs_, [&](const Pair& p) {
    return p.local == *base && remote_candidates_[p.remote].address == remote &&
           p.state == PairState::succeeded;
  });
}

// Compares addresses only: a signalled candidate counts even if no check with it has succeeded,
// unlike in is_valid_pair.
bool IceAgent::knows_remote(const Address& remote) const {
  return std::ranges::any_of(remote_candidates_, [&](const Candidate& c) { return c.address == remote; });
}

}  // namespace kestrune::rtc
