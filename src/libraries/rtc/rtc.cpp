/*
 * Drives one peer connection as a state machine: each call passes in a datagram or the current
 * time, and the results wait in a queue of packets to send and a queue of events. A datagram is
 * classified first, then goes to ICE, DTLS or the SRTP-protected media handlers. ICE supplies the
 * address pair, DTLS sends over it and yields the keys, and from then on RTP and RTCP can flow
 * both ways. Reports, transport feedback, repeated NACKs and statistics run from handle_timeout,
 * which the owner must call by the time poll_timeout gives. The handlers share now_, set on entry
 * by handle_input and handle_timeout.
 */
#include "rtc/rtc.hpp"

#include <openssl/rand.h>

#include <algorithm>

#include "rtc/demux.hpp"
#include "rtc/srtp.hpp"

namespace kestrune::rtc {
namespace {

// The first report goes out half an interval after connecting; later ones follow a full interval
// after the one before.
constexpr std::chrono::milliseconds kReportInterval{1000};
constexpr std::chrono::milliseconds kTransportFeedbackInterval{100};
constexpr std::size_t kMaxFeedbackPackets = 1000;
// Retransmission: a sender keeps its last 1024 packets (a second and more of
// a 5 Mbit/s share); a receiver asks again every 20 ms, ten times at most,
// for at most 512 packets at once, then counts the rest as lost.
constexpr std::size_t kRtxHistory = 1024;
// The first request counts as a try. A packet found missing at 0 ms is asked for at 0, 20, up to
// 180 ms, and dropped from the list at 200 ms if timeouts run on time.
constexpr std::chrono::milliseconds kNackRetry{20};
constexpr int kNackTries = 10;
constexpr std::size_t kMaxMissing = 512;
// Largest forward jump that triggers a NACK: a jump of 64 asks for the 63 packets between, a
// larger one asks for none.
constexpr std::uint16_t kMaxNackGap = 64;

}  // namespace

// Of the feedback kinds only transport_cc is switched on, so with these defaults incoming NACK,
// PLI, FIR and REMB support stays off for the codec; payload type and clock rate come from Codec's
// own initialisers.
RtcConfig RtcConfig::defaults() {
  RtcConfig c;
  Codec opus;
  opus.min_ptime_ms = 10;
  opus.use_inband_fec = true;
  opus.feedback.transport_cc = true;
  c.codecs.push_back(opus);
  return c;
}

// Generating the certificate can fail and a constructor cannot return an error, so it is done here
// and the constructor stays private.
Result<std::unique_ptr<Rtc>> Rtc::create(RtcConfig config, Instant now) {
  auto certificate = KESTRUNE_TRY(Certificate::generate());
  return std::unique_ptr<Rtc>(new Rtc(std::move(config), std::move(certificate), now));
}

// Members initialise in the order the class declares them. config_ must come before ice_, which
// reads config_.ice, and certificate_ copies the shared pointer before dtls_ moves it away.
Rtc::Rtc(RtcConfig config, std::shared_ptr<Certificate> certificate, Instant now)
    : config_(std::move(config)),
      certificate_(certificate),
      ice_(IceCredentials::random(), IceRole::controlled, config_.ice),
      dtls_(std::move(certificate), DtlsRole::client),
      now_(now) {
  ice_.set_lite(config_.ice_lite);
  RAND_bytes(reinterpret_cast<unsigned char*>(&rtcp_ssrc_), sizeof rtcp_ssrc_);
}

// Defined here because the header only forward-declares SrtpSession, and unique_ptr needs the
// complete type to delete it.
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

// New credentials may give the agent something to send or report, so its output is collected at
// once.
void Rtc::set_remote_credentials(std::string ufrag, std::string pwd) {
  ice_.set_remote_credentials(std::move(ufrag), std::move(pwd));
  pump_ice();
}

void Rtc::set_remote_fingerprint(Fingerprint fingerprint) {
  dtls_.set_remote_fingerprint(std::move(fingerprint));
}

// The role has to be set before the handshake starts, so a second call fails before touching it.
// Nothing is queued here: the first flight leaves on a later flush_dtls, from pump_ice or
// handle_timeout.
Result<void> Rtc::start_dtls(bool active) {
  if (dtls_.started()) return fail("DTLS: already started");
  dtls_.set_role(active ? DtlsRole::client : DtlsRole::server);
  return dtls_.start(now_);
}

// Declaring the same mid again keeps the first kind, since emplace does not overwrite.
void Rtc::declare_media(std::string mid, MediaKind kind) { media_.emplace(std::move(mid), kind); }

bool Rtc::has_media(std::string_view mid) const { return media_.find(mid) != media_.end(); }

Result<void> Rtc::declare_send_stream(std::string_view mid, std::uint32_t ssrc,
                                      std::optional<std::uint32_t> rtx_ssrc) {
  if (!has_media(mid)) return fail("rtc: no media section " + std::string(mid));
  if (send_.contains(ssrc) || receive_.contains(ssrc)) return fail("rtc: SSRC already in use");
  // The RTX SSRC must differ from the stream's own and from the media SSRCs in both directions,
  // because incoming packets and reports are matched by SSRC alone.
  if (rtx_ssrc && (*rtx_ssrc == ssrc || send_.contains(*rtx_ssrc) || receive_.contains(*rtx_ssrc)))
    return fail("rtc: RTX SSRC already in use");
  SendStream stream;
  stream.mid = std::string(mid);
  stream.ssrc = ssrc;
  stream.clock_rate = clock_rate_of(mid);
  const Codec* codec = codec_of(mid);
  // If the codec has no RTX payload type, the call still succeeds but rtx_ssrc is dropped. The
  // history then stays empty, which send_rtp takes as a sign to keep no packets.
  if (rtx_ssrc && codec && codec->rtx_payload_type) {
    stream.rtx_ssrc = rtx_ssrc;
    stream.history.resize(kRtxHistory);
  }
  send_[ssrc] = std::move(stream);
  return {};
}

Result<void> Rtc::expect_receive_stream(std::string_view mid, std::uint32_t ssrc, bool nack,
                                        std::optional<std::uint32_t> rtx_ssrc) {
  if (!has_media(mid)) return fail("rtc: no media section " + std::string(mid));
  if (send_.contains(ssrc)) return fail("rtc: SSRC already in use");
  if (rtx_ssrc && (*rtx_ssrc == ssrc || send_.contains(*rtx_ssrc) || receive_.contains(*rtx_ssrc)))
    return fail("rtc: RTX SSRC already in use");
  // Expecting a known SSRC again replaces the stream, with fresh statistics and no missing
  // packets. The old entry has to go first, as emplace would leave it in place, and its RTX
  // mapping goes with it.
  remove_receive_stream(ssrc);
  ReceiveStream stream{std::string(mid), ssrc, nack, ReceiveStats(clock_rate_of(mid)), rtx_ssrc, {}};
  receive_.emplace(ssrc, std::move(stream));
  if (rtx_ssrc) rtx_receive_[*rtx_ssrc] = ssrc;
  return {};
}

bool Rtc::remove_receive_stream(std::uint32_t ssrc) {
  auto it = receive_.find(ssrc);
  if (it == receive_.end()) return false;
  // The RTX mapping is erased while the stream entry still exists, since that entry holds the key.
  if (it->second.rtx_ssrc) rtx_receive_.erase(*it->second.rtx_ssrc);
  receive_.erase(it);
  return true;
}

bool Rtc::has_send_stream(std::string_view mid) const {
  for (const auto& [ssrc, s] : send_)
    if (s.mid == mid) return true;
  return false;
}

std::uint32_t Rtc::clock_rate_of(std::string_view mid) const {
  const Codec* codec = codec_of(mid);
  return codec ? codec->clock_rate : 48000;
}

// Falls back to the first codec if the mid is undeclared or its kind has no codec: with the
// default config a video section resolves to the Opus entry. Returns null only for an empty codec
// list. The pointer refers into config_.codecs, so that vector must not change while it is held.
const Codec* Rtc::codec_of(std::string_view mid) const {
  if (config_.codecs.empty()) return nullptr;
  if (auto it = media_.find(mid); it != media_.end())
    for (const auto& c : config_.codecs)
      if (c.kind == it->second) return &c;
  return &config_.codecs.front();
}

// A codec without an RTX payload type matches nothing here, since an empty optional never equals a
// number.
const Codec* Rtc::codec_with_rtx_type(std::uint8_t rtx_payload_type) const {
  for (const auto& c : config_.codecs)
    if (c.rtx_payload_type == rtx_payload_type) return &c;
  return nullptr;
}

// The pair is local address first, then remote. ICE's selected pair takes precedence; until there
// is one, the pair that last brought a DTLS datagram over a valid ICE pair stands in.
std::optional<std::pair<Address, Address>> Rtc::path() const {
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
  // Handling ICE may just have opened a path, so DTLS output held back until now can leave.
  flush_dtls();
}

void Rtc::flush_dtls() {
  auto p = path();
  // Without a path the output is left inside dtls_ and is picked up by a later call.
  if (!p || !dtls_.started()) return;
  while (auto d = dtls_.poll_output()) transmits_.push_back({p->first, p->second, std::move(*d)});
}

void Rtc::fail_with(std::string reason) {
  // Only the first failure is reported, so the owner sees at most one Failed event; failed_ is
  // never cleared.
  if (failed_) return;
  failed_ = true;
  events_.push_back(rtc_event::Failed{std::move(reason)});
}

void Rtc::after_dtls(Result<void> result) {
  if (!result) {
    ++counters_.malformed_dtls;
    // One bad datagram does not end the connection; it is only counted, unless DTLS itself has
    // moved to its failed state.
    if (dtls_.failed()) fail_with(result.error().message());
  }
  // Flushed before the checks below, so the last handshake messages go out even when this call
  // ends in a failure.
  flush_dtls();
  // The test on srtp_out_ makes keying happen once; later DTLS input finds the sessions in place
  // and skips this block.
  if (dtls_.connected() && !srtp_out_ && !failed_) {
    const auto& keys = dtls_.srtp_keys();
    if (!keys) {
      fail_with("DTLS: the peer agreed to no SRTP profile");
      return;
    }
    auto out = SrtpSession::create(keys->profile, keys->local, SrtpSession::Direction::outbound);
    auto in = SrtpSession::create(keys->profile, keys->remote, SrtpSession::Direction::inbound);
    // Both directions are created before either is stored, so the connection never holds just one
    // of the two sessions.
    if (!out || !in) {
      fail_with(out ? in.error().message() : out.error().message());
      return;
    }
    srtp_out_ = std::make_unique<SrtpSession>(std::move(*out));
    srtp_in_ = std::make_unique<SrtpSession>(std::move(*in));
    connected_ = true;
    next_report_at_ = now_ + kReportInterval / 2;
    // The first statistics are due at once, on the next handle_timeout.
    next_stats_at_ = now_;
    events_.push_back(rtc_event::Connected{});
  }
}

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
      // STUN is admitted by the agent's own check of the message, not by source address as DTLS
      // and media are below.
      if (!ice_.accepts(*m)) return false;
      ice_.handle_packet(now, from, to, *m);
      pump_ice();
      return true;
    }
    case PacketKind::dtls: {
      if (!ice_.knows_remote(from)) {
        ++counters_.unknown_source;
        return false;
      }
      if (!dtls_.started() || dtls_.failed()) return false;
      // Before ICE selects a pair, DTLS replies go back the way the datagram came, provided ICE
      // counts that pair as valid. From here on path() can return an address pair.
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
      // Media that overtakes the end of the handshake is counted and dropped, not kept for later.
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
  // Decryption rewrites the buffer in place, while the caller's datagram is read-only, so it works
  // on a copy.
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
  // Copied out of the view because a retransmission replaces all four values with those of the
  // packet it carries.
  std::uint16_t sequence = view->header.sequence;
  std::uint8_t payload_type = view->header.payload_type;
  std::size_t payload_offset = view->payload_offset;
  std::size_t payload_size = view->payload_size;
  auto it = receive_.find(view->header.ssrc);
  if (it == receive_.end()) {
    // A retransmission (RFC 4588): the original sequence number, then the
    // original payload, under the RTX payload type of the codec.
    auto rtx = rtx_receive_.find(view->header.ssrc);
    const Codec* codec = codec_with_rtx_type(payload_type);
    if (rtx == rtx_receive_.end()) {
      ++counters_.unknown_ssrc;
      return;
    }
    if (codec == nullptr || payload_size < 2) {
      ++counters_.malformed_rtp;
      return;
    }
    it = receive_.find(rtx->second);
    if (it == receive_.end()) {
      ++counters_.unknown_ssrc;
      return;
    }
    // The first two payload bytes are the original number, high byte first: 0x12 0x34 gives
    // 0x1234. They are then cut off the payload.
    sequence = static_cast<std::uint16_t>(packet[payload_offset] << 8 | packet[payload_offset + 1]);
    payload_type = codec->payload_type;
    payload_offset += 2;
    payload_size -= 2;
    // Only what is still missing is taken; a late duplicate is not media twice.
    if (!it->second.missing.contains(sequence)) return;
    ++counters_.recovered;
  }
  ReceiveStream& stream = it->second;
  const Codec* codec = codec_of(stream.mid);
  // Must run before on_packet: the gap is measured against the highest sequence number seen before
  // this packet.
  if (stream.nack && codec && codec->feedback.nack) note_arrival(stream, sequence);
  stream.stats.on_packet(sequence, view->header.timestamp, now_, payload_size);
  // The number comes from the packet's own header, so a recovered packet is reported under the
  // transport number of its retransmission.
  if (codec && codec->feedback.transport_cc && view->header.transport_sequence)
    note_transport_sequence(*view->header.transport_sequence, stream.ssrc);
  rtc_event::Media media;
  media.mid = stream.mid;
  media.ssrc = stream.ssrc;
  media.payload_type = payload_type;
  media.sequence = sequence;
  media.timestamp = view->header.timestamp;
  media.marker = view->header.marker;
  auto begin = packet.begin() + static_cast<std::ptrdiff_t>(payload_offset);
  media.payload.assign(begin, begin + static_cast<std::ptrdiff_t>(payload_size));
  events_.push_back(std::move(media));
}

