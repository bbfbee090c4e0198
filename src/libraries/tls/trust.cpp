/*
 * Decides which server certificates a connection accepts and remembers that per address. Each TLS
 * context built here sends its handshake through verify_callback() to a Verifier, which asks the
 * public roots first and then applies the address's trust: a pin, first contact or public roots
 * only. One process-wide registry behind a mutex holds pins, verified addresses, plain HTTP
 * addresses and cached clients; pins and verified addresses also go to a JSON file. Code that
 * changes how an address is trusted must drop its cached client, or the old trust stays in use.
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
#include <atomic>
#include <boost/asio/ssl/context.hpp>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/config_dir.hpp"
#include "base/file_write.hpp"
#include "base/save_report.hpp"
#include "base/unicode_text.hpp"
#include "net/io.hpp"
#include "tls/log.hpp"

namespace kestrune::tls {
namespace {

constexpr std::string_view kKnownServersFile = "known_servers.json";
constexpr base::saves::SavedFile kKnownServers{kKnownServersFile,
                                               "the certificates of the servers you trust"};

std::filesystem::path known_servers_path() { return base::config_dir() / std::string(kKnownServersFile); }

// A fresh registry with what the file holds. A file that exists but is not
// such a record starts it empty and is kept for the first save to move aside,
// so that a damaged file never silently costs every pin.
Registry load_registry() {
  Registry loaded;
  auto text = base::files::read(known_servers_path());
  if (!text) {
    // A missing file is the normal first start and leaves nothing to keep; any other read error
    // means there may be pins on disk that save() must not overwrite.
    loaded.unreadable_file = text.error() != std::errc::no_such_file_or_directory;
    return loaded;
  }
  auto record = parse_known_servers(*text);
  if (!record) {
    logger.warn("{} is unreadable; starting without pins", kKnownServersFile);
    loaded.unreadable_file = true;
    return loaded;
  }
  loaded.pins = std::move(record->pins);
  loaded.verified = std::move(record->verified);
  loaded.other_members = std::move(record->other_members);
  return loaded;
}

// The mutex covers the whole registry, including the part that save() writes to disk.
struct GuardedRegistry {
  std::mutex mutex;
  Registry registry;
};

// The file is loaded on the first call, inside the initialisation of the static, so concurrent
// first callers wait for one load. load_registry() must not call registry(), which would enter
// this initialisation again.
GuardedRegistry& guarded() {
  static GuardedRegistry* instance = [] {
    auto* created = new GuardedRegistry;  // lives until the process ends
    created->registry = load_registry();
    return created;
  }();
  return *instance;
}

// Guards current_roots only. Users get their own shared_ptr, so a verification under way keeps its
// root set when another one is put in place.
std::mutex roots_mutex;
std::shared_ptr<const PublicRoots> current_roots;

// Takes the registry lock, so a handshake must not run on a thread that already holds it.
void record_presented(const std::string& address, const std::string& fingerprint) {
  auto locked = registry();
  locked->presented[address] = fingerprint;
}

// Stands in for OpenSSL's own chain check: 1 accepts the handshake, 0 refuses it. `arg` is the
// Verifier that TlsConfig::apply() registered. The error is set on refusal because OpenSSL reports
// the failure from the context, not from the return value.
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
  X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

}  // namespace

// --- fingerprints and trust ---

std::string fingerprint(X509* certificate) {
  // SHA-256 over the DER form, as upper-case hex pairs joined by colons: bytes 0x0A 0xFF give
  // "0A:FF", and the full 32 bytes give 95 characters. Pins are compared as text, so changing this
  // format would make every stored pin mismatch. A failed digest gives an empty string.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
  std::string text;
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

// Empties the slot, so a second call returns nothing until put() runs again. The public flag is
// separate and is not cleared.
std::optional<std::string> FingerprintSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(value_, std::nullopt);
}

// Set instead of a value when the public roots accept the certificate, which lets ensure() tell a
// verified server from one it would have to pin.
void FingerprintSlot::put_public() {
  std::lock_guard lock(mutex_);
  public_ = true;
}

bool FingerprintSlot::publicly_verified() {
  std::lock_guard lock(mutex_);
  return public_;
}

// The host without port or brackets: "example.org:8443" gives "example.org", "[::1]:8443" gives
// "::1". The result goes to PublicRoots::verify(), which needs a bare name or IP address.
std::string host_of(std::string_view address) {
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    return std::string(
        address.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  const size_t colon = address.find(':');
  // Exactly one colon means host and port. With two or more, as in "::1", it is an IPv6 address
  // without brackets and is kept whole.
  if (colon != std::string_view::npos && address.find(':', colon + 1) == std::string_view::npos)
    return std::string(address.substr(0, colon));
  return std::string(address);
}

// --- public roots ---

PublicRoots::~PublicRoots() { X509_STORE_free(store_); }

// Without root certificates no public verdict is possible, so the process ends here instead of
// running on without them.
std::shared_ptr<const PublicRoots> PublicRoots::system() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr || X509_STORE_set_default_paths(store) != 1) {
    logger.error("tls: the system's public root certificates cannot be loaded");
    std::abort();
  }
  return std::make_shared<PublicRoots>(store);
}

Result<std::shared_ptr<const PublicRoots>> PublicRoots::from_pem(std::string_view pem) {
  X509_STORE* store = X509_STORE_new();
  // The store belongs to `roots` from here on, so the failing return below frees it too.
  auto roots = std::make_shared<PublicRoots>(store);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int added = 0;
  // Reading stops at the first block that yields no certificate, be it the end of the text or a
  // damaged one; those added before it stay.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    // The store holds its own reference, so the one from the PEM reader is released whether or not
    // the add succeeded.
    X509_free(cert);
  }
  BIO_free(bio);
  if (added == 0) return fail("no certificate in the root set");
  return roots;
}

Result<void> PublicRoots::verify(X509* end_entity, stack_st_X509* intermediates,
                                 std::string_view server_name) const {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  if (ctx == nullptr || X509_STORE_CTX_init(ctx, store_, end_entity, intermediates) != 1) {
    X509_STORE_CTX_free(ctx);
    return fail("verification context");
  }
  // The chain must be valid for a TLS server, so a certificate limited to other uses is refused.
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  const std::string host(server_name);
  // An IP address is matched against the certificate's IP entries. Parsing "example.org" as an
  // address fails, and it is then set as a host name to match instead.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  const bool ok = X509_verify_cert(ctx) == 1;
  // Read before the context is freed, as the code lives in it.
  const int error = X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  if (!ok) return fail(X509_verify_cert_error_string(error));
  return {};
}

std::shared_ptr<const PublicRoots> ca_verifier() {
  std::lock_guard lock(roots_mutex);
  if (!current_roots) current_roots = PublicRoots::system();
  return current_roots;
}

// Passing null makes the next ca_verifier() load the system's roots again.
void replace_public_roots(std::shared_ptr<const PublicRoots> roots) {
  std::lock_guard lock(roots_mutex);
  current_roots = std::move(roots);
}

// --- the verifier ---

Result<void> Verifier::verify_server_cert(X509* end_entity, stack_st_X509* intermediates,
                                          std::string_view server_name) const {
  const std::string presented = fingerprint(end_entity);
  // The public roots come first whatever the trust is, so a pinned server that moves to a publicly
  // valid certificate is accepted without a pin mismatch.
  if (ca_verifier()->verify(end_entity, intermediates, server_name)) {
    record_presented(address_, presented);
    if (const auto* first = std::get_if<FirstContact>(&trust_)) first->slot->put_public();
    return {};
  }
  if (std::holds_alternative<CaOnly>(trust_)) return fail("server certificate not trusted yet");
  if (const auto* first = std::get_if<FirstContact>(&trust_)) {
    // The handshake goes through so that the probe can ask for /health; ensure() pins this
    // fingerprint only if that answer is a success.
    first->slot->put(presented);
    return {};
  }
  const auto& pinned = std::get<Pinned>(trust_);
  if (presented == pinned.fingerprint) {
    record_presented(address_, presented);
    return {};
  }
  logger.warn("{}: certificate {} doesn't match the pinned one", address_, presented);
  // ensure() refuses the address for as long as it is listed here. The temporary lock ends with
  // this statement.
  registry()->changed.insert(address_);
  return fail("server certificate changed");
}

const net::TlsProfile& provider() { return net::tls_profile(); }

std::span<const std::string_view> supported_verify_schemes() {
  // Static, so the returned span stays valid after the call.
  static constexpr std::array<std::string_view, 9> schemes = {
      "ecdsa_secp384r1_sha384", "ecdsa_secp256r1_sha256", "ed25519",
      "rsa_pss_rsae_sha512",    "rsa_pss_rsae_sha384",    "rsa_pss_rsae_sha256",
      "rsa_pkcs1_sha512",       "rsa_pkcs1_sha384",       "rsa_pkcs1_sha256",
  };
  return schemes;
}

// The context receives a bare pointer to the verifier and takes no share in it, so the caller must
// keep this config alive as long as the context. With SSL_VERIFY_PEER, a 0 from the callback
// aborts the handshake.
bool TlsConfig::apply(SSL_CTX* ctx) const {
  if (!net::apply_tls_profile(ctx)) return false;
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &verify_callback, const_cast<Verifier*>(verifier.get()));
  return true;
}

TlsConfig tls_config(std::string address, Trust trust) {
  return TlsConfig{std::make_shared<const Verifier>(std::move(address), std::move(trust))};
}

// --- the registry ---

LockedRegistry registry() {
  // The mutex stays locked while the returned object lives, and it is not recursive: a second
  // registry() call on the same thread meanwhile would deadlock. That is why trust_for(),
  // speaks_tls() and save() take the registry as a parameter.
  GuardedRegistry& g = guarded();
  return LockedRegistry(std::unique_lock(g.mutex), g.registry);
}

void reload_registry() {
  // The file is read before the lock is taken, so others don't wait for the disk. The whole
  // registry is replaced, cached clients included.
  Registry loaded = load_registry();
  auto locked = registry();
  *locked = std::move(loaded);
}

// Anything without a pin, verified or never seen, must pass the public roots. FirstContact is
// never chosen here; ensure() asks for it explicitly.
Trust trust_for(const Registry& registry, const std::string& address) {
  if (auto found = registry.pins.find(address); found != registry.pins.end()) return Pinned{found->second};
  return CaOnly{};
}

bool speaks_tls(const Registry& registry, const std::string& address) {
  return registry.pins.contains(address) || registry.verified.contains(address);
}

// Text that isn't UTF-8 is left out because dump() throws on it, which would lose the whole save.
// The ordered object keeps "pins" first, then "verified" if there are any, then the members
// carried over from the file.
std::string known_servers_text(const KnownServers& record) {
  nlohmann::json pin_object = nlohmann::json::object();
  for (const auto& [address, print] : record.pins)
    if (base::unicode::is_utf8(address) && base::unicode::is_utf8(print)) pin_object[address] = print;
  nlohmann::ordered_json text = nlohmann::ordered_json::object();
  text["pins"] = pin_object;
  nlohmann::json verified = nlohmann::json::array();
  for (const std::string& address : record.verified)
    if (base::unicode::is_utf8(address)) verified.push_back(address);
  if (!verified.empty()) text["verified"] = verified;
  for (const auto& [name, value] : record.other_members) text[name] = nlohmann::ordered_json::parse(value);
  return text.dump(2);
}

std::optional<KnownServers> parse_known_servers(std::string_view text) {
  // Keys given twice fail the whole file, as in every local record.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  // One set of names per open object, so the same key may appear in different objects:
  // {"a":{"x":1},"b":{"x":2}} passes, while {"x":1,"x":2} is refused.
  auto watch_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::ordered_json& value) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) keys.emplace_back();
    if (event == E::object_end && !keys.empty()) keys.pop_back();
    if (event == E::key && !keys.empty() && !keys.back().insert(value.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  // With exceptions off, malformed text comes back as a discarded value. Every refusal returns
  // nothing, never a partial record, so load_registry() keeps the file for save() to move aside.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text, watch_keys, false);
  if (parsed.is_discarded() || duplicate || !parsed.is_object()) return std::nullopt;
  KnownServers record;
  for (const auto& [name, value] : parsed.items()) {
    if (name == "pins") {
      if (!value.is_object()) return std::nullopt;
      for (const auto& [address, print] : value.items()) {
        if (!print.is_string()) return std::nullopt;
        record.pins.emplace(address, print.get<std::string>());
      }
    } else if (name == "verified") {
      if (!value.is_array()) return std::nullopt;
      for (const auto& address : value) {
        if (!address.is_string()) return std::nullopt;
        record.verified.insert(address.get<std::string>());
      }
    } else {
      // Members not known here are kept as JSON text and parsed back in known_servers_text(), so
      // saving doesn't drop them.
      record.other_members.emplace_back(name, value.dump());
    }
  }
  return record;
}

// The caller holds the registry lock, which also keeps two saves from overlapping. Failures are
// only reported: the change stays in memory and reaches the disk with the next successful save.
void save(Registry& registry) {
  const std::filesystem::path path = known_servers_path();
  if (registry.unreadable_file) {
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link also counts as a file to keep.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      auto moved = base::files::move_aside(path);
      // Nothing is written while the old file can't be moved. The flag stays set, so the next save
      // tries again.
      if (!moved) {
        base::saves::report(kKnownServers, std::unexpected(moved.error()));
        return;
      }
      logger.warn("kept the unreadable {} as {}", kKnownServersFile, moved->string());
    }
    registry.unreadable_file = false;
  }
  const std::string text =
      known_servers_text(KnownServers{registry.pins, registry.verified, registry.other_members});
  base::saves::report(kKnownServers, base::files::replace(path, text, base::files::Access::ordinary));
}

std::string base_url(const std::string& address) {
  return (registry()->plain_http.contains(address) ? "http://" : "https://") + address;
}

// Adds a pin but never replaces one: the same fingerprint again succeeds without a save, a
// different one fails and leaves the old pin in place.
Result<void> pin_if_unknown(const std::string& address, const std::string& fingerprint) {
  auto locked = registry();
  if (locked->verified.contains(address)) {
    logger.info("{}: not pinning {}: the public roots vouch for this server", address, fingerprint);
    return {};
  }
  if (auto found = locked->pins.find(address); found != locked->pins.end()) {
    if (found->second == fingerprint) return {};
    return fail(std::string(kCertificateChangedSentence));
  }
  locked->pins.emplace(address, fingerprint);
  save(*locked);
  // The address now counts as TLS. Its cached client may have been built for plain HTTP or without
  // this pin, so the next http_client() must build a new one.
  locked->plain_http.erase(address);
  locked->clients.erase(address);
  return {};
}

std::optional<std::string> pinned_fingerprint(const std::string& address) {
  auto locked = registry();
  if (auto found = locked->pins.find(address); found != locked->pins.end()) return found->second;
  return std::nullopt;
}

// The certificate of the last accepted handshake wins over the pin, since a server the public
// roots vouch for may present one that was never pinned. Plain HTTP and unknown addresses give an
// empty string.
std::string presented_fingerprint(const std::string& address) {
  auto locked = registry();
  if (locked->plain_http.contains(address)) return {};
  if (auto found = locked->presented.find(address); found != locked->presented.end()) return found->second;
  if (auto found = locked->pins.find(address); found != locked->pins.end()) return found->second;
  return {};
}

bool certificate_changed(const std::string& address) { return registry()->changed.contains(address); }

bool is_plain_http(const std::string& address) { return registry()->plain_http.contains(address); }

bool is_publicly_verified(const std::string& address) { return registry()->verified.contains(address); }

void forget(const std::string& address) {
  auto locked = registry();
  locked->plain_http.erase(address);
  locked->changed.erase(address);
  locked->presented.erase(address);
  locked->clients.erase(address);
  // Both erasures run before the test below; joined in one || expression, the second would be
  // skipped whenever the first removed something. Only these two sets are stored in the file, so
  // other removals need no save.
  const bool pinned = locked->pins.erase(address) > 0;
  const bool verified = locked->verified.erase(address) > 0;
  if (pinned || verified) save(*locked);
}

net::HttpClient build_client(const std::string& address, const std::optional<Trust>& trust) {
  net::ClientOptions options;
  if (trust) {
    // The setup function owns a copy of the config, which keeps the verifier alive as long as the
    // function itself. Without a trust no TLS setup is installed.
    options.tls_setup = [config = tls_config(address, *trust)](SSL_CTX* ctx) { return config.apply(ctx); };
  }
  return net::HttpClient(net::io_executor(), std::move(options));
}

net::HttpClient http_client(const std::string& address) {
  // Held from lookup to insertion, so two callers can't build separate clients for one address,
  // and the trust can't change in between.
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
    // A default connector, without a TLS context, stands for an unencrypted connection.
    if (locked->plain_http.contains(address)) return net::WsConnector{};
    trust = trust_for(*locked, address);
  }
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  const TlsConfig config = tls_config(address, std::move(trust));
  if (!config.apply(context->native_handle())) {
    logger.error("tls: the TLS profile cannot be applied");
    std::abort();
  }
  // The context refers to the verifier by address; it lives as long as the context.
  auto keep =
      std::make_shared<std::pair<TlsConfig, std::shared_ptr<boost::asio::ssl::context>>>(config, context);
  // The returned pointer addresses the context but shares ownership of the pair, so the verifier
  // is released only when the last user of the context is gone.
  return net::WsConnector{std::shared_ptr<boost::asio::ssl::context>(keep, keep->second.get())};
}

}  // namespace kestrune::tls
