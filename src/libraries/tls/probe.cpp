// First contact with a server: HTTPS with trust on first use, else plain HTTP.
#include <fmt/format.h>

#include <atomic>
#include <cstdint>

#include "net/http_await.hpp"
#include "tls/log.hpp"
#include "tls/trust.hpp"

namespace kestrune::tls {
namespace {

std::atomic<std::int64_t> probe_ms{ProbeTimeouts{}.probe.count()};
std::atomic<std::int64_t> health_ms{ProbeTimeouts{}.health.count()};

net::HttpRequest health_request(std::string url) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = probe_timeouts().probe;
  return request;
}

}  // namespace

ProbeTimeouts probe_timeouts() {
  return ProbeTimeouts{std::chrono::milliseconds(probe_ms.load()),
                       std::chrono::milliseconds(health_ms.load())};
}

void set_probe_timeouts(ProbeTimeouts timeouts) {
  probe_ms.store(timeouts.probe.count());
  health_ms.store(timeouts.health.count());
}

rt::Task<Result<void>> ensure(std::string address) {
  {
    auto locked = registry();
    if (locked->changed.contains(address)) co_return fail(std::string(kCertificateChangedSentence));
    if (speaks_tls(*locked, address) || locked->plain_http.contains(address)) co_return Result<void>{};
  }

  auto slot = std::make_shared<FingerprintSlot>();
  const net::HttpClient first_contact = build_client(address, Trust(FirstContact{slot}));
  auto secure = co_await net::send(first_contact, health_request(fmt::format("https://{}/health", address)));
  const std::optional<std::string> seen = slot->take();

  if (slot->publicly_verified()) {
    // The address speaks TLS that the public roots vouch for: from now on only
    // such a certificate will do, and a failure here is no reason to try plain HTTP.
    {
      auto locked = registry();
      if (locked->verified.insert(address).second) save(*locked);
      locked->clients.erase(address);
    }
    if (!secure) co_return std::unexpected(secure.error());
    if (!base::is_success(secure->status()))
      co_return fail(fmt::format("unexpected answer ({})", base::status_text(secure->status())));
    co_return Result<void>{};
  }

  if (secure && base::is_success(secure->status()) && seen) {
    auto locked = registry();
    // Another probe of the same address may have found it publicly verified meanwhile.
    if (locked->verified.contains(address)) co_return fail("server certificate not trusted yet");
    logger.info("{}: trusting certificate {}", address, *seen);
    locked->pins[address] = *seen;
    save(*locked);
    locked->clients.erase(address);
    co_return Result<void>{};
  }

  const net::HttpClient plain = build_client(address, std::nullopt);
  KESTRUNE_CO_TRY(auto answer,
                  co_await net::send(plain, health_request(fmt::format("http://{}/health", address))));
  if (!base::is_success(answer.status()))
    co_return fail(fmt::format("unexpected answer ({})", base::status_text(answer.status())));
  auto locked = registry();
  // Learned meanwhile by another probe or an imported pin: it stays on TLS.
  if (speaks_tls(*locked, address)) co_return Result<void>{};
  logger.warn("{} doesn't support encrypted connections; connecting unencrypted", address);
  locked->plain_http.insert(address);
  locked->clients.erase(address);
  co_return Result<void>{};
}

}  // namespace kestrune::tls