void Rtc::note_arrival(ReceiveStream& stream, std::uint16_t sequence) {
  // A packet that fills a known hole opens no new one, and the first packet of a stream has
  // nothing before it to compare with.
  if (stream.missing.erase(sequence) > 0 || stream.stats.packets() == 0) return;
  // Ask at once for what a forward jump skipped (a short gap only), and
  // again later until it comes.
  auto top = static_cast<std::uint16_t>(stream.stats.extended_highest());
  // The 16-bit difference handles wrap-around: top 65534 and sequence 1 give 3, so 65535 and 0 are
  // missing. A late packet, such as 100 after 105, gives 65531 and fails the limit below.
  auto gap = static_cast<std::uint16_t>(sequence - top);
  if (gap <= 1 || gap > kMaxNackGap) return;
  std::vector<std::uint16_t> lost;
  // The test is != rather than < so that the loop can step from 65535 to 0.
  for (auto s = static_cast<std::uint16_t>(top + 1); s != sequence; ++s) {
    lost.push_back(s);
    // Starts at one try because the NACK sent at the end of this method is the first.
    stream.missing[s] = Missing{now_ + kNackRetry, 1};
  }
  while (stream.missing.size() > kMaxMissing) stream.missing.erase(stream.missing.begin());
  send_nack(stream, std::move(lost));
}

