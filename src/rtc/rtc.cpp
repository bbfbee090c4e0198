/*
 * Runs one voice transport without sockets or timers of its own: the caller feeds datagrams to
 * handle_input and the time to handle_timeout, drains poll_transmit and poll_event, and comes back
 * at poll_timeout. ICE finds the address pair, DTLS runs over it and yields the SRTP keys, and
 * after_dtls then opens the way for media. Incoming media is decrypted, matched to a stream by
 * SSRC and queued as events; outgoing packets are protected and queued with the current path. The
 * steps share now_, both queues and the stream tables, and nothing here locks them, so calls must
 * not overlap.
 */
#include "rtc/rtc.hpp"

#include <openssl/rand.h>

#include <algorithm>

#include "rtc/demux.hpp"
#include "rtc/srtp.hpp"

namespace kestrune::rtc {
namespace {

constexpr std::chrono::milliseconds kReportInterval{1000};
constexpr std::chrono::milliseconds kTransportFeedbackInterval{100};
// Bounds the arrivals kept for one transport feedback; beyond it the lowest sequence numbers are
// dropped first.
constexpr std::size_t kMaxFeedbackPackets = 1000;

}  // namespace

RtcConfig RtcConfig::defaults() {
  RtcConfig c;
  Codec opus;
  opus.min_ptime_ms = 10;
  opus.use_inband_fec = true;
  // Makes send_rtp number its packets for the whole transport, and handle_rtp note arrivals for
  // feedback to the peer.
  opus.feedback.transport_cc = true;
  c.codecs.push_back(opus);
  return c;
}

Result<std::unique_ptr<Rtc>> Rtc::create(RtcConfig config, Instant now) {
  auto certificate = KESTRUNE_TRY(Certificate::generate());
  return std::unique_ptr<Rtc>(new Rtc(std::move(config), std::move(certificate), now));
}

// Members are initialised in the order of their declaration: config_ has to come before ice_,
// which reads it, and certificate_ before dtls_, which moves the pointer away. Both roles are
// starting values that set_controlling and start_dtls replace.
Rtc::Rtc(RtcConfig config, std::shared_ptr<Certificate> certificate, Instant now)
    : config_(std::move(config)),
      certificate_(certificate),
      ice_(IceCredentials::random(), IceRole::controlled, config_.ice),
      dtls_(std::move(certificate), DtlsRole::client),
      now_(now) {
  ice_.set_lite(config_.ice_lite);
  // Names this side in the feedback and receiver reports it sends, which belong to no send stream.
  RAND_bytes(reinterpret_cast<unsigned char*>(&rtcp_ssrc_), sizeof rtcp_ssrc_);
}

Rtc::~Rtc() = default;

Result<void> Rtc::add_local_candidate(Candidate candidate) {
  return ice_.add_local_candidate(std::move(candidate));
}
Result<void> Rtc::add_remote_candidate(Candidate candidate) {
  return ice_.add_remote_candidate(std::move(candidate));
}

void Rtc::set_controlling(bool controlling) {
  ice_.set_role(controlling ? IceRole::controlling : IceRole::controlled);
}

void Rtc::set_remote_credentials(std::string ufrag, std::string pwd) {
  ice_.set_remote_credentials(std::move(ufrag), std::move(pwd));
  // Whatever ICE has ready with the new credentials is collected at once, not at the next datagram
  // or timeout.
  pump_ice();
}

void Rtc::set_remote_fingerprint(Fingerprint fingerprint) {
  dtls_.set_remote_fingerprint(std::move(fingerprint));
}

Result<void> Rtc::start_dtls(bool active) {
  // The role can be chosen only before the handshake begins, so a second call fails and leaves the
  // running one alone.
  if (dtls_.started()) return fail("DTLS: already started");
  dtls_.set_role(active ? DtlsRole::client : DtlsRole::server);
  return dtls_.start(now_);
}

// A mid declared twice keeps its first kind.
void Rtc::declare_media(std::string mid, MediaKind kind) { media_.emplace(std::move(mid), kind); }

bool Rtc::has_media(std::string_view mid) const { return media_.find(mid) != media_.end(); }

Result<void> Rtc::declare_send_stream(std::string_view mid, std::uint32_t ssrc) {
  if (!has_media(mid)) return fail("rtc: no media section " + std::string(mid));
  // One SSRC may stand in only one of the two tables, since RTCP is matched to streams by SSRC
  // alone.
  if (send_.contains(ssrc) || receive_.contains(ssrc)) return fail("rtc: SSRC already in use");
  SendStream stream;
  stream.mid = std::string(mid);
  stream.ssrc = ssrc;
  stream.clock_rate = clock_rate_of(mid);
  send_[ssrc] = std::move(stream);
  return {};
}

Result<void> Rtc::expect_receive_stream(std::string_view mid, std::uint32_t ssrc, bool nack) {
  if (!has_media(mid)) return fail("rtc: no media section " + std::string(mid));
  if (send_.contains(ssrc)) return fail("rtc: SSRC already in use");
  // Expecting the same SSRC again replaces the stream, and its statistics start from nothing.
  receive_.insert_or_assign(ssrc,
                            ReceiveStream{std::string(mid), ssrc, nack, ReceiveStats(clock_rate_of(mid))});
  return {};
}

bool Rtc::remove_receive_stream(std::uint32_t ssrc) { return receive_.erase(ssrc) > 0; }

bool Rtc::has_send_stream(std::string_view mid) const {
  for (const auto& [ssrc, s] : send_)
    if (s.mid == mid) return true;
  return false;
}

// The mid plays no part: the first codec's rate holds for every section, and 48000 without a
// codec.
std::uint32_t Rtc::clock_rate_of(std::string_view) const {
  return config_.codecs.empty() ? 48000 : config_.codecs.front().clock_rate;
}

const Codec* Rtc::feedback_codec() const {
  return config_.codecs.empty() ? nullptr : &config_.codecs.front();
}

std::optional<std::pair<Address, Address>> Rtc::path() const {
  // ICE's selected pair goes first; dtls_path_ only bridges the time until there is one. Both
  // pairs hold the local address, then the remote one.
  if (auto selected = ice_.selected()) return selected;
  return dtls_path_;
}

void Rtc::pump_ice() {
  while (auto t = ice_.poll_transmit()) transmits_.push_back(std::move(*t));
  while (auto e = ice_.poll_event()) {
    if (auto* s = std::get_if<ice_event::StateChanged>(&*e)) {
      events_.push_back(rtc_event::IceStateChanged{s->state});
      if (s->state == IceState::failed) fail_with("ICE failed");
    }
  }
  // A pair selected just now may be the path that waiting DTLS output needed.
  flush_dtls();
}

void Rtc::flush_dtls() {
  auto p = path();
  // Without a path the output stays inside dtls_ and leaves with a later call.
  if (!p || !dtls_.started()) return;
  while (auto d = dtls_.poll_output()) transmits_.push_back({p->first, p->second, std::move(*d)});
}

void Rtc::fail_with(std::string reason) {
  // Only the first reason is reported. failed_ is not cleared again here, and it ends the reports,
  // the feedback and the statistics.
  if (failed_) return;
  failed_ = true;
  events_.push_back(rtc_event::Failed{std::move(reason)});
}

void Rtc::after_dtls(Result<void> result) {
  if (!result) {
    // A bad datagram is counted and otherwise survived; the connection fails only when DTLS itself
    // has given up.
    ++counters_.malformed_dtls;
    if (dtls_.failed()) fail_with(result.error().message());
  }
  // Sent before the keys are looked at, so the last handshake messages still leave when a step
  // below fails.
  flush_dtls();
  // srtp_out_ doubles as the mark that the keys are set up, so this runs once although after_dtls
  // is called for each DTLS datagram.
  if (dtls_.connected() && !srtp_out_ && !failed_) {
    const auto& keys = dtls_.srtp_keys();
    if (!keys) {
      fail_with("DTLS: the peer agreed to no SRTP profile");
      return;
    }
    // Each direction has its own key: the local one protects what is sent, the remote one opens
    // what arrives.
    auto out = SrtpSession::create(keys->profile, keys->local, SrtpSession::Direction::outbound);
    auto in = SrtpSession::create(keys->profile, keys->remote, SrtpSession::Direction::inbound);
    if (!out || !in) {
      fail_with(out ? in.error().message() : out.error().message());
      return;
    }
    // Both sessions are stored together, after both were made, so neither exists without the
    // other.
    srtp_out_ = std::make_unique<SrtpSession>(std::move(*out));
    srtp_in_ = std::make_unique<SrtpSession>(std::move(*in));
    connected_ = true;
    // The first report comes 500 ms after connecting and the next ones 1000 ms apart; the first
    // statistics are due at once.
    next_report_at_ = now_ + kReportInterval / 2;
    next_stats_at_ = now_;
    events_.push_back(rtc_event::Connected{});
  }
}

// The result tells whether the datagram was taken up, not whether it was good: media that fails to
// decrypt is counted and still gives true.
bool Rtc::handle_input(Instant now, const Address& from, const Address& to,
                       std::span<const std::uint8_t> datagram) {
  now_ = now;
  switch (classify(datagram)) {
    case PacketKind::stun: {
      auto m = stun::Message::parse(datagram);
      if (!m) {
        ++counters_.malformed_stun;
        return false;
      }
      if (!ice_.accepts(*m)) return false;
      ice_.handle_packet(now, from, to, *m);
      pump_ice();
      return true;
    }
    case PacketKind::dtls: {
      // DTLS sees only datagrams from addresses ICE already knows; others are counted and dropped
      // before they are parsed.
      if (!ice_.knows_remote(from)) {
        ++counters_.unknown_source;
        return false;
      }
      if (!dtls_.started() || dtls_.failed()) return false;
      // Until ICE selects a pair, DTLS answers go back the way this datagram came, provided ICE
      // has found that pair valid. `to` is the local side and so stands first.
      if (!ice_.selected() && ice_.is_valid_pair(to, from)) dtls_path_ = {to, from};
      after_dtls(dtls_.handle_input(now, datagram));
      return true;
    }
    case PacketKind::rtp:
    case PacketKind::rtcp: {
      if (!ice_.knows_remote(from)) {
        ++counters_.unknown_source;
        return false;
      }
      // Media can overtake the end of the handshake. It cannot be opened without keys, so it is
      // counted and dropped, not kept for later.
      if (!srtp_in_) {
        ++counters_.early_media;
        return false;
      }
      if (classify(datagram) == PacketKind::rtp)
        handle_rtp(datagram);
      else
        handle_rtcp(datagram);
      return true;
    }
    default:
      ++counters_.unknown_kind;
      return false;
  }
}

void Rtc::handle_rtp(std::span<const std::uint8_t> datagram) {
  // Decryption works in place, so it gets a copy and the caller's bytes stay as they are.
  std::vector<std::uint8_t> packet(datagram.begin(), datagram.end());
  if (!srtp_in_->unprotect_rtp(packet)) {
    ++counters_.srtp_failures;
    return;
  }
  auto view = read_rtp(packet, config_.extensions);
  if (!view) {
    ++counters_.malformed_rtp;
    return;
  }
  auto it = receive_.find(view->header.ssrc);
  if (it == receive_.end()) {
    ++counters_.unknown_ssrc;
    return;
  }
  ReceiveStream& stream = it->second;
  const Codec* codec = feedback_codec();
  // This must come before on_packet, which would move the highest sequence up to this packet and
  // hide the gap. The first packet of a stream has nothing to be compared with.
  if (stream.nack && codec && codec->feedback.nack && stream.stats.packets() > 0) {
    // Ask at once for what a forward jump skipped (a short gap only).
    auto top = static_cast<std::uint16_t>(stream.stats.extended_highest());
    // The 16-bit difference carries over the wrap: with 65534 on top, sequence 1 gives 3, and
    // 65535 and 0 are asked for. A repeat gives 0 and a slightly late packet a number near 65535,
    // so neither asks for anything.
    auto gap = static_cast<std::uint16_t>(view->header.sequence - top);
    if (gap > 1 && gap <= 64) {
      rtcp::Nack nack{rtcp_ssrc_, stream.ssrc, {}};
      for (std::uint16_t s = static_cast<std::uint16_t>(top + 1); s != view->header.sequence; ++s)
        nack.lost.push_back(s);
      std::vector<std::uint8_t> packet;
      write_rtcp(nack, packet);
      send_protected_rtcp(std::move(packet));
      ++counters_.nacks_sent;
    }
  }
  stream.stats.on_packet(view->header.sequence, view->header.timestamp, now_, view->payload_size);
  if (codec && codec->feedback.transport_cc && view->header.transport_sequence)
    note_transport_sequence(*view->header.transport_sequence, stream.ssrc);
  rtc_event::Media media;
  media.mid = stream.mid;
  media.ssrc = stream.ssrc;
  media.payload_type = view->header.payload_type;
  media.sequence = view->header.sequence;
  media.timestamp = view->header.timestamp;
  media.marker = view->header.marker;
  // The offsets refer to the decrypted copy, which ends with this call, so the event gets its own
  // payload.
  auto begin = packet.begin() + static_cast<std::ptrdiff_t>(view->payload_offset);
  media.payload.assign(begin, begin + static_cast<std::ptrdiff_t>(view->payload_size));
  events_.push_back(std::move(media));
}

void Rtc::handle_rtcp(std::span<const std::uint8_t> datagram) {
  std::vector<std::uint8_t> packet(datagram.begin(), datagram.end());
  if (!srtp_in_->unprotect_rtcp(packet)) {
    ++counters_.srtp_failures;
    return;
  }
  auto packets = read_rtcp(packet);
  if (!packets) {
    ++counters_.malformed_rtcp;
    return;
  }
  // The NTP times in reports are wall-clock times, so the round trip is taken against the system
  // clock and not now_.
  auto now_ntp = ntp_time(std::chrono::system_clock::now());
  // Report blocks describe streams this side sends; a block about another SSRC is passed over.
  auto blocks = [&](const std::vector<ReportBlock>& reports) {
    for (const auto& b : reports) {
      auto it = send_.find(b.ssrc);
      if (it == send_.end()) continue;
      // A block that yields no round trip leaves the earlier value standing.
      if (auto rtt = round_trip(b, now_ntp)) it->second.rtt = rtt;
      // The fraction counts in 256ths: 64 becomes 0.25.
      it->second.loss = b.fraction_lost / 256.0f;
      it->second.remote_jitter = b.jitter;
    }
  };
  const Codec* codec = feedback_codec();
  // A keyframe request for an SSRC that is not sent here finds no mid and makes no event.
  auto mid_of = [&](std::uint32_t ssrc) -> std::optional<std::string> {
    auto it = send_.find(ssrc);
    if (it == send_.end()) return std::nullopt;
    return it->second.mid;
  };
  for (const auto& p : *packets) {
    if (auto* sr = std::get_if<rtcp::SenderReport>(&p)) {
      if (auto it = receive_.find(sr->ssrc); it != receive_.end())
        it->second.stats.on_sender_report(sr->ntp, now_);
      blocks(sr->reports);
    } else if (auto* rr = std::get_if<rtcp::ReceiverReport>(&p)) {
      blocks(rr->reports);
    } else if (auto* pli = std::get_if<rtcp::Pli>(&p)) {
      if (codec && codec->feedback.pli)
        if (auto mid = mid_of(pli->media))
          events_.push_back(rtc_event::KeyframeRequest{*mid, pli->media, false});
    } else if (auto* fir = std::get_if<rtcp::Fir>(&p)) {
      if (codec && codec->feedback.fir)
        for (const auto& [ssrc, seq] : fir->entries)
          if (auto mid = mid_of(ssrc)) events_.push_back(rtc_event::KeyframeRequest{*mid, ssrc, true});
    } else if (auto* remb = std::get_if<rtcp::Remb>(&p)) {
      if (codec && codec->feedback.remb) events_.push_back(rtc_event::Bitrate{remb->bitrate});
    } else if (std::holds_alternative<rtcp::Nack>(p)) {
      ++counters_.nacks_received;  // not answered: nothing is kept for retransmission
    } else if (auto* twcc = std::get_if<rtcp::TransportFeedback>(&p)) {
      // Only a total is kept: a delta without a value stands for a packet the peer did not get.
      for (const auto& d : twcc->deltas) counters_.twcc_acked += d.has_value();
    }
  }
}

Result<void> Rtc::send_rtp(std::string_view mid, std::uint8_t payload_type, std::uint16_t sequence,
                           std::uint32_t rtp_time, std::chrono::system_clock::time_point wall,
                           std::span<const std::uint8_t> payload, bool marker) {
  SendStream* stream = nullptr;
  for (auto& [ssrc, s] : send_)
    if (s.mid == mid) stream = &s;
  if (stream == nullptr) return fail("rtc: no send stream for mid " + std::string(mid));
  auto p = path();
  if (!srtp_out_ || !p) return fail("rtc: not connected");
  RtpHeader h;
  h.marker = marker;
  h.payload_type = payload_type;
  h.sequence = sequence;
  h.timestamp = rtp_time;
  h.ssrc = stream->ssrc;
  h.mid = stream->mid;
  const Codec* codec = feedback_codec();
  // One counter serves all send streams, because the number belongs to the transport and not to an
  // SSRC. It is used up even when protection fails below.
  if (codec && codec->feedback.transport_cc) h.transport_sequence = transport_sequence_++;
  auto packet = rtc::write_rtp(h, config_.extensions, payload);
  KESTRUNE_TRY(srtp_out_->protect_rtp(packet));
  // Counted only once the packet is protected, so sender reports tell of packets that were queued.
  // The bytes are payload alone, without headers.
  ++stream->packets;
  stream->bytes += payload.size();
  // These two belong together: send_reports carries the RTP time forward from this pair.
  stream->last_rtp_time = rtp_time;
  stream->last_wall = wall;
  transmits_.push_back({p->first, p->second, std::move(packet)});
  return {};
}

Result<void> Rtc::request_keyframe(std::uint32_t ssrc, bool full) {
  if (!receive_.contains(ssrc)) return fail("rtc: no incoming stream with that SSRC");
  if (!srtp_out_) return fail("rtc: not connected");
  std::vector<std::uint8_t> packet;
  if (full)
    write_rtcp(rtcp::Fir{rtcp_ssrc_, {{ssrc, 0}}}, packet);
  else
    write_rtcp(rtcp::Pli{rtcp_ssrc_, ssrc}, packet);
  send_protected_rtcp(std::move(packet));
  return {};
}

void Rtc::send_protected_rtcp(std::vector<std::uint8_t> packet) {
  auto p = path();
  // RTCP is best effort here: without a path or keys, or when protection fails, the packet is
  // dropped and the caller is not told.
  if (!p || !srtp_out_ || !srtp_out_->protect_rtcp(packet)) return;
  transmits_.push_back({p->first, p->second, std::move(packet)});
}

// Builds one compound packet: a sender report for each stream that has sent, receiver reports for
// the blocks left over, and the source description last.
void Rtc::send_reports(Instant now) {
  std::vector<ReportBlock> blocks;
  for (auto& [ssrc, r] : receive_)
    if (r.stats.packets() > 0) blocks.push_back(r.stats.report(ssrc, now));
  auto wall = std::chrono::system_clock::now();
  std::vector<std::uint8_t> packet;
  std::uint32_t sdes_ssrc = rtcp_ssrc_;
  bool first = true;
  for (auto& [ssrc, s] : send_) {
    if (s.packets == 0) continue;
    rtcp::SenderReport sr;
    sr.ssrc = ssrc;
    sr.ntp = ntp_time(wall);
    auto since = std::chrono::duration_cast<std::chrono::microseconds>(wall - s.last_wall).count();
    // Carries the last packet's RTP time forward to this moment: at 48000 Hz, 20000 µs later adds
    // 960. A wall clock set back counts as no time passed.
    sr.rtp_time = s.last_rtp_time +
                  static_cast<std::uint32_t>(std::max<std::int64_t>(0, since) * s.clock_rate / 1000000);
    sr.packets = static_cast<std::uint32_t>(s.packets);
    sr.octets = static_cast<std::uint32_t>(s.bytes);
    if (first) {
      // A report has room for 31 blocks, its count field being five bits wide. Of 40 blocks, the
      // first sender report takes 31 and a receiver report below the other 9.
      for (std::size_t i = 0; i < blocks.size() && i < 31; ++i) sr.reports.push_back(blocks[i]);
      blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(sr.reports.size()));
      sdes_ssrc = ssrc;
      first = false;
    }
    write_rtcp(sr, packet);
  }
  // The second condition gives an empty receiver report when there is nothing to tell, since a
  // compound packet has to begin with a report. Each pass fills the packet and takes blocks away,
  // so the loop ends.
  while (!blocks.empty() || packet.empty()) {
    rtcp::ReceiverReport rr{rtcp_ssrc_, {}};
    for (std::size_t i = 0; i < blocks.size() && i < 31; ++i) rr.reports.push_back(blocks[i]);
    blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(rr.reports.size()));
    write_rtcp(rr, packet);
  }
  write_rtcp(rtcp::Sdes{{{sdes_ssrc, config_.cname}}}, packet);
  send_protected_rtcp(std::move(packet));
}

