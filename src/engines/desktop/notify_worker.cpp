// The notification worker: one thread that shows and closes notifications
// with blocking calls, and one signal subscription on its connection for the
// clicks and closes of every notification it showed. The subscription is
// served by one "desktop-notify-wait" thread per connection, so notifications
// the user never touches hold no thread each.

#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/html_escape.hpp"
#include "base/log.hpp"
#include "desktop/app_id.hpp"
#include "desktop/dbus.hpp"
#include "desktop/notify.hpp"
#include "rt/glib_loop.hpp"

namespace kestrune::desktop::notify::platform {

namespace {

const base::log::Logger logger("desktop_notify::platform");

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The notifications that may still report a click, by id, and how many
// notifications each group has shown. Shared by the worker and its waiter.
struct Waiters {
  explicit Waiters(rt::Sender<NotifyTarget> clicks) : clicks(std::move(clicks)) {}
  struct Entry {
    std::string group;
    NotifyTarget target;
    std::uint64_t generation = 0;
  };
  std::mutex mutex;
  std::map<std::uint32_t, Entry> by_id;
  std::map<std::string, std::uint64_t, std::less<>> latest;
  rt::Sender<NotifyTarget> clicks;

  // The first ActionInvoked or NotificationClosed for an id ends its wait; a
  // "default" action of the group's newest notification is a click.
  void signalled(std::uint32_t id, std::string_view key) {
    std::optional<NotifyTarget> clicked;
    {
      std::lock_guard lock(mutex);
      auto it = by_id.find(id);
      if (it == by_id.end()) return;
      if (key == "default" && latest[it->second.group] == it->second.generation)
        clicked = std::move(it->second.target);
      by_id.erase(it);
    }
    if (clicked) (void)clicks.send(std::move(*clicked));
  }
};

// One connection to the session bus and the thread that serves its signals.
class Link {
 public:
  static Result<std::unique_ptr<Link>> open(std::shared_ptr<Waiters> waiters) {
    auto bus = KESTRUNE_TRY(dbus::session_connection());
    auto link = std::unique_ptr<Link>(new Link(std::move(bus), std::move(waiters)));
    link->start();
    return link;
  }
  ~Link() { thread_.reset(); }
  [[nodiscard]] GDBusConnection* bus() const { return bus_.get(); }
  [[nodiscard]] bool closed() const { return g_dbus_connection_is_closed(bus_.get()); }

 private:
  Link(dbus::Connection bus, std::shared_ptr<Waiters> waiters)
      : bus_(std::move(bus)), waiters_(std::move(waiters)) {}

  void start() {
    try {
      thread_.emplace(
          "desktop-notify-wait",
          [this] {
            // Subscribed here so that the callbacks run on this thread's context.
            subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), kName, kName, nullptr, kPath,
                                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                               &Link::on_signal, waiters_.get(), nullptr);
            return true;
          },
          [this] {
            g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
            while (g_main_context_iteration(g_main_context_get_thread_default(), FALSE)) {
            }
          });
    } catch (const std::system_error&) {
      return;  // shown without click handling
    }
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* member,
                        GVariant* params, gpointer data) {
    auto* waiters = static_cast<Waiters*>(data);
    if (g_strcmp0(member, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const char* key = nullptr;
      g_variant_get(params, "(u&s)", &id, &key);
      waiters->signalled(id, key);
    } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      waiters->signalled(id, "__closed");
    }
  }

  dbus::Connection bus_;
  std::shared_ptr<Waiters> waiters_;
  guint subscription_ = 0;  // the waiting thread's only
  std::optional<rt::GlibLoopThread> thread_;
};

class Worker {
 public:
  explicit Worker(rt::Sender<NotifyTarget> clicks) : waiters_(std::make_shared<Waiters>(std::move(clicks))) {}

  void show(Notice notice) {
    auto link = connection();
    if (!link) {
      logger.warn("desktop notification failed: {}", link.error().message());
      return;
    }
    const auto known = ids_.find(notice.group);
    const std::uint32_t replaces = known == ids_.end() ? 0 : known->second;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The desktop file the program installs: the server takes the program's
    // name and icon from it.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(kAppId).c_str()));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    const std::string body = escape_body(notice.body);
    auto reply = dbus::call((*link)->bus(), kName, kPath, kName, "Notify",
                            // No icon name of our own: no icon theme holds one, and
                            // a name the server cannot find hides the entry's icon.
                            g_variant_new("(susssasa{sv}i)", "Kestrune", replaces, "", notice.title.c_str(),
                                          body.c_str(), &actions, &hints, -1),
                            "(u)");
    if (!reply) {
      logger.warn("desktop notification failed: {}", reply.error().message());
      return;
    }
    guint32 id = 0;
    g_variant_get(reply->get(), "(u)", &id);
    std::lock_guard lock(waiters_->mutex);
    // The notification this one replaced can never be the newest again.
    if (known != ids_.end() && known->second != id) waiters_->by_id.erase(known->second);
    ids_.insert_or_assign(notice.group, id);
    const std::uint64_t generation = ++waiters_->latest[notice.group];
    waiters_->by_id.insert_or_assign(id, Waiters::Entry{notice.group, std::move(notice.target), generation});
  }

  void close(const std::string& group) {
    auto known = ids_.find(group);
    if (known == ids_.end()) return;
    const std::uint32_t id = known->second;
    ids_.erase(known);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto link = connection();
      if (!link) {
        logger.warn("notifications: no session bus: {}", link.error().message());
        return;
      }
      auto reply = dbus::call((*link)->bus(), kName, kPath, kName, "CloseNotification",
                              g_variant_new("(u)", id), nullptr);
      if (reply) return;
      // A connection that ended under the call: once more on a new one.
      if (attempt == 0 && (*link)->closed()) continue;
      logger.debug("notifications: close {} failed: {}", id, reply.error().message());
      return;
    }
  }

 private:
  // The worker's connection, opened again after it was lost.
  Result<Link*> connection() {
    if (link_ && link_->closed()) link_.reset();
    if (!link_) {
      auto link = KESTRUNE_TRY(Link::open(waiters_));
      link_ = std::move(link);
    }
    return link_.get();
  }

  std::map<std::string, std::uint32_t, std::less<>> ids_;
  std::shared_ptr<Waiters> waiters_;
  std::unique_ptr<Link> link_;
};

}  // namespace

std::string escape_body(std::string_view body) { return base::html_escaped(body, base::HtmlQuotes::kept); }

rt::Task<void> run(rt::Receiver<Job> jobs, rt::Sender<NotifyTarget> clicks) {
  Worker worker(std::move(clicks));
  while (auto next = co_await jobs.recv()) {
    if (auto* show = std::get_if<job::Show>(&*next)) {
      worker.show(std::move(show->notice));
    } else {
      worker.close(std::get<job::CloseGroup>(*next).group);
    }
  }
}

}  // namespace kestrune::desktop::notify::platform
