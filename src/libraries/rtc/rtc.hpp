#pragma once
// One sans-IO WebRTC connection without SDP: ICE, DTLS (with the peer pinned
// by fingerprint), SRTP/SRTCP and RTP/RTCP media sections by mid, on one UDP
// socket that its owner drives. No socket, thread or clock inside:
//
//   rtc->handle_input(now, from, to, datagram);  rtc->handle_timeout(now);
//   while (auto t = rtc->poll_transmit()) socket.send_to(t->bytes, t->destination);
//   while (auto e = rtc->poll_event()) ...;      sleep until rtc->poll_timeout()

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "rtc/address.hpp"
#include "rtc/candidate.hpp"
#include "rtc/dtls.hpp"
#include "rtc/ice.hpp"
#include "rtc/rtcp.hpp"
#include "rtc/rtp.hpp"

namespace kestrune::rtc {

class SrtpSession;

struct RtcpFeedback {
  bool transport_cc = false;
  bool nack = false;
  bool pli = false;
  bool fir = false;
  bool remb = false;
  bool operator==(const RtcpFeedback&) const = default;
};

enum class MediaKind : std::uint8_t { audio, video };

struct Codec {
  MediaKind kind = MediaKind::audio;
  std::uint8_t payload_type = 111;
  // Retransmissions (RFC 4588) of this codec's packets travel under this
  // payload type on the stream's RTX SSRC.
  std::optional<std::uint8_t> rtx_payload_type;
  std::string name = "opus";
  std::uint32_t clock_rate = 48000;
  std::uint8_t channels = 2;  // 0 for video
  std::optional<std::uint32_t> min_ptime_ms;
  bool use_inband_fec = false;
  // The codec's format parameters as the signalling names them ("a=b;c=d");
  // kept for the records, the stack itself reads nothing of them.
  std::string format_parameters;
  RtcpFeedback feedback;
  bool operator==(const Codec&) const = default;
};

struct RtcConfig {
  std::vector<Codec> codecs;  // the defaults carry Opus on 111
  std::chrono::milliseconds stats_interval{1000};
  bool ice_lite = false;
  RtpExtensionIds extensions;  // none by default: no SDP names them
  std::string cname = "kestrune";
  IceTiming ice;
  [[nodiscard]] static RtcConfig defaults();
};

namespace rtc_event {
struct IceStateChanged {
  IceState state;
};
// ICE and DTLS are both up and SRTP is keyed.
struct Connected {};
struct Media {
  std::string mid;
  std::uint32_t ssrc = 0;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  bool marker = false;
  std::vector<std::uint8_t> payload;
};
struct EgressStats {
  std::string mid;
  std::uint32_t ssrc = 0;
  std::uint64_t bytes = 0;
  std::uint64_t packets = 0;
  std::optional<std::chrono::microseconds> rtt;
  std::optional<float> loss;                   // fraction 0..1 the peer reported
  std::optional<std::uint32_t> remote_jitter;  // clock units, from the peer's report
};
struct IngressStats {
  std::string mid;
  std::uint32_t ssrc = 0;
  std::uint64_t bytes = 0;
  std::uint64_t packets = 0;
  std::optional<float> loss;
  std::uint32_t jitter = 0;  // clock units
};
struct KeyframeRequest {
  std::string mid;
  std::uint32_t ssrc = 0;
  bool full = false;  // FIR rather than PLI
};
struct Bitrate {
  std::uint64_t bits_per_second = 0;  // the peer's REMB estimate
};
// The connection cannot go on (DTLS refused, ICE failed); the reason says why.
struct Failed {
  std::string reason;
};
}  // namespace rtc_event

using RtcEvent =
    std::variant<rtc_event::IceStateChanged, rtc_event::Connected, rtc_event::Media, rtc_event::EgressStats,
                 rtc_event::IngressStats, rtc_event::KeyframeRequest, rtc_event::Bitrate, rtc_event::Failed>;

class Rtc {
 public:
  // A connection with fresh ICE credentials and its own certificate.
  [[nodiscard]] static Result<std::unique_ptr<Rtc>> create(RtcConfig config, Instant now);
  ~Rtc();
  Rtc(const Rtc&) = delete;
  Rtc& operator=(const Rtc&) = delete;