void Rtc::note_transport_sequence(std::uint16_t sequence, std::uint32_t ssrc) {
  std::int64_t unwrapped = sequence;
  if (twcc_last_) {
    // The signed 16-bit step takes the shorter way round the wrap: after 65534, number 2 is a step
    // of 4 and becomes 65538, while a late 65530 is a step of -4 and stays 65530.
    auto step = static_cast<std::int16_t>(sequence - static_cast<std::uint16_t>(*twcc_last_));
    unwrapped = *twcc_last_ + step;
  }
  // Only a higher number moves the reference, so late packets do not pull it back.
  if (!twcc_last_ || unwrapped > *twcc_last_) twcc_last_ = unwrapped;
  // A feedback packet names one media SSRC: that of the first packet noted since the last
  // feedback.
  if (twcc_arrivals_.empty()) twcc_media_ssrc_ = ssrc;
  // A repeated number keeps its first arrival time.
  twcc_arrivals_.emplace(unwrapped, now_);
  while (twcc_arrivals_.size() > kMaxFeedbackPackets) twcc_arrivals_.erase(twcc_arrivals_.begin());
  // The first packet after a feedback starts the timer and later ones leave it alone, so a steady
  // flow cannot put the feedback off and a silent peer causes none.
  if (!next_twcc_at_) next_twcc_at_ = now_ + kTransportFeedbackInterval;
}

