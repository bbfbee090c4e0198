#include "components/rail/voice_activity_card.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "base/unicode_text.hpp"
#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/keep_on_screen.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"
#include "tls/trust.hpp"
#include "ui/html.hpp"

namespace kestrune::components::rail {

using namespace ui::html;

namespace {

constexpr std::size_t kShownPerChannel = 12;
const std::string kCardId = "rail-voice-card";

struct Member {
  std::string name;
  std::optional<std::string> avatar;
  std::string sort_key;
};

// The Unicode lower-case form; text that is not UTF-8 sorts by its bytes.
std::string lower_case(const std::string& text) {
  if (!base::unicode::is_utf8(text)) return text;
  return base::unicode::lower(text);
}

ui::Element avatar(const Member& m) {
  if (m.avatar) return img({cls("rail-voice-card-avatar"), src(*m.avatar)});
  const std::string initial = common::upper_initial(m.name);
  return div({cls("rail-voice-card-avatar")}, initial.empty() ? std::string("?") : initial);
}

}  // namespace

ui::Element VoiceActivityCard(const VoiceActivityCardProps& p) {
  const auto& s = p.state;
  const auto& all = s->server.server_activity.read();
  const auto found = all.find(p.address);
  if (found == all.end()) return ui::none();
  const auto& activity = found->second;
  const auto channels = activity.occupied();
  if (channels.empty()) return ui::none();

  const std::string header = s->dm.server_label(p.address);
  const auto& versions = s->members.user_avatar_versions.read();

  std::vector<ui::Element> rows;
  rows.push_back(div({cls("rail-voice-card-server"), common::isolated_name()}, header));
  // The card stands in for the button's tooltip, so it carries its warning too.
  if (tls::is_plain_http(p.address)) rows.push_back(div({cls("rail-voice-card-plain")}, "⚠ not encrypted"));
  for (const auto& [channel_name, user_ids] : channels) {
    std::vector<Member> members;
    members.reserve(user_ids.size());
    for (const auto& uid : user_ids) {
      Member m;
      if (const auto profile = activity.members.find(uid); profile != activity.members.end()) {
        m.name = profile->second.first;
        if (profile->second.second) {
          const auto v = versions.find(uid);
          m.avatar = api::media_proxy::media_url(
              p.address, fmt::format("/api/v1/users/{}/avatar?v={}", net::path_segment(uid),
                                     v == versions.end() ? 0 : v->second));
        }
      } else {
        m.name = "Someone";
      }
      m.sort_key = lower_case(m.name);
      members.push_back(std::move(m));
    }
    std::ranges::stable_sort(members, {}, &Member::sort_key);
    const std::size_t hidden = members.size() > kShownPerChannel ? members.size() - kShownPerChannel : 0;
    members.resize(members.size() - hidden);

    rows.push_back(div({cls("rail-voice-card-channel")}, common::line_icon("speaker", 13),
                       span({common::isolated_name()}, channel_name)));
    for (const auto& m : members)
      rows.push_back(div({cls("rail-voice-card-user")}, avatar(m), span({common::isolated_name()}, m.name)));
    if (hidden > 0) rows.push_back(div({cls("rail-voice-card-more")}, fmt::format("+{} more", hidden)));
  }

  // fmt's shortest form that reads back the same: 8 rather than 8.0.
  const std::string top = fmt::format("top: {}px;", std::max(p.pointer_y - 20, 8.0));
  return div({id(kCardId), cls("rail-voice-card"), style(top), common::keep_on_screen(kCardId)},
             std::move(rows));
}

}  // namespace kestrune::components::rail
