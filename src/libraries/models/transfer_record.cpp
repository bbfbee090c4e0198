/*
 * Turns a transfer's status into one line of log text. States without a detail give their bare
 * name, while Cancelled and Failed add theirs through `quoted`.
 */
#include "models/transfer_record.hpp"

#include <fmt/format.h>

#include "json/write.hpp"

namespace kestrune::transfer {

namespace {

std::string_view state_name(State state) {
  switch (state) {
    case State::Offered:
      return "Offered";
    case State::Waiting:
      return "Waiting";
    case State::Connecting:
      return "Connecting";
    case State::Active:
      return "Active";
    case State::Done:
      return "Done";
    case State::Declined:
      return "Declined";
    case State::Cancelled:
      return "Cancelled";
    case State::Failed:
      return "Failed";
    case State::Interrupted:
      return "Interrupted";
  }
  // Reached only by a value that is no enumerator, as from a cast.
  return "Unknown";
}

// A text in debug form: quoted, with JSON's escapes.
std::string quoted(const std::string& text) {
  // The `replace` handler substitutes invalid UTF-8, where nlohmann's default would throw;
  // non-ASCII text stays unescaped.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string debug_text(const Status& status) {
  switch (status.state) {
    case State::Cancelled:
      return fmt::format("Cancelled({})",
                         status.detail ? fmt::format("Some({})", quoted(*status.detail)) : "None");
    case State::Failed:
      // A missing message prints as Failed(""), whereas Cancelled tells None from an empty reason.
      return fmt::format("Failed({})", quoted(status.detail.value_or("")));
    default:
      return std::string(state_name(status.state));
  }
}

}  // namespace kestrune::transfer
