#pragma once
// Every REST type of a server, with the readers of json/read.hpp.

#include <string_view>
#include <vector>

#include "json/read.hpp"
#include "models/channel.hpp"
#include "models/emoji.hpp"
#include "models/message.hpp"
#include "models/server_info.hpp"
#include "models/user.hpp"

extern template kestrune::json::Result<std::vector<kestrune::models::Message>> kestrune::json::from_str(
    std::string_view);
extern template kestrune::json::Result<kestrune::models::Message> kestrune::json::from_str(std::string_view);
