// Costs of the identity's key work: the Argon2id derivation of a passphrase
// backup key with its parameters (version 0x13, 64 MiB, 3 passes, one lane,
// 32 bytes: libsodium's Argon2id always runs one lane), sealing and opening a
// vault of 1 MiB (an avatar of that size in the profile) under the vault key,
// the recovery code's HKDF derivation, and one device-link handshake with the
// bundle of that vault.

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <string>

#include "base/base64.hpp"
#include "identity/link_handshake.hpp"
#include "identity/recovery.hpp"
#include "identity/sealed_vault.hpp"

namespace {

using namespace kestrune;

constexpr unsigned long long kArgonPasses = 3;
constexpr std::size_t kArgonMemoryBytes = std::size_t{65536} * 1024;
constexpr std::size_t kVaultBytes = std::size_t{1} << 20;

void BM_Argon2idBackupKey(benchmark::State& state) {
  const std::string passphrase = "correct horse battery staple";
  unsigned char salt[crypto_pwhash_SALTBYTES] = {};
  unsigned char key[32];
  for (auto _ : state) {
    if (crypto_pwhash(key, sizeof key, passphrase.data(), passphrase.size(), salt, kArgonPasses,
                      kArgonMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
      state.SkipWithError("Argon2id failed (out of memory?)");
    benchmark::DoNotOptimize(key);
  }
  state.counters["MiB"] = static_cast<double>(kArgonMemoryBytes >> 20);
  state.counters["passes"] = kArgonPasses;
}
BENCHMARK(BM_Argon2idBackupKey)->Unit(benchmark::kMillisecond)->Iterations(5);

identity::VaultData vault_of_size(std::size_t bytes) {
  identity::VaultData vault;
  vault.account_key = std::string(64, 'a');
  vault.recovery_key = std::string(64, 'b');
  // Base64 is 4/3 of its bytes: the avatar's text makes up the megabyte.
  vault.profile.avatar = base::base64::encode(std::string(bytes * 3 / 4, '\x5a'));
  return vault;
}

const crypto::secret_box::Key kVaultKey{1, 2, 3};

void BM_SealVault1MiB(benchmark::State& state) {
  const identity::VaultData vault = vault_of_size(kVaultBytes);
  for (auto _ : state) benchmark::DoNotOptimize(identity::seal_vault(vault, kVaultKey));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVaultBytes));
}
BENCHMARK(BM_SealVault1MiB)->Unit(benchmark::kMillisecond);

void BM_OpenVault1MiB(benchmark::State& state) {
  const std::string blob = identity::seal_vault(vault_of_size(kVaultBytes), kVaultKey).value();
  for (auto _ : state) benchmark::DoNotOptimize(identity::open_vault(blob, kVaultKey));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVaultBytes));
}
BENCHMARK(BM_OpenVault1MiB)->Unit(benchmark::kMillisecond);

void BM_RecoveryFromCode(benchmark::State& state) {
  const std::string code = identity::new_recovery_code();
  for (auto _ : state) benchmark::DoNotOptimize(identity::recovery_from_code(code));
}
BENCHMARK(BM_RecoveryFromCode)->Unit(benchmark::kMicrosecond);

// Both sides of the handshake, then the 1 MiB vault's bundle sealed and opened.
void BM_DeviceLinkHandshakeAndBundle(benchmark::State& state) {
  namespace dl = identity::device_link;
  const std::string bundle(kVaultBytes, 'q');
  for (auto _ : state) {
    dl::Taker taker{"bench (Linux)", {}};
    randombytes_buf(taker.secret.data(), taker.secret.size());
    auto giver = dl::Giver::from_hello(taker.hello());
    auto taken = taker.on_key(giver->key().pk, {}, "id");
    auto session = giver->on_reveal(taken->second.pk, {}, "id");
    auto sealed = session->seal(bundle);
    benchmark::DoNotOptimize(taken->first.open(sealed->nonce, sealed->ct));
  }
}
BENCHMARK(BM_DeviceLinkHandshakeAndBundle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