void Rtc::send_transport_feedback() {
  if (twcc_arrivals_.empty()) return;
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  Instant origin = twcc_arrivals_.begin()->second - std::chrono::hours(1);  // keeps times positive
  rtcp::TransportFeedback fb;
  fb.sender = rtcp_ssrc_;
  fb.media = twcc_media_ssrc_;
  fb.base_sequence = static_cast<std::uint16_t>(twcc_arrivals_.begin()->first);
  fb.feedback_count = twcc_feedback_count_++;
  auto first_us = duration_cast<microseconds>(twcc_arrivals_.begin()->second - origin).count();
  fb.reference_time = static_cast<std::int32_t>((first_us / 64000) & 0x7FFFFF);
  std::int64_t previous = (first_us / 64000) * 64000;
  std::int64_t last = twcc_arrivals_.rbegin()->first;
  // The map is sorted by unwrapped number, so the walk goes over a 16-bit wrap in order. A number
  // without an arrival becomes an empty delta, which reports it as not received.
  for (std::int64_t seq = twcc_arrivals_.begin()->first; seq <= last; ++seq) {
    auto it = twcc_arrivals_.find(seq);
    if (it == twcc_arrivals_.end()) {
      fb.deltas.emplace_back();
      continue;
    }
    auto at = duration_cast<microseconds>(it->second - origin).count();
    // Times go out as steps of 250 µs: a packet 20 ms after the one before it gives 80, and one
    // that arrived earlier gives a negative step. The clamp keeps it within 16 bits.
    auto ticks = static_cast<std::int32_t>(std::clamp<std::int64_t>((at - previous) / 250, -32768, 32767));
    // Moves on by the rounded step, not the true time, so rounding does not add up: 1100 µs gives
    // 4 ticks, and the 100 µs left over count towards the next delta.
    previous += std::int64_t{ticks} * 250;
    fb.deltas.emplace_back(ticks);
  }
  // Each arrival is reported once. twcc_last_ stays, so unwrapping goes on across feedbacks.
  twcc_arrivals_.clear();
  std::vector<std::uint8_t> packet;
  write_rtcp(fb, packet);
  send_protected_rtcp(std::move(packet));
  ++counters_.twcc_feedback_sent;
}

