#include "components/voice/stream_title_form.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "base/unicode_text.hpp"
#include "components/common/draft.hpp"
#include "components/common/focus.hpp"
#include "components/common/overlay_backdrop.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::voice {

using namespace ui::html;

namespace {

// The own stream to retitle on the voice server: the live video before the listen party.
std::optional<std::string> own_stream_producer(const state::AppStateRecord& s) {
  const auto own_id = s.voice_user_id();
  if (!own_id) return std::nullopt;
  for (const auto* producers : {&s.streams.video_producers.peek(), &s.streams.listen_hosts.peek()}) {
    if (const auto found = producers->find(*own_id); found != producers->end()) return found->second;
  }
  return std::nullopt;
}

// Stores the trimmed title (also an empty one), sends it when there is a stream
// to name, and closes the form either way.
void save_stream_title(const state::AppState& s, const common::DraftField<std::string>& field,
                       const ui::Callback<>& close) {
  const std::string title(base::unicode::trim(field.shown_now(s->streams.stream_title.peek())));
  s->streams.set_stream_title(title);
  if (const auto producer = own_stream_producer(*s)) {
    s->send_voice_ws(state::Json{{"action", "set_stream_title"},
                                 {"producer_id", *producer},
                                 {"title", title.empty() ? state::Json(nullptr) : state::Json(title)}});
  }
  close();
}

}  // namespace

ui::Element StreamTitleForm(const StreamTitleFormProps& p) {
  // The stored title until the user types: a change made elsewhere while the
  // form is open shows here, and Save never puts an older title back.
  const auto s = p.state;
  const std::string stored = s->streams.stream_title.get();
  const auto pending = common::use_draft_field(stored);
  const auto close = p.onclose;
  return fragment(ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true}),
                  div({cls("floating-form stream-title-form")},
                      input({cls("text-input"), type("text"), attr("maxlength", "64"),
                             placeholder("What are you streaming?"), value(pending.shown(stored)),
                             on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                             on_input([pending](ui::Event& e) { pending.set(e.value()); }),
                             on_keydown([s, pending, close](ui::Event& e) {
                               if (e.key() == "Enter") save_stream_title(s, pending, close);
                             })}),
                      button({cls("primary-btn"), on_click([s, pending, close](ui::Event&) {
                                save_stream_title(s, pending, close);
                              })},
                             "Save")));
}

}  // namespace kestrune::components::voice
