/*
 * Decides whether a server's TLS certificate is accepted and builds the HTTP and WebSocket clients
 * that enforce the decision. A handshake runs verify_callback, which asks the client's Verifier:
 * the public roots come first, then the Trust chosen for that address. Pins, presented
 * fingerprints, plain HTTP addresses and cached clients share one registry behind one mutex, and
 * the pins are also kept in known_servers.json. That mutex is not recursive and the verifier locks
 * it during handshakes, so code holding a LockedRegistry must not call registry() again or wait
 * for a handshake.
 */
#include "tls/trust.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio/ssl/context.hpp>
#include <atomic>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/log.hpp"
#include "net/io.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::tls {
namespace {

const base::log::Logger logger("tls");

constexpr std::string_view kKnownServersFile = "known_servers.json";

std::filesystem::path known_servers_path() { return base::config_dir() / std::string(kKnownServersFile); }

// A missing or malformed file gives an empty map, so a caller cannot tell it from a file without
// pins.
std::unordered_map<std::string, std::string> load_pins() {
  auto text = base::files::read(known_servers_path());
  if (!text) return {};
  return parse_known_servers(*text).value_or(std::unordered_map<std::string, std::string>{});
}

struct GuardedRegistry {
  std::mutex mutex;
  Registry registry;
};

// Builds the registry on first use; the language makes that initialisation run once even with
// several threads. The pins are loaded before the object can be reached, so no lock is needed
// here.
GuardedRegistry& guarded() {
  static GuardedRegistry* instance = [] {
    auto* created = new GuardedRegistry;  // lives until the process ends
    created->registry.pins = load_pins();
    return created;
  }();
  return *instance;
}

// Guards current_roots alone, apart from the registry's mutex. A null current_roots means that
// ca_verifier loads the system's roots on its next call.
std::mutex roots_mutex;
std::shared_ptr<const PublicRoots> current_roots;

void record_presented(const std::string& address, const std::string& fingerprint) {
  auto locked = registry();
  locked->presented[address] = fingerprint;
}

// Stands in for OpenSSL's own chain check: 1 accepts the certificate, 0 refuses it. The argument
// is the raw Verifier pointer set in TlsConfig::apply, so the Verifier must outlive every
// handshake of that context.
int verify_callback(X509_STORE_CTX* store_ctx, void* arg) {
  const auto* verifier = static_cast<const Verifier*>(arg);
  X509* end_entity = X509_STORE_CTX_get0_cert(store_ctx);
  if (end_entity == nullptr) {
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  auto verdict = verifier->verify_server_cert(end_entity, X509_STORE_CTX_get0_untrusted(store_ctx),
                                              host_of(verifier->address()));
  if (verdict) return 1;
  logger.debug("tls: {}: handshake refused: {}", verifier->address(), verdict.error().message());
  // Sets an explicit error so that the refused handshake carries a reason from this check.
  X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

// --- fingerprints and trust ---

std::string fingerprint(X509* certificate) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
  std::string text;
  // A SHA-256 digest has 32 bytes, so 96 characters are reserved and 95 used: 64 hex digits and 31
  // colons. Pins are compared as text, so changing the case or the separator would make saved pins
  // stop matching.
  text.reserve(length * 3);
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    text += fmt::format("{:02X}", digest[i]);
  }
  return text;
}

void FingerprintSlot::put(std::string fingerprint) {
  std::lock_guard lock(mutex_);
  value_ = std::move(fingerprint);
}

// Empties the slot, so a fingerprint is handed out once and a second take gives nothing until
// another put.
std::optional<std::string> FingerprintSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(value_, std::nullopt);
}