void Rtc::send_nack(const ReceiveStream& stream, std::vector<std::uint16_t> lost) {
  rtcp::Nack nack{rtcp_ssrc_, stream.ssrc, std::move(lost)};
  std::vector<std::uint8_t> packet;
  write_rtcp(nack, packet);
  send_protected_rtcp(std::move(packet));
  ++counters_.nacks_sent;
}

// Gathers all due packets of a stream into one NACK. The time is tested before the tries, so the
// last request also gets its full wait before the entry is erased.
void Rtc::ask_again(Instant now) {
  for (auto& [ssrc, stream] : receive_) {
    std::vector<std::uint16_t> lost;
    for (auto m = stream.missing.begin(); m != stream.missing.end();) {
      if (m->second.next_ask > now) {
        ++m;
      } else if (m->second.asked >= kNackTries) {
        m = stream.missing.erase(m);
      } else {
        lost.push_back(m->first);
        ++m->second.asked;
        m->second.next_ask = now + kNackRetry;
        ++m;
      }
    }
    if (!lost.empty()) send_nack(stream, std::move(lost));
  }
}

// Scans all missing entries, as the maps are ordered by sequence number and not by due time. Empty
// when nothing is missing, so no wake-up is needed.
std::optional<Instant> Rtc::next_nack_at() const {
  std::optional<Instant> at;
  for (const auto& [ssrc, stream] : receive_)
    for (const auto& [seq, m] : stream.missing)
      if (!at || m.next_ask < *at) at = m.next_ask;
  return at;
}