  [[nodiscard]] const RtcConfig& config() const { return config_; }

  // ICE.
  Result<void> add_local_candidate(Candidate candidate);
  Result<void> add_remote_candidate(Candidate candidate);
  void set_ice_lite(bool lite) { ice_.set_lite(lite); }
  void set_controlling(bool controlling);
  void set_remote_credentials(std::string ufrag, std::string pwd);
  [[nodiscard]] const IceCredentials& local_credentials() const { return ice_.local_credentials(); }
  [[nodiscard]] const IceAgent& ice() const { return ice_; }

  // DTLS: the peer's certificate must match this fingerprint.
  void set_remote_fingerprint(Fingerprint fingerprint);
  [[nodiscard]] const std::optional<Fingerprint>& remote_fingerprint() const {
    return dtls_.remote_fingerprint();
  }
  [[nodiscard]] bool dtls_active() const { return dtls_.started() && dtls_.role() == DtlsRole::client; }
  [[nodiscard]] const Fingerprint& local_fingerprint() const { return certificate_->fingerprint(); }
  // Active: the DTLS client, which sends the first flight once ICE has a pair.
  Result<void> start_dtls(bool active);

  // Media sections and streams.
  void declare_media(std::string mid, MediaKind kind);
  [[nodiscard]] bool has_media(std::string_view mid) const;
  // With `rtx_ssrc` (and an RTX payload type on the section's codec) the
  // stream keeps its recent packets and answers NACKs by retransmitting them
  // there; without, NACKs are counted and left unanswered.
  Result<void> declare_send_stream(std::string_view mid, std::uint32_t ssrc,
                                   std::optional<std::uint32_t> rtx_ssrc = std::nullopt);
  // With `nack`, packets missing from the stream are asked for again until
  // they arrive or the asking gives up; retransmissions on `rtx_ssrc` are
  // unwrapped back into the stream as its own packets.
  Result<void> expect_receive_stream(std::string_view mid, std::uint32_t ssrc, bool nack,
                                     std::optional<std::uint32_t> rtx_ssrc = std::nullopt);
  bool remove_receive_stream(std::uint32_t ssrc);
  [[nodiscard]] bool has_send_stream(std::string_view mid) const;
  [[nodiscard]] bool expects_ssrc(std::uint32_t ssrc) const { return receive_.contains(ssrc); }
  // One RTP packet on the send stream of `mid`: written, encrypted and queued for transmit.
  Result<void> send_rtp(std::string_view mid, std::uint8_t payload_type, std::uint16_t sequence,
                        std::uint32_t rtp_time, std::chrono::system_clock::time_point wall,
                        std::span<const std::uint8_t> payload, bool marker = false);
  // Ask the sender of an incoming video stream for a key frame.
  Result<void> request_keyframe(std::uint32_t ssrc, bool full);

  // Driving. handle_input returns false for a datagram it refused (not ours,
  // malformed, from an unknown address, undecryptable); refusals are counted.
  bool handle_input(Instant now, const Address& from, const Address& to,
                    std::span<const std::uint8_t> datagram);
  void handle_timeout(Instant now);
  [[nodiscard]] std::optional<Transmit> poll_transmit();
  [[nodiscard]] std::optional<RtcEvent> poll_event();
  [[nodiscard]] std::optional<Instant> poll_timeout() const;

  [[nodiscard]] bool connected() const { return connected_; }

  struct Counters {
    std::uint64_t malformed_stun = 0;
    std::uint64_t malformed_dtls = 0;
    std::uint64_t malformed_rtp = 0;
    std::uint64_t malformed_rtcp = 0;
    std::uint64_t srtp_failures = 0;
    std::uint64_t unknown_source = 0;
    std::uint64_t unknown_ssrc = 0;
    std::uint64_t unknown_kind = 0;
    std::uint64_t early_media = 0;  // SRTP before the keys exist
    std::uint64_t nacks_sent = 0;
    std::uint64_t nacks_received = 0;
    std::uint64_t retransmitted = 0;      // packets we sent again on an RTX stream
    std::uint64_t not_retransmitted = 0;  // asked for but no longer (or never) kept
    std::uint64_t recovered = 0;          // RTX packets unwrapped into their stream
    std::uint64_t twcc_feedback_sent = 0;
    std::uint64_t twcc_acked = 0;  // our packets the peer's transport-wide feedback saw arrive
  };
  [[nodiscard]] const Counters& counters() const { return counters_; }