// Strips the port and IPv6 brackets: "[::1]:443" gives "::1" and "localhost:443" gives
// "localhost". Two or more colons without brackets mean a bare IPv6 address, which is returned
// whole.
std::string host_of(std::string_view address) {
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    return std::string(address.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  const size_t colon = address.find(':');
  if (colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos)
    return std::string(address.substr(0, colon));
  return std::string(address);
}

// --- public roots ---

PublicRoots::~PublicRoots() { X509_STORE_free(store_); }

std::shared_ptr<const PublicRoots> PublicRoots::system() {
  X509_STORE* store = X509_STORE_new();
  // Without roots no certificate could be judged, so the process ends here.
  if (store == nullptr || X509_STORE_set_default_paths(store) != 1) {
    logger.error("tls: the system's public root certificates cannot be loaded");
    std::abort();
  }
  return std::make_shared<PublicRoots>(store);
}

Result<std::shared_ptr<const PublicRoots>> PublicRoots::from_pem(std::string_view pem) {
  X509_STORE* store = X509_STORE_new();
  // The shared object owns the store from here on, so the failing return below frees it too.
  auto roots = std::make_shared<PublicRoots>(store);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int added = 0;
  // Reading stops at the end of the text or at the first certificate that cannot be read; those
  // added before it still count.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store holds its own reference to an added certificate, so this one is released either
    // way.
    X509_free(cert);
  }
  BIO_free(bio);
  if (added == 0) return fail("no certificate in the root set");
  return roots;
}

Result<void> PublicRoots::verify(X509* end_entity, stack_st_X509* intermediates, std::string_view server_name) const {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  if (ctx == nullptr || X509_STORE_CTX_init(ctx, store_, end_entity, intermediates) != 1) {
    X509_STORE_CTX_free(ctx);
    return fail("verification context");
  }
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  const std::string host(server_name);
  // A name that parses as an IP address is matched against the certificate's IP entries; anything
  // else is set as the host name to match.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  const bool ok = X509_verify_cert(ctx) == 1;
  // The error is read before the context that holds it is freed.
  const int error = X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  if (!ok) return fail(X509_verify_cert_error_string(error));
  return {};
}

std::shared_ptr<const PublicRoots> ca_verifier() {
  std::lock_guard lock(roots_mutex);
  if (!current_roots) current_roots = PublicRoots::system();
  // The caller gets shared ownership, so a verification under way keeps its roots even if
  // replace_public_roots swaps them.
  return current_roots;
}

void replace_public_roots(std::shared_ptr<const PublicRoots> roots) {
  std::lock_guard lock(roots_mutex);
  current_roots = std::move(roots);
}

// --- the verifier ---

Result<void> Verifier::verify_server_cert(X509* end_entity, stack_st_X509* intermediates,
                                          std::string_view server_name) const {
  const std::string presented = fingerprint(end_entity);
  // A certificate that the public roots accept passes here, whatever the trust says; a pin matters
  // only for one they reject.
  if (ca_verifier()->verify(end_entity, intermediates, server_name)) {
    record_presented(address_, presented);
    return {};
  }
  if (std::holds_alternative<CaOnly>(trust_)) return fail("server certificate not trusted yet");
  if (const auto* first = std::get_if<FirstContact>(&trust_)) {
    // First contact lets the handshake finish and leaves the fingerprint in the slot for the
    // caller to take. Nothing is pinned or recorded as presented.
    first->slot->put(presented);
    return {};
  }
  const auto& pinned = std::get<Pinned>(trust_);
  if (presented == pinned.fingerprint) {
    record_presented(address_, presented);
    return {};
  }
  logger.warn("{}: certificate {} doesn't match the pinned one", address_, presented);
  // The mark outlives this handshake: certificate_changed reports it until forget or
  // reload_registry clears it.
  registry()->changed.insert(address_);
  return fail("server certificate changed");
}

const net::TlsProfile& provider() { return net::tls_profile(); }