void Rtc::retransmit(SendStream& stream, std::uint16_t sequence) {
  const Codec* codec = codec_of(stream.mid);
  const SentPacket* slot = nullptr;
  // Numbers 1024 apart share a slot, for example 5 and 1029, so the stored number must match;
  // otherwise the packet has been overwritten and cannot be sent again.
  if (!stream.history.empty())
    if (const auto& kept = stream.history[sequence % kRtxHistory]; kept && kept->sequence == sequence)
      slot = &*kept;
  auto p = path();
  if (!stream.rtx_ssrc || !codec || !codec->rtx_payload_type || !slot || !srtp_out_ || !p) {
    ++counters_.not_retransmitted;
    return;
  }
  RtpHeader h;
  h.marker = slot->marker;
  h.payload_type = *codec->rtx_payload_type;
  // The RTX stream counts its own sequence numbers; the original one travels in the payload. The
  // timestamp stays that of the original packet.
  h.sequence = stream.rtx_sequence++;
  h.timestamp = slot->timestamp;
  h.ssrc = *stream.rtx_ssrc;
  h.mid = stream.mid;
  if (codec->feedback.transport_cc) h.transport_sequence = transport_sequence_++;
  std::vector<std::uint8_t> payload;
  payload.reserve(slot->payload.size() + 2);
  // Original sequence number, high byte first, in the layout handle_rtp unwraps.
  payload.push_back(static_cast<std::uint8_t>(sequence >> 8));
  payload.push_back(static_cast<std::uint8_t>(sequence));
  payload.insert(payload.end(), slot->payload.begin(), slot->payload.end());
  auto packet = rtc::write_rtp(h, config_.extensions, payload);
  if (!srtp_out_->protect_rtp(packet)) {
    ++counters_.not_retransmitted;
    return;
  }
  ++counters_.retransmitted;
  transmits_.push_back({p->first, p->second, std::move(packet)});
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
  // The same clock send_reports stamps into sender reports, so the round trip compares like with
  // like.
  auto now_ntp = ntp_time(std::chrono::system_clock::now());
  auto blocks = [&](const std::vector<ReportBlock>& reports) {
    for (const auto& b : reports) {
      auto it = send_.find(b.ssrc);
      // Report blocks for SSRCs that are not media send streams are skipped, including those for
      // our RTX streams.
      if (it == send_.end()) continue;
      // A block that yields no round trip leaves the last known value in place.
      if (auto rtt = round_trip(b, now_ntp)) it->second.rtt = rtt;
      // The loss field counts in 256ths: 64 becomes 0.25.
      it->second.loss = b.fraction_lost / 256.0f;
      it->second.remote_jitter = b.jitter;
    }
  };
  // The feedback a codec allows, for the send stream it names.
  auto send_codec = [&](std::uint32_t ssrc) -> std::pair<std::optional<std::string>, const Codec*> {
    auto it = send_.find(ssrc);
    if (it == send_.end()) return {std::nullopt, nullptr};
    return {it->second.mid, codec_of(it->second.mid)};
  };
  for (const auto& p : *packets) {
    if (auto* sr = std::get_if<rtcp::SenderReport>(&p)) {
      // The arrival time is noted so that our next report on this stream can refer back to the
      // sender report.
      if (auto it = receive_.find(sr->ssrc); it != receive_.end())
        it->second.stats.on_sender_report(sr->ntp, now_);
      blocks(sr->reports);
    } else if (auto* rr = std::get_if<rtcp::ReceiverReport>(&p)) {
      blocks(rr->reports);
    } else if (auto* pli = std::get_if<rtcp::Pli>(&p)) {
      if (auto [mid, codec] = send_codec(pli->media); mid && codec && codec->feedback.pli)
        events_.push_back(rtc_event::KeyframeRequest{*mid, pli->media, false});
    } else if (auto* fir = std::get_if<rtcp::Fir>(&p)) {
      for (const auto& [ssrc, seq] : fir->entries)
        if (auto [mid, codec] = send_codec(ssrc); mid && codec && codec->feedback.fir)
          events_.push_back(rtc_event::KeyframeRequest{*mid, ssrc, true});
    } else if (auto* remb = std::get_if<rtcp::Remb>(&p)) {
      // The estimate covers the whole connection rather than one stream, so a single codec that
      // allows REMB is enough.
      if (std::ranges::any_of(config_.codecs, [](const Codec& c) { return c.feedback.remb; }))
        events_.push_back(rtc_event::Bitrate{remb->bitrate});
    } else if (auto* nack = std::get_if<rtcp::Nack>(&p)) {
      ++counters_.nacks_received;
      auto it = send_.find(nack->media);
      // Without an RTX stream every packet asked for is counted as not retransmitted; with one,
      // retransmit does the counting for each.
      if (it != send_.end() && it->second.rtx_ssrc)
        for (std::uint16_t seq : nack->lost) retransmit(it->second, seq);
      else
        counters_.not_retransmitted += nack->lost.size();
    } else if (auto* twcc = std::get_if<rtcp::TransportFeedback>(&p)) {
      for (const auto& d : twcc->deltas) counters_.twcc_acked += d.has_value();
    }
  }
}

