/*
 * Stands in for the desktop portal's file chooser: a call is recorded, then answered with its
 * reply and a Response signal on a request path. Calls enter through State::request, which reads
 * the options, works out the path and, by the chosen order, runs respond before the reply, after
 * it, or later on a thread. The mutex covers the recorded calls and the files to answer with, as
 * tests touch both while the service runs; the code and the order stay as constructed.
 */
#include "support/file_chooser_portal.hpp"

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "support/bus_service.hpp"
#include "support/portal_request.hpp"

namespace kestrune::testing {

using namespace std::chrono_literals;

namespace {

constexpr const char* kChooserXml = R"xml(<node>
 <interface name="org.freedesktop.portal.FileChooser">
  <method name="SaveFile">
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
   <arg type="o" direction="out"/>
  </method>
  <method name="OpenFile">
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
   <arg type="o" direction="out"/>
  </method>
 </interface>
</node>)xml";

// Tells an option left out from one sent as false: absent, or not a boolean, gives nullopt.
std::optional<bool> flag(GVariant* options, const char* name) {
  gboolean value = FALSE;
  if (!g_variant_lookup(options, name, "b", &value)) return std::nullopt;
  return value != FALSE;
}

FileChooserPortal::Filters read_filters(GVariant* list) {
  FileChooserPortal::Filters filters;
  GVariantIter it;
  g_variant_iter_init(&it, list);
  const char* name = nullptr;
  GVariantIter* patterns = nullptr;
  // The & borrows name and glob from the list, so they are copied into strings here. The inner
  // iterator is newly allocated for each filter and has to be freed each round.
  while (g_variant_iter_next(&it, "(&sa(us))", &name, &patterns)) {
    auto& f = filters.emplace_back(name, std::vector<std::pair<std::uint32_t, std::string>>{});
    guint32 kind = 0;
    const char* glob = nullptr;
    while (g_variant_iter_next(patterns, "(u&s)", &kind, &glob)) f.second.emplace_back(kind, glob);
    g_variant_iter_free(patterns);
  }
  return filters;
}

}  // namespace

struct FileChooserPortal::State {
  std::uint32_t code;
  std::vector<std::string> uris;  // guarded by mutex
  Order order;
  mutable std::mutex mutex;
  std::vector<Asked> asked;
  std::thread late;
  std::unique_ptr<BusService> service;

  State(std::uint32_t c, std::string u, Order o) : code(c), order(o) {
    if (!u.empty()) uris.push_back(std::move(u));
  }

  void request(const std::string& sender, const std::string& method, GVariant* params,
               GDBusMethodInvocation* invocation) {
    const char* title = nullptr;
    GVariant* options = nullptr;
    // The first string is skipped. The title is borrowed from params, while @ hands over a
    // reference to options that must be released.
    g_variant_get(params, "(&s&s@a{sv})", nullptr, &title, &options);
    Asked a;
    a.method = method;
    a.title = title;
    const char* text = nullptr;
    if (g_variant_lookup(options, "current_name", "&s", &text)) a.current_name = text;
    // Only its presence is recorded, so a value of any type counts.
    if (GVariant* folder = g_variant_lookup_value(options, "current_folder", nullptr)) {
      a.current_folder = true;
      g_variant_unref(folder);
    }
    if (GVariant* list = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"))) {
      a.filters = read_filters(list);
      g_variant_unref(list);
    }
    a.multiple = flag(options, "multiple");
    a.directory = flag(options, "directory");
    const char* token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    // Builds the path a client can work out before it calls: its unique bus name without the colon
    // and with dots as underscores, then its token. Sender ":1.42" with token "t7" gives
    // ".../request/1_42/t7".
    std::string mangled = sender.substr(sender.starts_with(':') ? 1 : 0);
    for (char& c : mangled)
      if (c == '.') c = '_';
    const std::string documented = "/org/freedesktop/portal/desktop/request/" + mangled + "/" + token;
    const std::string path =
        order == Order::own_path ? "/org/freedesktop/portal/desktop/request/old/1" : documented;
    // The token points into options, so this comes after the path is built.
    g_variant_unref(options);
    {
      // Recorded before any answer goes out, so a client that has its reply is already in asked().
      // The lock ends with this block because respond takes it again.
      std::lock_guard lock(mutex);
      asked.push_back(std::move(a));
    }
    if (order == Order::before_reply) respond(sender, path);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    if (order == Order::after_reply) respond(sender, path);
    // The client can only watch this path once the reply is in.
    if (order == Order::own_path) {
      // Assigning over a joinable thread would terminate the program, so an earlier answer is
      // waited for first.
      if (late.joinable()) late.join();
      // Sender and path are copied, as the thread outlives this call; the destructor's join keeps
      // `this` valid.
      late = std::thread([this, sender, path] {
        std::this_thread::sleep_for(300ms);
        respond(sender, path);
      });
    }
  }

  void respond(const std::string& sender, const std::string& path) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    std::vector<std::string> chosen;
    {
      std::lock_guard lock(mutex);
      chosen = uris;
    }
    // With no files the results carry no "uris" key at all, not an empty list.
    if (!chosen.empty()) {
      std::vector<const char*> list;
      for (const auto& u : chosen) list.push_back(u.c_str());
      list.push_back(nullptr);
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(list.data(), -1));
    }
    service->emit(path, "org.freedesktop.portal.Request", "Response",
                  g_variant_new("(u@a{sv})", code, g_variant_builder_end(&results)), sender);
  }
};

FileChooserPortal::FileChooserPortal(std::uint32_t code, std::string uri, Order order)
    : state_(std::make_unique<State>(code, std::move(uri), order)) {
  state_->service = portal_request::serve({kChooserXml}, std::bind_front(&State::request, state_.get()));
}

FileChooserPortal::~FileChooserPortal() {
  // The late thread emits through the service, so it is joined before the service goes. The
  // service goes while State still exists, since its handler holds a plain pointer to it.
  if (state_->late.joinable()) state_->late.join();
  state_->service.reset();
}

void FileChooserPortal::answer_uris(std::vector<std::string> uris) {
  // Read when a Response is built: under own_path a change within the 300 ms still reaches a call
  // already replied to.
  std::lock_guard lock(state_->mutex);
  state_->uris = std::move(uris);
}

bool FileChooserPortal::ok() const { return state_->service->ok(); }

std::vector<FileChooserPortal::Asked> FileChooserPortal::asked() const {
  std::lock_guard lock(state_->mutex);
  return state_->asked;
}

}  // namespace kestrune::testing
