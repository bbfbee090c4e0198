/*
 * Plays an image for three loops, then hides it behind a canvas holding one drawn frame. A
 * resource finds the loop length from a mutex-guarded cache shared by all instances, or from the
 * downloaded bytes. Once that length is known and the image has loaded, an effect starts a timer,
 * which ends by running a page script that draws the frame and then sets the frozen signal.
 * Pointer events use the same signals to show the moving image again and to freeze it afterwards.
 */
#include "components/markup/animated_img.hpp"

#include <chrono>
#include <mutex>

#include "api/install_id.hpp"
#include "api/media_proxy.hpp"
#include "chat_content/animation.hpp"
#include "chat_content/lru.hpp"
#include "net/http_await.hpp"
#include "net/http_client.hpp"
#include "rt/clock.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/page.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::markup {

namespace animation = kestrune::chat_content::animation;
using namespace ui::html;

namespace {

// One answer per URL; a download that failed is tried again after a while
// rather than kept until the program restarts.
struct Detections {
  std::mutex lock;
  kestrune::chat_content::LruCache<std::optional<std::uint64_t>> answers{1024, std::chrono::minutes(2)};
};
Detections& detections() {
  static Detections d;
  return d;
}

// Drops the query and fragment and ignores case, so "/a/Cat.GIF?v=2" is tested as "/a/cat.gif" and
// matches.
[[nodiscard]] bool names_animation(std::string_view src) {
  std::string path(src.substr(0, src.find_first_of("?#")));
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path.ends_with(".gif") || path.ends_with(".webp");
}

// The bytes of a media URL, at most kMaxBody; none on any failure.
rt::Task<std::optional<std::string>> fetch(std::string src) {
  auto response = co_await api::media_proxy::get(src);
  if (!response) co_return std::nullopt;
  auto body = co_await net::read_all(*response, animation::kMaxBody);
  if (!body) co_return std::nullopt;
  co_return std::move(*body);
}

constexpr const char* kFreeze = R"JS(
const img = document.getElementById(%ID%);
const c = document.getElementById(%ID% + "-c");
if (!img || !c || img.naturalWidth === 0) return false;
c.width = img.naturalWidth;
c.height = img.naturalHeight;
c.getContext("2d").drawImage(img, 0, 0);
const cs = getComputedStyle(img);
c.style.objectFit = cs.objectFit;
c.style.borderRadius = cs.borderRadius;
const fit = () => {
  c.style.left = img.offsetLeft + "px";
  c.style.top = img.offsetTop + "px";
  c.style.width = img.offsetWidth + "px";
  c.style.height = img.offsetHeight + "px";
};
fit();
if (!img._fitObserver) {
  img._fitObserver = new ResizeObserver(fit);
  img._fitObserver.observe(img);
}
return true;
)JS";

rt::Task<void> freeze(std::string id, ui::Signal<bool> frozen) {
  std::string script = kFreeze;
  const std::string literal = ui::js_literal(id);
  // The search resumes after the inserted literal, so an id that itself held the placeholder could
  // not make this loop forever.
  for (std::size_t at = script.find("%ID%"); at != std::string::npos;
       at = script.find("%ID%", at + literal.size()))
    script.replace(at, 4, literal);
  auto answer = co_await ui::eval(script).result();
  // The script returns false when an element is gone or the image has no pixels; the image then
  // stays visible instead of giving way to an empty canvas.
  if (answer && answer->is_boolean() && answer->get<bool>()) frozen.set(true);
}

rt::Task<void> play_timer(std::string id, std::uint64_t loop_ms, ui::Signal<bool> played,
                          ui::Signal<bool> hovering, ui::Signal<bool> frozen) {
  // A loop of 800 ms gives a wait of 2400 ms.
  co_await rt::sleep(std::chrono::milliseconds(3 * loop_ms));
  played.set(true);
  // With the pointer on the image no freeze happens here; played is already true, so the
  // mouse-leave handler does it later.
  if (!hovering.peek()) co_await freeze(std::move(id), frozen);
}

}  // namespace

