#pragma once
// Trust in servers: a certificate valid under the public roots is always
// accepted; any other only when its SHA-256 fingerprint equals the one pinned
// for the server's address. Pins are learned on first contact (the probe in
// api::Api::health), imported from other devices or sign-in links, and kept
// in "known_servers.json".
//
// The same file records the addresses whose certificate passed the public
// roots on first contact. Such an address is settled as well as a pinned one:
// it never takes a first-contact pin and is never marked plain HTTP, so an
// impostor with a self-signed certificate, or one that blocks HTTPS and
// answers plain HTTP, is refused at every later contact, restarts included.
//
// One process-wide registry under one mutex holds the pins, the publicly
// verified addresses, the servers that speak plain HTTP, the servers whose
// certificate changed, the fingerprint each server last presented and the
// per-server HTTP clients.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "net/http_client.hpp"
#include "net/tls_context.hpp"
#include "net/websocket.hpp"
#include "rt/task.hpp"

typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;
struct stack_st_X509;

namespace kestrune::tls {

// The sentence every caller shows when a pinned server presents another certificate.
inline constexpr std::string_view kCertificateChangedSentence =
    "This server's security certificate has changed, so Kestrune didn't connect. Someone may be "
    "intercepting the connection. If the server's owner says they replaced the certificate, remove the "
    "server from the list and add it again.";

// "AB:CD:..." (95 characters): SHA-256 of the certificate's DER bytes.
[[nodiscard]] std::string fingerprint(X509* certificate);

// What a first-contact handshake saw: the fingerprint of a certificate the
// public roots refused, or that they vouched for the certificate. Shared by
// the verifier and the probe, guarded on its own.
class FingerprintSlot {
 public:
  void put(std::string fingerprint);
  [[nodiscard]] std::optional<std::string> take();
  void put_public();
  [[nodiscard]] bool publicly_verified();

 private:
  std::mutex mutex_;
  std::optional<std::string> value_;
  bool public_ = false;
};

struct CaOnly {};
struct FirstContact {
  std::shared_ptr<FingerprintSlot> slot;
};
struct Pinned {
  std::string fingerprint;
};
using Trust = std::variant<CaOnly, FirstContact, Pinned>;

// Certificates valid under a root set, for the server name, at the current time.
class PublicRoots {
 public:
  // The system's CA bundle.
  [[nodiscard]] static std::shared_ptr<const PublicRoots> system();
  // Roots from PEM text (tests put a test CA here).
  [[nodiscard]] static Result<std::shared_ptr<const PublicRoots>> from_pem(std::string_view pem);

  explicit PublicRoots(X509_STORE* store) : store_(store) {}
  PublicRoots(const PublicRoots&) = delete;
  PublicRoots& operator=(const PublicRoots&) = delete;
  ~PublicRoots();

  [[nodiscard]] Result<void> verify(X509* end_entity, stack_st_X509* intermediates,
                                    std::string_view server_name) const;

 private:
  X509_STORE* store_;
};

// The public-root verifier: the system roots, built once on first use.
[[nodiscard]] std::shared_ptr<const PublicRoots> ca_verifier();
// Replaces the public roots for every later handshake (tests).
void replace_public_roots(std::shared_ptr<const PublicRoots> roots);

// The verifier of one TLS configuration, shared by all its connections.
class Verifier {
 public:
  Verifier(std::string address, Trust trust) : address_(std::move(address)), trust_(std::move(trust)) {}

  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const Trust& trust() const { return trust_; }

  // The trust rule. The intermediates and the server name only go to the
  // public-root check.
  [[nodiscard]] Result<void> verify_server_cert(X509* end_entity, stack_st_X509* intermediates,
                                                std::string_view server_name) const;

