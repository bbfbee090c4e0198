// Reading the DM socket's events and the sealed envelopes: the tag anywhere,
// optional keys absent or null, and everything that fails a whole record.

#include "models/dm_envelope.hpp"

#include <gtest/gtest.h>

#include "json/read.hpp"

namespace kestrune::models {
namespace {

using namespace dm_event;

// A run of members without braces or outer commas, to be spliced into larger objects; the
// surrounding text supplies both.
const std::string kSealed = R"("sender_key":"s","recipient_key":"r","nonce":"n","ciphertext":"c")";
// Built from kSealed, so it must stay below it: constants in one file are initialised from top to
// bottom.
const std::string kEnvelopeKeys =
    R"("id":"m1","sender_id":"u1","recipient_id":"u2",)" + kSealed + R"(,"created_at":"2024-01-02 03:04:05")";

TEST(DmEventReader, ReadsEachVariantWithTheTagAnywhere) {
  // The tag comes last, after the data and an unknown key holding an array, so the reader can
  // neither rely on the tag being first nor stop at unknown members.
  auto last = json::from_str<DmEvent>(R"({"peer_id":"p","extra":[1],"event":"dm_read"})");
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(std::get<DmRead>(*last), DmRead{"p"});

  // The newline after the object is accepted. edited_at and reactions are absent here and read as
  // no value and an empty list.
  auto message = json::from_str<DmEvent>(R"({"event":"dm_message",)" + kEnvelopeKeys + "}\n");
  ASSERT_TRUE(message) << message.error().message();
  const auto& envelope = std::get<DmMessage>(*message);
  EXPECT_EQ(envelope.id, "m1");
  EXPECT_EQ(envelope.edited_at, std::nullopt);
  EXPECT_TRUE(envelope.reactions.empty());

  auto reaction = json::from_str<DmEvent>(
      R"({"event":"dm_reaction_updated","message_id":"m","user_id":"u","reaction":{"user_id":"u",)" +
      kSealed + "}}");
  ASSERT_TRUE(reaction) << reaction.error().message();
  EXPECT_EQ(std::get<DmReactionUpdated>(*reaction).reaction->ciphertext, "c");

  // Each number is the position of the alternative inside the variant, so inserting or reordering
  // alternatives shifts them. Positions 0 and 4 do not occur here; dm_message and dm_read are
  // checked by type above. A null reaction and an absent one are both accepted.
  const std::pair<std::string, std::size_t> variants[] = {
      {R"({"event":"dm_message_edited","id":"m","sender_id":"a","recipient_id":"b",)" + kSealed + "}", 1},
      {R"({"event":"dm_message_deleted","id":"m"})", 2},
      {R"({"event":"dm_typing","user_id":"u"})", 3},
      {R"({"event":"dm_reaction_updated","message_id":"m","user_id":"u","reaction":null})", 5},
      {R"({"event":"dm_reaction_updated","message_id":"m","user_id":"u"})", 5},
      {R"({"event":"dm_key_updated","user_id":"u","public_key":"k"})", 6},
      {R"({"event":"username_updated","user_id":"u","username":"n"})", 7},
      {R"({"event":"user_avatar_updated","user_id":"u","avatar_url":"/x"})", 8},
      {R"({"event":"user_deleted","user_id":"u"})", 9},
  };
  for (const auto& [text, index] : variants) {
    auto event = json::from_str<DmEvent>(text);
    ASSERT_TRUE(event) << text << ": " << event.error().message();
    EXPECT_EQ(event->index(), index) << text;
  }
}

// One flaw per text: a missing or mistyped field, a tag in the wrong case or absent, a repeated
// tag or field, data after the object, a null list, incomplete sealed parts, an unknown event, an
// array instead of an object, and plain text.
TEST(DmEventReader, RefusesBadFrames) {
  // Repeated keys are refused even when both values agree, as the doubled tag shows. A null
  // reactions list is refused although leaving the key out is fine, unlike edited_at, where null
  // is allowed.
  const std::string refused[] = {
      R"({"event":"dm_typing"})",
      R"({"event":"dm_typing","user_id":7})",
      R"({"event":"DM_TYPING","user_id":"u"})",
      R"({"user_id":"u"})",
      R"({"event":"dm_typing","event":"dm_typing","user_id":"u"})",
      R"({"event":"dm_typing","user_id":"u","user_id":"v"})",
      R"({"event":"dm_typing","user_id":"u"}{"event":"dm_typing","user_id":"u"})",
      R"({"event":"dm_typing","user_id":"u"} x)",
      R"({"event":"dm_message",)" + kEnvelopeKeys + R"(,"reactions":null})",
      R"({"event":"dm_message_edited","id":"m","sender_id":"a","recipient_id":"b","sender_key":"s","recipient_key":"r","nonce":"n"})",
      R"({"event":"dm_reaction_updated","message_id":"m","user_id":"u","reaction":{"user_id":"u","sender_key":"s","recipient_key":"r","ciphertext":"c"}})",
      R"({"event":"new_message","id":"x"})",
      R"(["dm_typing","u"])",
      "not json",
  };
  for (const std::string& text : refused) EXPECT_FALSE(json::from_str<DmEvent>(text)) << text;
}

TEST(DmEnvelopeReader, OptionalKeysAndWholeAnswersFailTogether) {
  // An explicit null for edited_at reads the same as leaving it out.
  auto edited = json::from_str<DmEnvelope>("{" + kEnvelopeKeys + R"(,"edited_at":null,"reactions":[]})");
  ASSERT_TRUE(edited) << edited.error().message();
  EXPECT_EQ(edited->edited_at, std::nullopt);

  // An empty array is a valid page, not an error.
  auto page = json::from_str<std::vector<DmEnvelope>>("[]");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->empty());
  // Lacks nothing but created_at. Placed second after a good envelope, it must fail the whole
  // list: a page is never returned with entries silently missing.
  const std::string without_time = R"({"id":"m2","sender_id":"u1","recipient_id":"u2",)" + kSealed + "}";
  EXPECT_FALSE(json::from_str<std::vector<DmEnvelope>>("[{" + kEnvelopeKeys + "}," + without_time + "]"));
  // The reaction has no keys and no ciphertext, and that alone refuses the envelope around it.
  const std::string bad_reaction = "{" + kEnvelopeKeys + R"(,"reactions":[{"user_id":"u","nonce":"n"}]})";
  EXPECT_FALSE(json::from_str<DmEnvelope>(bad_reaction));
}

}  // namespace
}  // namespace kestrune::models
