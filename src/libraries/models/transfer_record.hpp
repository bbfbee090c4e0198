#pragma once
// One file transfer, sent or received: a row of the transfer list and of the
// history file "transfers.json", with its status and direction, and the
// pending send request of the send dialog. It sits with the other stored
// file types so the state can hold rows without seeing the transfer engine; the
// names keep the engine's namespace, which speaks of them most.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace kestrune::transfer {

enum class Direction : std::uint8_t { Send, Receive };

// In this order: 0 to 3 are in progress, 4 to 8 have ended.
enum class State : std::uint8_t {
  Offered,
  Waiting,
  Connecting,
  Active,
  Done,
  Declined,
  Cancelled,
  Failed,
  Interrupted
};

struct Status {
  State state = State::Offered;
  // Cancelled: the reason when known; Failed: the message shown; none otherwise.
  std::optional<std::string> detail;

  [[nodiscard]] static Status of(State s) { return {s, std::nullopt}; }
  [[nodiscard]] static Status cancelled(std::optional<std::string> reason = std::nullopt) {
    return {State::Cancelled, std::move(reason)};
  }
  [[nodiscard]] static Status failed(std::string message) { return {State::Failed, std::move(message)}; }

  // Done, Declined, Cancelled, Failed or Interrupted.
  [[nodiscard]] bool ended() const { return state >= State::Done; }
  // Waiting, Connecting or Active: a session is (or should be) moving it.
  [[nodiscard]] bool running() const { return state >= State::Waiting && state <= State::Active; }

  bool operator==(const Status&) const = default;
};

// For logs: `Waiting`, `Cancelled(None)`, `Cancelled(Some("They cancelled"))`, `Failed("No route")`.
[[nodiscard]] std::string debug_text(const Status& status);

struct Transfer {
  // Stored in "transfers.json", in this key order.
  std::string id;  // lower-case version 4 UUID, made by the sending side
  Direction direction = Direction::Send;
  std::string server;  // address of the server that carries the signalling
  std::string peer_id;
  std::string peer_name;
  std::string file_name;
  std::uint64_t size = 0;
  // Paths are kept as the file system's bytes (the native form of a Linux path).
  std::optional<std::string> path;  // send: the (first) source; receive: the destination once chosen
  std::optional<std::uint64_t> source_modified;  // sent single file: source mtime in seconds
  Status status;
  std::uint64_t bytes = 0;
  std::uint64_t started = 0;               // seconds since the Unix epoch
  std::optional<std::uint64_t> finished;   // when it last entered an ended status
  bool via_server = false;                 // the user chose the route through the server
  std::optional<std::uint32_t> files;      // file count of a batch
  std::vector<std::string> sources;        // the picked items of a batch send
  std::optional<std::string> fingerprint;  // lower-case hex SHA-256 of the batch's file list
  // A single file received: the partial file its session created. Only this
  // file is resumed into or deleted; a file that was there before is never touched.
  std::optional<std::string> partial;

  // Runtime only, never stored.
  std::optional<std::uint32_t> limit_kbps;  // none: the preference default for the direction
  double speed = 0.0;                       // bytes per second, as last reported
  std::optional<bool> relayed;              // route of the running session, once known

  bool operator==(const Transfer&) const = default;
};

struct SendRequest {
  std::string server;
  std::string server_name;
  std::string peer_id;
  std::string peer_name;
  std::optional<std::string> avatar_url;
  bool relay_only = false;
  bool batches = false;
  bool operator==(const SendRequest&) const = default;
};

constexpr auto describe(json::Type<Direction>) {
  return json::enumeration<Direction>("Direction",
                                      {{Direction::Send, "send"}, {Direction::Receive, "receive"}});
}

constexpr auto describe(json::Type<State>) {
  return json::enumeration<State>("State", {{State::Offered, "offered"},
                                            {State::Waiting, "waiting"},
                                            {State::Connecting, "connecting"},
                                            {State::Active, "active"},
                                            {State::Done, "done"},
                                            {State::Declined, "declined"},
                                            {State::Cancelled, "cancelled"},
                                            {State::Failed, "failed"},
                                            {State::Interrupted, "interrupted"}});
}

// The keys as read; which state may carry which detail is checked after reading.
constexpr auto describe(json::Type<Status>) {
  return json::record<Status>("Status", json::required("state", &Status::state),
                              json::with_default("detail", &Status::detail));
}

constexpr auto describe(json::Type<Transfer>) {
  return json::record<Transfer>(
      "Transfer", json::required("id", &Transfer::id), json::required("direction", &Transfer::direction),
      json::required("server", &Transfer::server), json::required("peer_id", &Transfer::peer_id),
      json::required("peer_name", &Transfer::peer_name), json::required("file_name", &Transfer::file_name),
      json::required("size", &Transfer::size), json::with_default("path", &Transfer::path),
      json::with_default("source_modified", &Transfer::source_modified),
      json::required("status", &Transfer::status), json::required("bytes", &Transfer::bytes),
      json::required("started", &Transfer::started), json::with_default("finished", &Transfer::finished),
      json::with_default("via_server", &Transfer::via_server), json::with_default("files", &Transfer::files),
      json::with_default("sources", &Transfer::sources),
      json::with_default("fingerprint", &Transfer::fingerprint),
      json::with_default("partial", &Transfer::partial));
}

}  // namespace kestrune::transfer