void Rtc::emit_stats() {
  // Send streams are listed even before their first packet, receive streams only after theirs.
  for (const auto& [ssrc, s] : send_)
    events_.push_back(
        rtc_event::EgressStats{s.mid, ssrc, s.bytes, s.packets, s.rtt, s.loss, s.remote_jitter});
  for (const auto& [ssrc, r] : receive_)
    if (r.stats.packets() > 0)
      events_.push_back(rtc_event::IngressStats{r.mid, ssrc, r.stats.bytes(), r.stats.packets(),
                                                r.stats.last_fraction_lost(), r.stats.jitter()});
}

void Rtc::handle_timeout(Instant now) {
  now_ = now;
  // ICE and DTLS go first because either may fail the connection in this very call, and then
  // nothing below is sent.
  ice_.handle_timeout(now);
  pump_ice();
  if (dtls_.started()) {
    dtls_.handle_timeout(now);
    // Counts only until the connection is up; later DTLS trouble does not end running media here.
    if (dtls_.failed() && !connected_) fail_with("DTLS: handshake timed out");
    flush_dtls();
  }
  if (connected_ && !failed_) {
    if (next_report_at_ && *next_report_at_ <= now) {
      send_reports(now);
      next_report_at_ = now + kReportInterval;
    }
    if (next_twcc_at_ && *next_twcc_at_ <= now) {
      send_transport_feedback();
      next_twcc_at_.reset();
    }
    if (next_stats_at_ && *next_stats_at_ <= now) {
      emit_stats();
      // Keeps the rhythm of the due times, but skips turns missed in a long pause: due at 1 s with
      // a 1 s interval and called at 5 s, the next is due at 5 s and not at 2 s.
      next_stats_at_ = std::max(*next_stats_at_ + config_.stats_interval, now);
    }
  }
}

std::optional<Transmit> Rtc::poll_transmit() {
  if (transmits_.empty()) return std::nullopt;
  Transmit t = std::move(transmits_.front());
  transmits_.pop_front();
  return t;
}

std::optional<RtcEvent> Rtc::poll_event() {
  if (events_.empty()) return std::nullopt;
  RtcEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

// Gives the earliest time at which handle_timeout has work, or none. The conditions follow that
// method's, so a failed connection asks for no wake-up for reports, statistics or feedback.
std::optional<Instant> Rtc::poll_timeout() const {
  std::optional<Instant> at = ice_.poll_timeout();
  auto take = [&](std::optional<Instant> t) {
    if (t && (!at || *t < *at)) at = t;
  };
  // The DTLS timer matters only while the handshake is under way.
  if (dtls_.started() && !dtls_.connected()) take(dtls_.poll_timeout());
  if (connected_ && !failed_) {
    take(next_report_at_);
    take(next_stats_at_);
    take(next_twcc_at_);
  }
  return at;
}

}  // namespace kestrune::rtc
