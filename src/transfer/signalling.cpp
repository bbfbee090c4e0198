#include "transfer/signalling.hpp"

namespace kestrune::transfer {

void on_offer(const state::AppState&, const std::string&, const std::string&, nlohmann::json) {}

void resume(const state::AppState&, const std::string&) {}

}  // namespace kestrune::transfer
