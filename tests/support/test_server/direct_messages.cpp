// Direct messages: the fakes' DM service for every member, seeded keys for
// the members who write on their own, a greeting from them once someone
// publishes a key, and ada, who answers every message sent to her while no
// program of hers is connected, and offers a file to whoever asks her to
// "send me a file".

#include "support/test_server/impl.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <array>
#include <cctype>

#include "base/hex.hpp"
#include "dm/sealing.hpp"
#include "dm_crypto/passphrase_backup.hpp"
#include "dm_crypto/sealed.hpp"

namespace kestrune::testing::test_server {
namespace {

using Impl = TestServer::Impl;
using namespace std::chrono_literals;

// How long ada "reads" before her answer arrives, and the greetings after a key appears.
constexpr std::chrono::milliseconds kAnswerDelay{1500};
constexpr std::chrono::milliseconds kGreetingDelay{800};

struct Writer {
  std::string_view username;
  std::string_view greeting;
};
// The seeded members who hold DM keys; the first answers.
constexpr std::array kWriters = {
    Writer{kAnswerer, "Hi! I'm ada. Write to me here and I'll answer in a moment."},
    Writer{"brook", "Welcome aboard. Ping me if the voice channels act up."},
};

constexpr std::array kAnswers = {
    "Got it: “{}”.",         "Interesting. Tell me more about “{}”?",
    "Ha, “{}” made my day.", "I'll think about “{}” and come back to you.",
    "Noted. Anything else?",
};

// Milliseconds since 1970 now, as a DM payload carries them.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The server time of a DM, with milliseconds, so a quick answer sorts after its question.
std::string dm_time() {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{}.{:03}", timestamp(std::chrono::time_point_cast<std::chrono::seconds>(now)), ms);
}

// A member's keyring from the seed: the same key after a restart, so a
// client's pin of it holds.
dm_crypto::Keyring seeded_keyring(std::uint64_t seed, std::string_view user_id) {
  const std::string input = fmt::format("kestrune-test-server-dm:{}:{}", seed, user_id);
  std::array<std::uint8_t, 32> secret{};
  crypto_generichash(secret.data(), secret.size(), reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  auto keyring =
      dm_crypto::Keyring::from_json(fmt::format(R"({{"keys":["{}"]}})", base::hex::encode(secret)));
  sodium_memzero(secret.data(), secret.size());
  return std::move(*keyring);
}

// "send me a file", in any case, anywhere in the message.
bool asks_for_file(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("send me a file") != std::string::npos;
}

std::string answer_to(Impl& impl, std::string_view text, bool first) {
  if (first) return "Hello! Nice of you to write.";
  std::string quoted(text.substr(0, 60));
  if (quoted.size() < text.size()) quoted += "…";
  return fmt::format(fmt::runtime(kAnswers[impl.dice.below(kAnswers.size())]), quoted);
}

}  // namespace

void add_direct_messages(Impl& impl) {
  impl.dms = std::make_unique<FakeDmService>(*impl.server);
  impl.dms->set_clock(dm_time);
  for (const Writer& writer : kWriters) {
    const models::UserEntry* seeded = impl.world.user_named(writer.username);
    models::UserEntry* user = seeded ? impl.member(seeded->id) : nullptr;
    if (!user) continue;
    auto keyring = seeded_keyring(impl.options.seed.seed, user->id);
    user->dm_public_key = keyring.public_keys().front();
    impl.writers.emplace(user->id, std::move(keyring));
  }
  for (const auto& user : impl.world.users) {
    std::optional<models::DmKey> key;
    if (user.dm_public_key) key = models::DmKey{*user.dm_public_key, ""};
    impl.dms->add_user(user.id, user.username, impl.token_for(user.id), std::move(key));
  }

  // A member's key, as the member list shows it, and the greetings for a newcomer.
  impl.dms->on_key([&impl](const std::string& user_id, const models::DmKey& key) {
    std::lock_guard lock(impl.mutex);
    models::UserEntry* user = impl.member(user_id);
    if (!user) return;
    const bool changed = user->dm_public_key != key.public_key;
    user->dm_public_key = key.public_key;
    if (changed) impl.broadcast(models::DmKeyUpdated{user_id, key.public_key});
    if (impl.writers.contains(user_id) || !impl.greeted.insert(user_id).second) return;
    impl.scheduler.after(kGreetingDelay, [&impl, user_id] {
      std::lock_guard inner(impl.mutex);
      for (const Writer& writer : kWriters)
        if (const models::UserEntry* from = impl.world.user_named(writer.username))
          impl.write_dm(from->id, user_id, std::string(writer.greeting));
    });
  });

  impl.dms->on_message([&impl](const models::DmEnvelope& envelope) {
    std::lock_guard lock(impl.mutex);
    const models::UserEntry* to = impl.world.user(envelope.recipient_id);
    if (!to || to->username != kAnswerer) return;
    // Someone signed in as ada answers for herself.
    if (impl.dms->open_sockets(to->id) > 0) return;
    auto writer = impl.writers.find(to->id);
    auto plain = dm_crypto::open(writer->second, envelope.sender_key, envelope.recipient_key, envelope.nonce,
                                 envelope.ciphertext);
    if (!plain) return;
    auto payload = kestrune::json::from_str<dm::Payload>(*plain);
    if (!payload) return;
    const bool first = impl.answered.insert(envelope.sender_id).second;
    if (asks_for_file(payload->t) && impl.file_member) {
      impl.scheduler.after(kAnswerDelay, [&impl, from = to->id, to = envelope.sender_id] {
        {
          std::lock_guard inner(impl.mutex);
          impl.write_dm(from, to, "Here you go: a file is on its way.");
        }
        impl.file_member->offer(to);
      });
      return;
    }
    std::string answer = answer_to(impl, payload->t, first);
    impl.scheduler.after(kAnswerDelay, [&impl, from = to->id, to = envelope.sender_id, answer] {
      std::lock_guard inner(impl.mutex);
      impl.write_dm(from, to, answer);
    });
  });

  // Ada's own program, signing in on a new device, finds her keys behind the
  // test password. The backup costs a key derivation, so it is made when
  // first asked for rather than at start.
  impl.server->route("GET", "/api/v1/dm/keys/me", [&impl](const Request& r) {
    std::string user_id;
    std::optional<dm_crypto::Keyring> keyring;
    {
      std::lock_guard lock(impl.mutex);
      const models::UserEntry* me = impl.caller(r);
      if (!me) return Reply::status_only(401);
      user_id = me->id;
      if (auto writer = impl.writers.find(user_id); writer != impl.writers.end()) keyring = writer->second;
    }
    auto key = impl.dms->key_of(user_id);
    if (key && key->backup.empty() && keyring) {
      // Outside the lock: the derivation takes about a second.
      if (auto backup = dm_crypto::seal_with_passphrase(*keyring, kPassword)) {
        key->backup = *backup;
        impl.dms->publish_key(user_id, *key, false);
      }
    }
    return Reply::json(key ? kestrune::json::to_string(*key) : "null");
  });
}

void TestServer::Impl::member_added(const models::UserEntry& who) {
  dms->add_user(who.id, who.username, token_for(who.id), std::nullopt);
}

void TestServer::Impl::write_dm(const std::string& from, const std::string& to, const std::string& text) {
  auto writer = writers.find(from);
  const auto peer_key = dms->key_of(to);
  if (writer == writers.end() || !peer_key) return;
  auto sealed = dm_crypto::seal(writer->second, peer_key->public_key,
                                kestrune::json::to_string(dm::Payload{text, now_ms()}));
  if (!sealed) return;
  dms->send_as(from, to, sealed->sender_key, sealed->recipient_key, sealed->nonce, sealed->ciphertext);
}

}  // namespace kestrune::testing::test_server