rt::Task<std::optional<std::uint64_t>> animation_loop_ms(std::string src, bool animated) {
  {
    // The guard's block ends before the download, so the mutex is never held across a co_await. A
    // hit may hold none, which is also an answer.
    std::lock_guard guard(detections().lock);
    if (auto hit = detections().answers.find(src, std::chrono::steady_clock::now())) co_return *hit;
  }
  // This none is not stored: the key is the URL alone, so it would also answer a later call that
  // passes animated as true.
  if (!animated && !names_animation(src)) co_return std::nullopt;
  // Only the server's media is fetched: an external link in a message is
  // treated as still, so message text cannot make the client fetch arbitrary
  // (loopback or private) addresses.
  if (!src.starts_with(std::string(api::media_proxy::kScheme) + "://")) co_return std::nullopt;
  auto bytes = co_await fetch(src);
  std::optional<std::uint64_t> answer;
  if (bytes)
    answer =
        animation::loop_ms(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  {
    std::lock_guard guard(detections().lock);
    // The failure flag depends on the bytes, not the answer: a picture that was read but has no
    // loop is not marked as failed.
    detections().answers.store(src, answer, !bytes, std::chrono::steady_clock::now());
  }
  co_return answer;
}

ui::Element AnimatedImg(const AnimatedImgProps& p) {
  // Made once per mounted instance and kept across renders, since the script finds the image and
  // its "-c" canvas by this id.
  const auto& id = ui::use_hook([] {
    std::string uuid = api::device::new_uuid();
    std::erase(uuid, '-');
    return "anim-img-" + uuid;
  });
  auto loaded = ui::use_signal(false);
  auto hovering = ui::use_signal(false);
  auto frozen = ui::use_signal(false);
  auto played = ui::use_signal(false);
  auto timer_started = ui::use_signal(false);
  // The resource restarts when src or animated change: both are read from a signal.
  auto source = ui::use_signal([&] { return std::pair(p.src, p.animated); });
  // The initial value is taken only on the first render, so later props are copied here, and only
  // when they differ, to avoid needless restarts.
  if (source.peek() != std::pair(p.src, p.animated)) source.set(std::pair(p.src, p.animated));
  auto loop = ui::use_resource([source] {
    const auto [src, animated] = source.get();
    return animation_loop_ms(src, animated);
  });
  // The newest callbacks, whatever the props comparison decided.
  auto& callbacks = ui::use_hook([] {
    return std::make_shared<std::pair<std::optional<ui::Callback<>>, std::optional<ui::Callback<>>>>();
  });
  // Handlers share this pair by pointer, so one created in an earlier render still calls the
  // latest callbacks.
  callbacks->first = p.onload;
  callbacks->second = p.onerror;

  // Load and loop length may arrive in either order; both are read before the early return so that
  // either one reruns the effect.
  ui::use_effect([=] {
    const auto& finished = loop.read();  // absent while pending; then the answer
    const bool is_loaded = loaded.get();
    if (!finished || !*finished || !is_loaded || timer_started.peek()) return;
    const std::uint64_t length = **finished;
    timer_started.set(true);
    ui::spawn(play_timer(id, length, played, hovering, frozen));
  });

  // Exactly one of image and canvas carries the hidden class in each render.
  const bool is_frozen = frozen.get();
  return span({cls("anim-img"), on_mouseenter([=](ui::Event&) {
                 hovering.set(true);
                 frozen.set(false);
               }),
               on_mouseleave([=](ui::Event&) {
                 hovering.set(false);
                 if (played.peek()) ui::spawn(freeze(id, frozen));
               })},
              img({attr("id", id), cls(is_frozen ? p.class_ + " anim-img-hidden" : p.class_), src(p.src),
                   p.loading ? attr("loading", *p.loading) : ui::html::Prop{}, on_load([=](ui::Event&) {
                     loaded.set(true);
                     if (callbacks->first) (*callbacks->first)();
                   }),
                   on_error([=](ui::Event&) {
                     if (callbacks->second) (*callbacks->second)();
                   })}),
              canvas({attr("id", id + "-c"), attr("width", "0"), attr("height", "0"),
                      cls(is_frozen ? "anim-img-frame" : "anim-img-frame anim-img-hidden")}));
}

}  // namespace kestrune::components::markup