 private:
  // What a send stream with RTX keeps of its last packets, by sequence number.
  struct SentPacket {
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    bool marker = false;
    std::vector<std::uint8_t> payload;
  };
  struct SendStream {
    std::string mid;
    std::uint32_t ssrc = 0;
    std::optional<std::uint32_t> rtx_ssrc;
    std::uint16_t rtx_sequence = 0;
    std::vector<std::optional<SentPacket>> history;  // a ring indexed by sequence
    std::uint32_t clock_rate = 48000;
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    std::uint32_t last_rtp_time = 0;
    std::chrono::system_clock::time_point last_wall{};
    std::optional<std::chrono::microseconds> rtt;
    std::optional<float> loss;
    std::optional<std::uint32_t> remote_jitter;
  };
  struct Missing {
    Instant next_ask;
    int asked = 0;
  };
  struct ReceiveStream {
    std::string mid;
    std::uint32_t ssrc = 0;
    bool nack = false;
    ReceiveStats stats;
    std::optional<std::uint32_t> rtx_ssrc;
    std::map<std::uint16_t, Missing> missing;  // asked for, not arrived yet
  };

  Rtc(RtcConfig config, std::shared_ptr<Certificate> certificate, Instant now);
  void pump_ice();
  void flush_dtls();
  void after_dtls(Result<void> result);
  void fail_with(std::string reason);
  [[nodiscard]] std::optional<std::pair<Address, Address>> path() const;
  void send_protected_rtcp(std::vector<std::uint8_t> packet);
  void send_reports(Instant now);
  void emit_stats();
  void note_transport_sequence(std::uint16_t sequence, std::uint32_t ssrc);
  void send_transport_feedback();
  void handle_rtp(std::span<const std::uint8_t> datagram);
  void handle_rtcp(std::span<const std::uint8_t> datagram);
  void note_arrival(ReceiveStream& stream, std::uint16_t sequence);
  void send_nack(const ReceiveStream& stream, std::vector<std::uint16_t> lost);
  void ask_again(Instant now);
  void retransmit(SendStream& stream, std::uint16_t sequence);
  [[nodiscard]] std::optional<Instant> next_nack_at() const;
  [[nodiscard]] std::uint32_t clock_rate_of(std::string_view mid) const;
  // The codec of a media section: the first of the section's kind.
  [[nodiscard]] const Codec* codec_of(std::string_view mid) const;
  [[nodiscard]] const Codec* codec_with_rtx_type(std::uint8_t rtx_payload_type) const;

  RtcConfig config_;
  std::shared_ptr<Certificate> certificate_;
  IceAgent ice_;
  Dtls dtls_;
  std::unique_ptr<SrtpSession> srtp_out_;
  std::unique_ptr<SrtpSession> srtp_in_;
  std::map<std::string, MediaKind, std::less<>> media_;
  std::map<std::uint32_t, SendStream> send_;
  std::map<std::uint32_t, ReceiveStream> receive_;
  std::map<std::uint32_t, std::uint32_t> rtx_receive_;  // RTX SSRC -> its stream's SSRC
  std::uint32_t rtcp_ssrc_;                             // the sender SSRC of our receiver reports
  std::uint16_t transport_sequence_ = 0;
  std::optional<std::pair<Address, Address>> dtls_path_;
  std::deque<Transmit> transmits_;
  std::deque<RtcEvent> events_;
  bool connected_ = false;
  bool failed_ = false;
  Instant now_;
  std::optional<Instant> next_report_at_;
  std::optional<Instant> next_stats_at_;
  // Transport-wide feedback of what we receive: arrival by unwrapped sequence.
  std::map<std::int64_t, Instant> twcc_arrivals_;
  std::optional<std::int64_t> twcc_last_;
  std::uint32_t twcc_media_ssrc_ = 0;
  std::uint8_t twcc_feedback_count_ = 0;
  std::optional<Instant> next_twcc_at_;
  Counters counters_;
};

}  // namespace kestrune::rtc