Result<void> Rtc::send_rtp(std::string_view mid, std::uint8_t payload_type, std::uint16_t sequence,
                           std::uint32_t rtp_time, std::chrono::system_clock::time_point wall,
                           std::span<const std::uint8_t> payload, bool marker) {
  SendStream* stream = nullptr;
  // There is no early exit, so if several send streams share a mid, the one with the highest SSRC
  // is used, as the map is ordered by SSRC.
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
  const Codec* codec = codec_of(stream->mid);
  if (codec && codec->feedback.transport_cc) h.transport_sequence = transport_sequence_++;
  auto packet = rtc::write_rtp(h, config_.extensions, payload);
  // Keeps the plain payload rather than the finished packet, because a retransmission gets a new
  // header and is encrypted anew under the RTX SSRC.
  if (!stream->history.empty())
    stream->history[sequence % kRtxHistory] =
        SentPacket{sequence, rtp_time, marker, {payload.begin(), payload.end()}};
  KESTRUNE_TRY(srtp_out_->protect_rtp(packet));
  // Counted only after encryption succeeds, so sender reports cover just the packets that were
  // queued. The byte count is payload only, without headers.
  ++stream->packets;
  stream->bytes += payload.size();
  // This pair ties the media clock to the wall clock; send_reports extrapolates from it.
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

// Drops the packet without telling the caller if there is no path, no keys or encryption fails.
void Rtc::send_protected_rtcp(std::vector<std::uint8_t> packet) {
  auto p = path();
  if (!p || !srtp_out_ || !srtp_out_->protect_rtcp(packet)) return;
  transmits_.push_back({p->first, p->second, std::move(packet)});
}

// Builds one compound packet: a sender report for each stream that has sent, receiver reports for
// the blocks left over, then the source description. Each write_rtcp call appends to the same
// buffer.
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
    // Moves the last RTP time forward to now: 20 ms after the last packet at 48000 Hz adds 20000 *
    // 48000 / 1000000 = 960. If the wall clock has stepped back, the negative span counts as zero.
    auto since = std::chrono::duration_cast<std::chrono::microseconds>(wall - s.last_wall).count();
    sr.rtp_time = s.last_rtp_time +
                  static_cast<std::uint32_t>(std::max<std::int64_t>(0, since) * s.clock_rate / 1000000);
    sr.packets = static_cast<std::uint32_t>(s.packets);
    sr.octets = static_cast<std::uint32_t>(s.bytes);
    if (first) {
      // RTCP's count field has five bits, so one report holds at most 31 blocks. With 40 blocks,
      // the first sender report takes 31 and a receiver report the other 9.
      for (std::size_t i = 0; i < blocks.size() && i < 31; ++i) sr.reports.push_back(blocks[i]);
      blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(sr.reports.size()));
      sdes_ssrc = ssrc;
      first = false;
    }
    write_rtcp(sr, packet);
  }
  // The second condition writes an empty receiver report when there is nothing to say, because a
  // compound packet has to begin with a report.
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
    // The signed 16-bit step picks the nearest match: after 65535, sequence 2 gives +3 and unwraps
    // to 65538; a late 65535 then gives -3 and lands back on 65535.
    auto step = static_cast<std::int16_t>(sequence - static_cast<std::uint16_t>(*twcc_last_));
    unwrapped = *twcc_last_ + step;
  }
  // Moves forward only, so a late packet does not pull the reference back.
  if (!twcc_last_ || unwrapped > *twcc_last_) twcc_last_ = unwrapped;
  if (twcc_arrivals_.empty()) twcc_media_ssrc_ = ssrc;
  // A duplicate keeps its first arrival time, as emplace does not overwrite.
  twcc_arrivals_.emplace(unwrapped, now_);
  while (twcc_arrivals_.size() > kMaxFeedbackPackets) twcc_arrivals_.erase(twcc_arrivals_.begin());
  // The first arrival of a batch starts the timer and later ones leave it alone, so steady traffic
  // cannot put the feedback off.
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
  for (std::int64_t seq = twcc_arrivals_.begin()->first; seq <= last; ++seq) {
    auto it = twcc_arrivals_.find(seq);
    if (it == twcc_arrivals_.end()) {
      // An empty delta marks a packet that did not arrive; every number between the first and the
      // last needs an entry.
      fb.deltas.emplace_back();
      continue;
    }
    auto at = duration_cast<microseconds>(it->second - origin).count();
    auto ticks = static_cast<std::int32_t>(std::clamp<std::int64_t>((at - previous) / 250, -32768, 32767));
    // Advances by the rounded ticks, not the true time, so rounding errors do not add up. Arrivals
    // at 0, 400 and 800 µs give 0, 1 and 2 ticks, placing the last at 750; rounding each step
    // alone would give 500.
    previous += std::int64_t{ticks} * 250;
    fb.deltas.emplace_back(ticks);
  }
  twcc_arrivals_.clear();
  std::vector<std::uint8_t> packet;
  write_rtcp(fb, packet);
  send_protected_rtcp(std::move(packet));
  ++counters_.twcc_feedback_sent;
}

