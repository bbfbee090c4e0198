// Sealing and opening direct messages: 10,000 messages of a typical length
// each way, reported as messages per second. Each seal and each open costs
// one X25519 product, one HKDF and one XChaCha20-Poly1305 pass; opening also
// derives the public key of each keyring entry it compares.
//
//   build/bench/bench/dm_seal_bench

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dm_crypto/keyring.hpp"
#include "dm_crypto/sealed.hpp"

namespace {

using kestrune::dm_crypto::Keyring;
using kestrune::dm_crypto::Sealed;

constexpr int kMessages = 10000;

Keyring fixed(char digit) { return *Keyring::from_json(R"({"keys":[")" + std::string(64, digit) + R"("]})"); }

// A chat line as the sealer writes it: {"t": about 120 characters, "ts": ms}.
std::string payload(int i) {
  return R"({"t":"message )" + std::to_string(i) + std::string(110, 'x') + R"(","ts":1797411600000})";
}

void BM_SealMessages(benchmark::State& state) {
  const Keyring sender = fixed('1');
  const std::string recipient = fixed('2').public_keys().front();
  std::vector<std::string> texts;
  for (int i = 0; i < kMessages; ++i) texts.push_back(payload(i));
  for (auto _ : state) {
    for (const std::string& text : texts)
      benchmark::DoNotOptimize(kestrune::dm_crypto::seal(sender, recipient, text));
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SealMessages)->Unit(benchmark::kMillisecond);

// Opened by the recipient, whose keyring holds `entries` keys (the current one last).
void BM_OpenMessages(benchmark::State& state) {
  const Keyring sender = fixed('1');
  std::string keys;
  for (int i = 1; i < state.range(0); ++i) keys += "\"" + std::string(64, static_cast<char>('a' + i)) + "\",";
  const Keyring recipient = *Keyring::from_json(R"({"keys":[)" + keys + "\"" + std::string(64, '2') + "\"]}");
  const std::string recipient_key = fixed('2').public_keys().front();
  std::vector<Sealed> sealed;
  for (int i = 0; i < kMessages; ++i)
    sealed.push_back(*kestrune::dm_crypto::seal(sender, recipient_key, payload(i)));
  for (auto _ : state) {
    for (const Sealed& s : sealed)
      benchmark::DoNotOptimize(
          kestrune::dm_crypto::open(recipient, s.sender_key, s.recipient_key, s.nonce, s.ciphertext));
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenMessages)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