std::span<const std::string_view> supported_verify_schemes() {
  static constexpr std::array<std::string_view, 9> schemes = {
      "ecdsa_secp384r1_sha384", "ecdsa_secp256r1_sha256", "ed25519",
      "rsa_pss_rsae_sha512",    "rsa_pss_rsae_sha384",    "rsa_pss_rsae_sha256",
      "rsa_pkcs1_sha512",       "rsa_pkcs1_sha384",       "rsa_pkcs1_sha256",
  };
  return schemes;
}

bool TlsConfig::apply(SSL_CTX* ctx) const {
  if (!net::apply_tls_profile(ctx)) return false;
  // With SSL_VERIFY_PEER a refusal by the callback ends the handshake on the client side.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The context stores the pointer without owning it, so whoever applies this config must keep it
  // alive alongside the context. The const_cast only fits the void* parameter; the callback casts
  // back to const.
  SSL_CTX_set_cert_verify_callback(ctx, &verify_callback, const_cast<Verifier*>(verifier.get()));
  return true;
}

TlsConfig tls_config(std::string address, Trust trust) {
  return TlsConfig{std::make_shared<const Verifier>(std::move(address), std::move(trust))};
}

// --- the registry ---

LockedRegistry registry() {
  // The lock lives in the returned object. A temporary such as registry()->pins holds it to the
  // end of the full expression, a named one to the end of its scope.
  GuardedRegistry& g = guarded();
  return LockedRegistry(std::unique_lock(g.mutex), g.registry);
}

void reload_registry() {
  // The file is read before locking, so other threads do not wait for the disk. The reset then
  // drops cached clients and change marks along with the old pins.
  auto pins = load_pins();
  auto locked = registry();
  *locked = Registry{};
  locked->pins = std::move(pins);
}

Trust trust_for(const Registry& registry, const std::string& address) {
  if (auto found = registry.pins.find(address); found != registry.pins.end()) return Pinned{found->second};
  return CaOnly{};
}

std::string known_servers_text(const std::unordered_map<std::string, std::string>& pins) {
  nlohmann::json pin_object = nlohmann::json::object();
  // Entries that are not UTF-8 are left out, because dump throws on such text and one bad entry
  // would stop the whole save.
  for (const auto& [address, print] : pins)
    if (base::unicode::is_utf8(address) && base::unicode::is_utf8(print)) pin_object[address] = print;
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["pins"] = pin_object;
  return record.dump(2);
}

std::optional<std::unordered_map<std::string, std::string>> parse_known_servers(std::string_view text) {
  // Keys given twice fail the whole file, as in every local record.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  // The parser would silently keep one of two equal keys, so this callback holds a set of keys for
  // each open object. {"pins":{"a":"X","a":"Y"}} is refused, while the same key in two different
  // objects is allowed.
  auto watch_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) keys.emplace_back();
    if (event == E::object_end && !keys.empty()) keys.pop_back();
    if (event == E::key && !keys.empty() && !keys.back().insert(value.get<std::string>()).second) duplicate = true;
    return true;
  };
  // The final false turns parse errors into a discarded value instead of an exception.
  const nlohmann::json record = nlohmann::json::parse(text, watch_keys, false);
  if (record.is_discarded() || duplicate || !record.is_object()) return std::nullopt;
  std::unordered_map<std::string, std::string> pins;
  const auto found = record.find("pins");
  // A record without "pins" is valid and empty; one where "pins" has the wrong type, or any
  // fingerprint is not a string, is refused whole.
  if (found == record.end()) return pins;
  if (!found->is_object()) return std::nullopt;
  for (const auto& [address, print] : found->items()) {
    if (!print.is_string()) return std::nullopt;
    pins.emplace(address, print.get<std::string>());
  }
  return pins;
}

// Takes the registry by reference and does not lock, so it can run while the caller holds the
// lock. A failed write is only logged, and the pins in memory stay in force.
void save(const Registry& registry) {
  const std::string text = known_servers_text(registry.pins);
  if (auto written = base::files::replace(known_servers_path(), text, base::files::Access::ordinary); !written)
    logger.warn("couldn't save {}: {}", kKnownServersFile, written.error().message());
}