// Send streams are reported even before their first packet, receive streams only once one has
// arrived.
void Rtc::emit_stats() {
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
  ice_.handle_timeout(now);
  // ICE goes first, since it may open the path that the DTLS flush below needs.
  pump_ice();
  if (dtls_.started()) {
    dtls_.handle_timeout(now);
    // Only a handshake that never completed counts as timed out.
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
      // Left unset until the next arrival starts a new batch, so an idle connection does not wake
      // up for it.
      next_twcc_at_.reset();
    }
    ask_again(now);
    if (next_stats_at_ && *next_stats_at_ <= now) {
      emit_stats();
      // Steps from the due time to hold the rhythm, but never into the past. With a 1000 ms
      // interval, a run due at 1000 and made at 1050 is next due at 2000; made at 3500, it is due
      // at 3500 rather than catching up on each one missed.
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

std::optional<Instant> Rtc::poll_timeout() const {
  std::optional<Instant> at = ice_.poll_timeout();
  auto take = [&](std::optional<Instant> t) {
    if (t && (!at || *t < *at)) at = t;
  };
  if (dtls_.started() && !dtls_.connected()) take(dtls_.poll_timeout());
  // Same condition as in handle_timeout. These deadlines are not moved on after a failure, so
  // offering them then would wake the owner again and again for nothing.
  if (connected_ && !failed_) {
    take(next_report_at_);
    take(next_stats_at_);
    take(next_twcc_at_);
    take(next_nack_at());
  }
  return at;
}

}  // namespace kestrune::rtc
