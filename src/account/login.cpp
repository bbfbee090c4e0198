/*
 * Answers each sign-in call from constants, with no request sent and no argument read.
 * signed_login, join and restore end in an error reading "not built", while expected_server_id,
 * reauth and own_entry give nullopt. record_server leaves the state as it was.
 */
#include "account/login.hpp"

#include "state.hpp"

namespace kestrune::account {

// The failure comes back as a value inside the task's result, not as an exception, so a caller has
// to test the expected before using it.
rt::Task<std::expected<SignedLogin, api::KeyLoginError>> signed_login(std::string, identity::Key,
                                                                      std::optional<std::string>,
                                                                      std::optional<nlohmann::json>) {
  co_return std::unexpected(api::KeyLoginError{"not built", 0});
}

std::optional<std::string> expected_server_id(const identity::VaultData&, const std::string&) {
  return std::nullopt;
}

rt::Task<std::expected<models::AuthResponse, api::KeyLoginError>> join(state::AppState, std::string,
                                                                       std::optional<std::string>,
                                                                       std::optional<std::string>,
                                                                       std::optional<std::string>) {
  co_return std::unexpected(api::KeyLoginError{"not built", 0});
}

rt::Task<std::optional<models::AuthResponse>> reauth(state::AppState, std::string) { co_return std::nullopt; }

// The error here is a plain string, unlike the KeyLoginError of signed_login and join.
rt::Task<std::expected<models::AuthResponse, std::string>> restore(state::AppState, std::string, std::string) {
  co_return std::unexpected(std::string("not built"));
}

void record_server(const state::AppState&, const std::string&, const std::string&) {}

rt::Task<std::optional<models::UserEntry>> own_entry(std::string, models::AuthResponse) { co_return std::nullopt; }

}  // namespace kestrune::account
