/*
 * Builds the rtc::Rtc connections for voice from the JSON a transport reply carries. build_rtc
 * makes the Opus configuration, has open_transport set the candidates, credentials and fingerprint
 * and start DTLS, and then declares the media section, with a send stream when asked.
 * register_consumer adds a received stream to such a connection afterwards. JSON members that are
 * missing or of the wrong type become a fallback or are skipped rather than throwing, while socket
 * and connection errors come back as a failed Result or a log line.
 */
#include "voice/voice_transport.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "rtc/rtc.hpp"
#include "voice/log.hpp"
#include "voice/voice_signalling.hpp"

namespace kestrune::voice {

using rtc::Address;
using rtc::Codec;
using rtc::Fingerprint;
using rtc::MediaKind;
using rtc::Rtc;
using rtc::RtcConfig;
using rtc::RtcpFeedback;
namespace {

// The object test comes first because find is meant for objects: a null or an array gives the
// fallback, just as a member that is not a string does.
std::string text_or(const nlohmann::json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::vector<Address> remote_addresses(const nlohmann::json& candidates) {
  std::vector<Address> out;
  if (!candidates.is_array()) return out;
  for (const auto& c : candidates) {
    std::string ip = text_or(c, "ip", "127.0.0.1");
    std::uint64_t port = 0;
    if (c.is_object())
      if (auto it = c.find("port"); it != c.end() && is_non_negative_integer(*it))
        port = it->get<std::uint64_t>();
    // The mask keeps the low 16 bits, so 65537 becomes port 1, and a missing port is written as 0.
    // Text that Address cannot parse is left out, so the result may be shorter than the JSON array
    // or empty.
    if (auto address = Address::parse(fmt::format("{}:{}", ip, port & 0xFFFF))) out.push_back(*address);
  }
  return out;
}

std::optional<Fingerprint> remote_fingerprint(const nlohmann::json& dtls) {
  if (!dtls.is_object()) return std::nullopt;
  auto list = dtls.find("fingerprints");
  if (list == dtls.end() || !list->is_array() || list->empty()) return std::nullopt;
  // The first entry stands unless a sha-256 one is found; open_transport reads the algorithm again
  // to warn about another kind. An entry that is no object reads as "sha-256" with an empty
  // digest.
  const nlohmann::json* chosen = &(*list)[0];
  for (const auto& f : *list)
    if (f.is_object() && f.contains("algorithm") && f["algorithm"].is_string() &&
        f["algorithm"] == "sha-256") {
      chosen = &f;
      break;
    }
  Fingerprint out;
  out.algorithm = text_or(*chosen, "algorithm", "sha-256");
  out.digest = fingerprint_digest(text_or(*chosen, "value", ""));
  return out;
}

}  // namespace

// Splits at each colon and reads every piece as one byte, so "AB:cd:1" gives 171, 205, 1. A piece
// that fails is skipped without ending the loop, which makes the digest shorter instead of
// reporting an error.
std::vector<std::uint8_t> fingerprint_digest(std::string_view value) {
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = value.find(':', at);
    std::string_view piece =
        value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // One plus sign is dropped; a lone "+" is then empty and counts as unreadable.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    unsigned v = 0;
    bool ok = !piece.empty();
    for (char c : piece) {
      int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                              : -1;
      if (digit < 0) {
        ok = false;
        break;
      }
      v = v * 16 + static_cast<unsigned>(digit);
      // Tested after each digit, so v stays below 4096 and cannot overflow however long the piece
      // is. "00AB" still reads as 171, while "100" reaches 256 and is rejected.
      if (v > 255) {
        ok = false;
        break;
      }
    }
    if (ok) out.push_back(static_cast<std::uint8_t>(v));
    if (end == std::string_view::npos) break;
    // After a trailing colon this equals value.size(), which substr still accepts; the last piece
    // is then empty and adds nothing.
    at = end + 1;
  }
  return out;
}

RtcConfig voice_config(std::uint8_t payload_type) {
  RtcConfig config = RtcConfig::defaults();
  config.codecs.clear();
  Codec opus;
  opus.payload_type = payload_type;
  // No retransmission payload type goes together with nack = false below: lost packets are not
  // asked for again, and in-band FEC is what helps the decoder over a gap.
  opus.rtx_payload_type = std::nullopt;
  opus.name = "opus";
  opus.clock_rate = 48000;
  opus.channels = 2;
  opus.min_ptime_ms = 10;
  opus.use_inband_fec = true;
  opus.feedback =
      RtcpFeedback{.transport_cc = true, .nack = false, .pli = false, .fir = false, .remb = false};
  config.codecs.push_back(opus);
  config.stats_interval = std::chrono::seconds(1);
  return config;
}

Result<std::unique_ptr<Rtc>> open_transport(RtcConfig config, const Address& local_socket,
                                            const TransportInfo& transport, const base::log::Logger& log,
                                            std::string_view prefix) {
  auto rtc = KESTRUNE_TRY(Rtc::create(std::move(config), std::chrono::steady_clock::now()));

  auto remotes = remote_addresses(transport.ice_candidates);
  // Only the first remote candidate decides the local address. An empty candidate list and a
  // failed lookup both leave this unset and meet in the loopback fallback.
  std::optional<Address> local_ip;
  if (!remotes.empty())
    if (auto ip = local_outbound_ip(remotes.front())) local_ip = *ip;
  if (!local_ip) {
    log.warn("{}: could not determine local outbound IP, falling back to 127.0.0.1", prefix);
    local_ip = Address::v4(127, 0, 0, 1, 0);
  }
  Address local = *local_ip;
  // The lookup used a temporary socket and returns port 0, so the port of the socket that really
  // carries the media is put in here. A candidate that is refused is only logged, and the set-up
  // goes on.
  local.port = local_socket.port;
  if (auto added = rtc->add_local_candidate(host_candidate(local)); !added)
    log.warn("{}: failed to build local ICE candidate for {}: {}", prefix, local.to_string(),
             added.error().message());
  else
    log.info("{}: local ICE candidate {}", prefix, local.to_string());

  rtc->set_ice_lite(false);
  rtc->set_controlling(true);
  rtc->set_remote_credentials(text_or(transport.ice_parameters, "usernameFragment", ""),
                              text_or(transport.ice_parameters, "password", ""));

  // Without a fingerprint none is set, and the handshake then refuses the
  // peer: an unpinned certificate is never accepted. A digest of the wrong
  // length (pieces that do not read as hex are skipped) never matches either.
  if (auto fingerprint = remote_fingerprint(transport.dtls_parameters)) {
    if (fingerprint->algorithm != "sha-256")
      log.warn("{}: server did not offer a sha-256 DTLS fingerprint (got {}); handshake will likely fail",
               prefix, fingerprint->algorithm);
    rtc->set_remote_fingerprint(std::move(*fingerprint));
  }

  // Credentials and fingerprint are in place before the handshake starts. An error here ends the
  // function, unlike a refused candidate, local or remote, which does not stop the connection from
  // being returned.
  KESTRUNE_TRY(rtc->start_dtls(/*active=*/true));
  for (const auto& remote : remotes) (void)rtc->add_remote_candidate(host_candidate(remote));
  return rtc;
}

Result<std::unique_ptr<Rtc>> build_rtc(const Address& local_socket, const TransportInfo& transport,
                                       std::string_view mid, bool send, std::uint32_t ssrc,
                                       std::uint8_t payload_type) {
  auto rtc =
      KESTRUNE_TRY(open_transport(voice_config(payload_type), local_socket, transport, logger, "voice"));
  // The section comes first because the send stream refers to it by mid. A receiving transport
  // gets no stream here; register_consumer adds those one by one.
  rtc->declare_media(std::string(mid), MediaKind::audio);
  if (send) KESTRUNE_TRY(rtc->declare_send_stream(mid, ssrc));
  return rtc;
}

std::optional<std::uint32_t> register_consumer(Rtc& rtc, std::string_view mid,
                                               const nlohmann::json& rtp_parameters) {
  // All checks run before the first call on rtc, so an early return leaves the connection as it
  // was. Only the first encoding is looked at.
  if (!rtp_parameters.is_object()) return std::nullopt;
  auto encodings = rtp_parameters.find("encodings");
  if (encodings == rtp_parameters.end() || !encodings->is_array() || encodings->empty()) return std::nullopt;
  const auto& first = (*encodings)[0];
  if (!first.is_object()) return std::nullopt;
  auto ssrc_value = first.find("ssrc");
  if (ssrc_value == first.end() || !is_non_negative_integer(*ssrc_value)) return std::nullopt;
  // Keeps the low 32 bits, the width of an SSRC. The caller gets back the same number the
  // connection is told to expect.
  auto ssrc = static_cast<std::uint32_t>(ssrc_value->get<std::uint64_t>());
  rtc.declare_media(std::string(mid), MediaKind::audio);
  (void)rtc.expect_receive_stream(mid, ssrc, /*nack=*/false);
  return ssrc;
}

// Connecting a datagram socket sends no packet but makes the system choose a route and source
// address, which getsockname then reads back.
Result<Address> local_outbound_ip(const Address& target) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // Closes the socket on every return below. The error text is made from errno before this
  // destructor runs, so close cannot change the reported error.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return fail(std::strerror(errno));
  sockaddr_storage storage{};
  auto length = target.to_sockaddr(&storage);
  int r;
  // A signal can interrupt connect, so EINTR alone is tried again; other errors end the lookup.
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return fail(std::strerror(errno));
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return fail(std::strerror(errno));
  auto address = Address::from_sockaddr(reinterpret_cast<sockaddr*>(&local));
  if (!address) return fail("local address of another family");
  // The port belongs to this short-lived socket and means nothing once it is closed.
  address->port = 0;
  return *address;
}

}  // namespace kestrune::voice