 private:
  std::string address_;
  Trust trust_;
};

// The host part of an address: "[::1]:8443" gives "::1", "host:443" gives "host".
[[nodiscard]] std::string host_of(std::string_view address);

// A client TLS configuration for one server: the shared profile and the verifier.
struct TlsConfig {
  std::shared_ptr<const Verifier> verifier;
  // Shapes a new OpenSSL context: profile, peer verification through the
  // verifier. False when the context refuses the profile.
  bool apply(SSL_CTX* ctx) const;
};
[[nodiscard]] TlsConfig tls_config(std::string address, Trust trust);

// The shared cryptographic provider of every server connection.
[[nodiscard]] const net::TlsProfile& provider();

// The signature schemes offered, in order (names as OpenSSL writes them).
[[nodiscard]] std::span<const std::string_view> supported_verify_schemes();

// Members of "known_servers.json" this version does not read, in file order:
// each name with its value as JSON text, written back unchanged by every save.
using OtherMembers = std::vector<std::pair<std::string, std::string>>;

struct Registry {
  std::unordered_map<std::string, std::string> pins;  // persisted
  std::set<std::string> plain_http;
  std::set<std::string> changed;
  std::unordered_map<std::string, std::string> presented;
  std::unordered_map<std::string, net::HttpClient> clients;
  // Addresses whose certificate passed the public roots in a probe; persisted.
  std::set<std::string> verified;
  OtherMembers other_members;  // persisted as read
  // The file on disk could not be read: the next save moves it aside first.
  bool unreadable_file = false;
};

// The registry, locked for as long as the handle lives. Never hold it across
// network input or output.
class LockedRegistry {
 public:
  LockedRegistry(std::unique_lock<std::mutex> lock, Registry& registry)
      : lock_(std::move(lock)), registry_(&registry) {}
  Registry* operator->() const { return registry_; }
  Registry& operator*() const { return *registry_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Registry* registry_;
};

// The first call loads "known_servers.json".
[[nodiscard]] LockedRegistry registry();

// Drops everything learned in this process and loads the file again (a new
// configuration directory; tests).
void reload_registry();

// With the registry held by the caller:
[[nodiscard]] Trust trust_for(const Registry& registry, const std::string& address);
// Pinned or publicly verified: the address speaks TLS, and only a certificate
// that passes the pin or the public roots will do.
[[nodiscard]] bool speaks_tls(const Registry& registry, const std::string& address);
// Writes the file; a file that could not be read is moved aside first, and
// while that fails nothing is written over it.
void save(Registry& registry);

// "https://" + address, or "http://" + address for plain-HTTP servers.
[[nodiscard]] std::string base_url(const std::string& address);
// Stores an imported pin. An address the public roots verified keeps needing
// them: its pin is not stored, and that is no failure.
[[nodiscard]] Result<void> pin_if_unknown(const std::string& address, const std::string& fingerprint);
[[nodiscard]] std::optional<std::string> pinned_fingerprint(const std::string& address);
// Empty for plain-HTTP servers; else the last presented, else the pin, else empty.
[[nodiscard]] std::string presented_fingerprint(const std::string& address);
[[nodiscard]] bool certificate_changed(const std::string& address);
[[nodiscard]] bool is_plain_http(const std::string& address);
[[nodiscard]] bool is_publicly_verified(const std::string& address);
// Everything known about the address, its pin and its public verification
// included (the user removed the server).
void forget(const std::string& address);

// An HTTP client with the TLS configuration of the trust, or, without one,
// the default client (plain-HTTP servers).
[[nodiscard]] net::HttpClient build_client(const std::string& address, const std::optional<Trust>& trust);
// The cached client of the address, built on first use.
[[nodiscard]] net::HttpClient http_client(const std::string& address);

// A websocket connector: plain for plain-HTTP servers, else TLS with a new
// configuration for the address's current trust. Not cached.
[[nodiscard]] net::WsConnector ws_connector(const std::string& address);

// How long the probe's requests may take: each of its two "/health"
// requests (10 s) and the health check of api::Api::health (5 s).
struct ProbeTimeouts {
  std::chrono::milliseconds probe{10'000};
  std::chrono::milliseconds health{5'000};
};
[[nodiscard]] ProbeTimeouts probe_timeouts();
// Replaces them for every later probe (tests).
void set_probe_timeouts(ProbeTimeouts timeouts);

// The trust part of the probe: succeeds at once for pinned, publicly
// verified and plain-HTTP servers; else GET https://<address>/health (10 s)
// with first-contact trust. A certificate the public roots vouch for records
// the address as verified, whatever the answer, and the probe then never
// falls back to plain HTTP. A 2xx answer with a certificate they refuse pins
// it. Otherwise http://<address>/health (10 s), marking the server plain-HTTP.
[[nodiscard]] rt::Task<Result<void>> ensure(std::string address);

// The record of "known_servers.json" in the configuration directory:
//   {"pins": {address: fingerprint, ...}, "verified": [address, ...], ...}
// "verified" is written only when it has addresses, so a file without any
// stays as before; readers that know only "pins" ignore it. Members neither
// reads are kept and written back after them.
// A pin or address that is not UTF-8 (an imported bundle may carry one)
// cannot be written as JSON; it is left out, so that it neither breaks the
// save nor keeps the others off the disk.
struct KnownServers {
  std::unordered_map<std::string, std::string> pins;
  std::set<std::string> verified;
  OtherMembers other_members;
};
[[nodiscard]] std::string known_servers_text(const KnownServers& record);
// Nothing when the text is not such a record (bad JSON, a key given twice, a
// value of the wrong type).
[[nodiscard]] std::optional<KnownServers> parse_known_servers(std::string_view text);

}  // namespace kestrune::tls
