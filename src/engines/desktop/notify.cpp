#include "desktop/notify.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::desktop::notify {

namespace {

const base::log::Logger logger("desktop_notify");

constexpr std::size_t kBodyLimit = 200;
static_assert(kBodyScan > kBodyLimit);

bool busy(const Conditions& c) { return c.manual_status && *c.manual_status == "busy"; }

namespace name = base::outside_name;

// Whose words a body is: the program's own sentence, whose outside parts
// its caller isolated, or someone else's text as it came.
enum class Words : std::uint8_t { ours, theirs };

// What a notification shows of a body: no control character but its line
// breaks (a message of several lines keeps them, the servers show them), no
// white space at either end, at most 200 characters, and someone else's
// text isolated line by line. Only the first kBodyScan code points are
// read; a body cut there ends in "…" too.

std::string body_text(std::string_view text, Words words) {
  const bool outside = words == Words::theirs;
  const std::string_view head = base::unicode::first_code_points(text, kBodyScan);
  // Someone else's words have their bidirectional controls written out, as a
  // name's are: an unclosed override would draw the rest of its line backwards.
  std::string shown = truncate(base::unicode::trim(
      outside ? name::shown_lines(head) : name::without_controls(head, name::Breaks::keep)));
  if (head.size() < text.size() && !shown.empty() && !shown.ends_with("…")) shown += "…";
  return outside ? name::isolated_lines(shown) : shown;
}

// Every notification goes out through here: its title on one line and its
// body as body_text() shows it.
void show(WorkerSlot& to, std::string group, std::string_view title, std::string body, NotifyTarget target) {
  submit(to, job::Show{Notice{std::move(group), name::without_controls(title), std::move(body),
                              std::move(target)}});
}

}  // namespace

std::string group(const NotifyTarget& target) {
  struct Key {
    std::string operator()(const ChannelTarget& c) const {
      return fmt::format("ch:{}:{}", c.address, c.channel_id);
    }
    std::string operator()(const DmTarget& d) const { return fmt::format("dm:{}", d.key); }
    std::string operator()(const TransfersTarget&) const { return "transfers"; }
    std::string operator()(const SignInTarget&) const { return "sign-in"; }
  };
  return std::visit(Key{}, target);
}

void WorkerSlot::install(std::optional<rt::Sender<Job>> sender) {
  std::lock_guard lock(mutex_);
  sender_ = std::move(sender);
}

bool WorkerSlot::send(Job job) {
  std::lock_guard lock(mutex_);
  return sender_ && sender_->send(std::move(job));
}

std::string truncate(std::string_view text) {
  const std::string_view head = base::unicode::first_code_points(text, kBodyLimit);
  if (head.size() == text.size()) return std::string(text);
  return fmt::format("{}…", head);
}

void submit(WorkerSlot& to, Job job) { (void)to.send(std::move(job)); }

void dismiss(WorkerSlot& to, const NotifyTarget& target) { submit(to, job::CloseGroup{group(target)}); }

bool message_shows(const Conditions& c, MessageKind kind) {
  const bool wanted = kind == MessageKind::Dm        ? c.desktop_dms
                      : kind == MessageKind::Channel ? c.desktop_channel_messages
                                                     : c.desktop_mentions;
  return c.desktop_enabled && wanted && !c.window_focused && !busy(c);
}

void message(WorkerSlot& to, const Conditions& c, MessageKind kind, NotifyTarget target,
             std::string_view title, const std::optional<std::string>& context,
             const std::optional<std::string>& preview) {
  if (!message_shows(c, kind)) return;
  // The sender's and the channel's names are other people's: each isolated,
  // with its controls written out, so neither can reorder the title.
  const std::string full_title = context
                                     ? fmt::format("{} ({})", name::isolated(title), name::isolated(*context))
                                     : name::isolated(title);
  std::string body = preview && c.desktop_preview ? body_text(*preview, Words::theirs) : std::string();
  if (body.empty()) body = "New message";  // also a preview of nothing but controls
  std::string key = group(target);
  show(to, std::move(key), full_title, std::move(body), std::move(target));
}

void file_transfer(WorkerSlot& to, const Conditions& c, std::string title, std::string_view body) {
  if (!c.desktop_enabled || !c.desktop_dms || c.window_focused || busy(c)) return;
  // The callers isolate the names they put in, and a file name comes with its controls written out.
  show(to, "transfers", title, body_text(body, Words::ours), TransfersTarget{});
}

void sign_in_request(WorkerSlot& to, bool focused, std::string_view who) {
  if (focused) return;
  show(to, "sign-in", "Sign-in request",
       body_text(fmt::format("{} wants to sign in with your Kestrune ID", base::outside_name::isolated(who)),
                 Words::ours),
       SignInTarget{});
}

void sign_in_request(WorkerSlot& to, const std::string& device) { sign_in_request(to, false, device); }

Notifier::Notifier(WorkerSlot& jobs) : jobs_(jobs) {
  auto [clicks_tx, clicks_rx] = rt::unbounded<NotifyTarget>();
  clicks_.emplace(std::move(clicks_rx));
  auto [jobs_tx, jobs_rx] = rt::unbounded<Job>();
  try {
    worker_ = std::make_unique<rt::SessionThread>("desktop-notify",
                                                  platform::run(std::move(jobs_rx), std::move(clicks_tx)));
    jobs_.install(std::move(jobs_tx));
  } catch (const std::system_error& e) {
    logger.warn("desktop notifications unavailable: {}", e.what());
  }
}

Notifier::~Notifier() {
  jobs_.install(std::nullopt);
  worker_.reset();
}

rt::Receiver<NotifyTarget> Notifier::take_clicks() {
  auto clicks = std::move(clicks_).value();  // throws on a second call
  clicks_.reset();
  return clicks;
}

}  // namespace kestrune::desktop::notify
