#include "components/voice/stream_title_form.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "base/unicode_text.hpp"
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
void save_stream_title(const state::AppState& s, const std::string& pending, const ui::Callback<>& close) {
  const std::string title(base::unicode::trim(pending));
  s->streams.stream_title.set(title);
  if (const auto producer = own_stream_producer(*s)) {
    s->send_voice_ws(state::Json{{"action", "set_stream_title"},
                                 {"producer_id", *producer},
                                 {"title", title.empty() ? state::Json(nullptr) : state::Json(title)}});
  }
  close();
}

}  // namespace

ui::Element StreamTitleForm(const StreamTitleFormProps& p) {
  // A copy taken at opening: later changes of the stored title do not reach the field.
  auto pending = ui::use_signal([&] { return p.state->streams.stream_title.peek(); });
  const auto s = p.state;
  const auto close = p.onclose;
  return fragment(ui::component(common::OverlayBackdrop, common::OverlayBackdropProps{s, close, true}),
                  div({cls("floating-form stream-title-form")},
                      input({cls("text-input"), type("text"), attr("maxlength", "64"),
                             placeholder("What are you streaming?"), value(pending.get()),
                             on_mounted([](ui::Event& e) { ui::spawn(common::take_focus(e.element())); }),
                             on_input([pending](ui::Event& e) { pending.set(e.value()); }),
                             on_keydown([s, pending, close](ui::Event& e) {
                               if (e.key() == "Enter") save_stream_title(s, pending.peek(), close);
                             })}),
                      button({cls("primary-btn"), on_click([s, pending, close](ui::Event&) {
                                save_stream_title(s, pending.peek(), close);
                              })},
                             "Save")));
}

}  // namespace kestrune::components::voice
