/*
 * Turns client frames into typed actions and application state into JSON text, and keeps no state
 * between calls. Incoming text passes through one parse that admits JSON objects alone; each
 * reader then checks the members it needs and answers none on a mismatch. Outgoing messages share
 * one dump, so they agree in their compact form and in how they treat bad UTF-8.
 */
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "desktop/streamdeck.hpp"
#include "json/read.hpp"

// The messages of the control API: what a client may send and what it is sent.
namespace kestrune::desktop::streamdeck {

namespace {

using Json = nlohmann::json;

// With the default error handler, dump() throws on a string that is not valid UTF-8. Replacing the
// bad bytes lets one odd clip name or error message go out slightly altered instead of ending the
// connection's task.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Valid JSON of another type, such as [] or 7, gives none too, so callers may use find() and end()
// as on an object.
std::optional<Json> parse_object(std::string_view text) {
  auto value = json::from_str<Json>(text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::optional<ClientAction> parse_client_action(std::string_view text) {
  auto object = parse_object(text);
  if (!object) return std::nullopt;
  auto tag = object->find("action");
  if (tag == object->end() || !tag->is_string()) return std::nullopt;
  const auto& name = tag->get_ref<const std::string&>();
  if (name == "ToggleMute") return action::ToggleMute{};
  if (name == "ToggleDeafen") return action::ToggleDeafen{};
  if (name == "ListSoundboard") return action::ListSoundboard{};
  if (name != "PlaySoundboard") return std::nullopt;
  auto id = object->find("id");
  if (id == object->end() || !id->is_string()) return std::nullopt;
  action::PlaySoundboard play{id->get<std::string>(), std::nullopt};
  // Absent and null both mean no id. Another type rejects the whole action: with "request_id": 7
  // no clip is played and no result is sent.
  if (auto request = object->find("request_id"); request != object->end()) {
    if (request->is_string()) {
      play.request_id = request->get<std::string>();
    } else if (!request->is_null()) {
      return std::nullopt;
    }
  }
  return play;
}

std::optional<std::string> parse_auth(std::string_view text) {
  auto object = parse_object(text);
  if (!object) return std::nullopt;
  auto auth = object->find("auth");
  if (auth == object->end() || !auth->is_string()) return std::nullopt;
  return auth->get<std::string>();
}

bool token_matches(std::string_view given, std::string_view token) {
  // The length is no secret (every token has 36 characters); the bytes are.
  if (given.size() != token.size()) return false;
  // sodium_memcmp reads token.size() bytes from both sides, so the length check has to come first.
  return token.empty() || sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::string voice_state(bool muted, bool deafened) {
  return dump(Json{{"deafened", deafened}, {"event", "voice_state"}, {"muted", muted}});
}

std::string soundboard_list(const std::vector<models::SoundboardClip>& clips) {
  // An explicit array, because a default Json is null: with no clips the message must carry
  // "clips":[] and not "clips":null.
  Json list = Json::array();
  for (const auto& c : clips) list.push_back(Json{{"emoji", c.emoji}, {"id", c.id}, {"name", c.name}});
  return dump(Json{{"clips", std::move(list)}, {"event", "soundboard_list"}});
}

// Both optional members are written as null when unset, so a client finds the same four keys on
// success and on failure.
std::string soundboard_result(const std::optional<std::string>& request_id, bool ok,
                              const std::optional<std::string>& message) {
  return dump(Json{{"event", "soundboard_result"},
                   {"message", message ? Json(*message) : Json(nullptr)},
                   {"ok", ok},
                   {"request_id", request_id ? Json(*request_id) : Json(nullptr)}});
}

}  // namespace kestrune::desktop::streamdeck