std::string base_url(const std::string& address) {
  return (registry()->plain_http.contains(address) ? "http://" : "https://") + address;
}

// Adds a pin but does not replace one: the same fingerprint again succeeds without a write, a
// different one fails. A new certificate can be pinned after forget has removed the old pin.
Result<void> pin_if_unknown(const std::string& address, const std::string& fingerprint) {
  auto locked = registry();
  if (auto found = locked->pins.find(address); found != locked->pins.end()) {
    if (found->second == fingerprint) return {};
    return fail(std::string(kCertificateChangedSentence));
  }
  locked->pins.emplace(address, fingerprint);
  save(*locked);
  locked->plain_http.erase(address);
  // A cached client keeps the trust it was built with, so it is dropped and http_client builds the
  // next one with the new pin.
  locked->clients.erase(address);
  return {};
}

std::optional<std::string> pinned_fingerprint(const std::string& address) {
  auto locked = registry();
  if (auto found = locked->pins.find(address); found != locked->pins.end()) return found->second;
  return std::nullopt;
}

// Prefers the certificate last accepted in a handshake and falls back to the pin. The text is
// empty for a plain HTTP address or when neither is known.
std::string presented_fingerprint(const std::string& address) {
  auto locked = registry();
  if (locked->plain_http.contains(address)) return {};
  if (auto found = locked->presented.find(address); found != locked->presented.end()) return found->second;
  if (auto found = locked->pins.find(address); found != locked->pins.end()) return found->second;
  return {};
}

bool certificate_changed(const std::string& address) { return registry()->changed.contains(address); }

bool is_plain_http(const std::string& address) { return registry()->plain_http.contains(address); }

void forget(const std::string& address) {
  auto locked = registry();
  locked->plain_http.erase(address);
  locked->changed.erase(address);
  locked->presented.erase(address);
  locked->clients.erase(address);
  // The file is rewritten only when a pin was really removed.
  if (locked->pins.erase(address) > 0) save(*locked);
}

net::HttpClient build_client(const std::string& address, const std::optional<Trust>& trust) {
  net::ClientOptions options;
  if (trust) {
    // The closure owns the config and with it the Verifier, to which the context holds only a raw
    // pointer. Without a trust no TLS setup is installed.
    options.tls_setup = [config = tls_config(address, *trust)](SSL_CTX* ctx) { return config.apply(ctx); };
  }
  return net::HttpClient(net::io_executor(), std::move(options));
}

net::HttpClient http_client(const std::string& address) {
  // The lock is held from lookup to insertion, so two callers cannot each build a client for the
  // same address.
  auto locked = registry();
  if (auto found = locked->clients.find(address); found != locked->clients.end()) return found->second;
  std::optional<Trust> trust;
  if (!locked->plain_http.contains(address)) trust = trust_for(*locked, address);
  net::HttpClient client = build_client(address, trust);
  locked->clients.emplace(address, client);
  return client;
}

net::WsConnector ws_connector(const std::string& address) {
  Trust trust;
  {
    auto locked = registry();
    if (locked->plain_http.contains(address)) return net::WsConnector{};
    // The trust is copied out so that the lock is released before the context is set up.
    trust = trust_for(*locked, address);
  }
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  const TlsConfig config = tls_config(address, std::move(trust));
  if (!config.apply(context->native_handle())) {
    logger.error("tls: the TLS profile cannot be applied");
    std::abort();
  }
  // The context refers to the verifier by address; it lives as long as the context.
  auto keep = std::make_shared<std::pair<TlsConfig, std::shared_ptr<boost::asio::ssl::context>>>(config, context);
  // The aliasing constructor points at the context but shares ownership of the pair, so holding
  // the connector's pointer also keeps the Verifier alive.
  return net::WsConnector{std::shared_ptr<boost::asio::ssl::context>(keep, keep->second.get())};
}

}  // namespace kestrune::tls
