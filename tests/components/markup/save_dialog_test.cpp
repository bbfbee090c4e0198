// The save dialog against a FileChooser portal of the test's own on a private
// session bus: what the portal is asked (name, filters, no folder), the
// chosen path, a cancel, an answer that overtakes the call's reply and a
// portal that picks its own request path.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/markup/file_card.hpp"
#include "rt/runtime.hpp"
#include "support/bus_service.hpp"
#include "support/session_bus.hpp"

namespace kestrune::components::markup {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChooserXml = R"xml(<node>
 <interface name="org.freedesktop.portal.FileChooser">
  <method name="SaveFile">
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
   <arg type="o" direction="out"/>
  </method>
 </interface>
</node>)xml";

using Filters = std::vector<std::pair<std::string, std::vector<std::pair<std::uint32_t, std::string>>>>;

// How the fake portal answers SaveFile.
enum class Order {
  after_reply,   // the usual order: the call's reply, then Response
  before_reply,  // Response first: a quick answer
  own_path,      // an older portal: a request path of its own, Response on it a moment after the reply
};

struct Asked {
  std::string title;
  std::optional<std::string> current_name;
  bool current_folder = false;
  std::optional<Filters> filters;
};

class FakeChooser {
 public:
  FakeChooser(std::uint32_t code, std::string uri, Order order)
      : code_(code),
        uri_(std::move(uri)),
        order_(order),
        service_({"org.freedesktop.portal.Desktop"}, {{"/org/freedesktop/portal/desktop", kChooserXml}},
                 [this](const std::string& sender, const std::string&, const std::string&, const std::string&,
                        GVariant* params,
                        GDBusMethodInvocation* invocation) { save_file(sender, params, invocation); }) {}

  FakeChooser(const FakeChooser&) = delete;
  FakeChooser& operator=(const FakeChooser&) = delete;
  ~FakeChooser() {
    if (late_.joinable()) late_.join();
  }

  [[nodiscard]] bool ok() const { return service_.ok(); }
  [[nodiscard]] std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void save_file(const std::string& sender, GVariant* params, GDBusMethodInvocation* invocation) {
    const char* title = nullptr;
    GVariant* options = nullptr;
    g_variant_get(params, "(&s&s@a{sv})", nullptr, &title, &options);
    Asked a{.title = title, .current_name = std::nullopt, .current_folder = false, .filters = std::nullopt};
    const char* text = nullptr;
    if (g_variant_lookup(options, "current_name", "&s", &text)) a.current_name = text;
    a.current_folder = g_variant_lookup_value(options, "current_folder", nullptr) != nullptr;
    if (GVariant* list = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"))) {
      Filters filters;
      GVariantIter it;
      g_variant_iter_init(&it, list);
      const char* name = nullptr;
      GVariantIter* patterns = nullptr;
      while (g_variant_iter_next(&it, "(&sa(us))", &name, &patterns)) {
        auto& f = filters.emplace_back(name, std::vector<std::pair<std::uint32_t, std::string>>{});
        guint32 kind = 0;
        const char* glob = nullptr;
        while (g_variant_iter_next(patterns, "(u&s)", &kind, &glob)) f.second.emplace_back(kind, glob);
        g_variant_iter_free(patterns);
      }
      a.filters = std::move(filters);
      g_variant_unref(list);
    }
    const char* token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string mangled = sender.substr(sender.starts_with(':') ? 1 : 0);
    for (char& c : mangled)
      if (c == '.') c = '_';
    const std::string documented = "/org/freedesktop/portal/desktop/request/" + mangled + "/" + token;
    const std::string path =
        order_ == Order::own_path ? "/org/freedesktop/portal/desktop/request/old/1" : documented;
    g_variant_unref(options);
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(std::move(a));
    }
    if (order_ == Order::before_reply) respond(sender, path);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    if (order_ == Order::after_reply) respond(sender, path);
    // The client can only watch this path once the reply is in.
    if (order_ == Order::own_path)
      late_ = std::thread([this, sender, path] {
        std::this_thread::sleep_for(300ms);
        respond(sender, path);
      });
  }

  void respond(const std::string& sender, const std::string& path) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    if (!uri_.empty()) {
      const char* uris[] = {uri_.c_str(), nullptr};
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
    }
    service_.emit(path, "org.freedesktop.portal.Request", "Response",
                  g_variant_new("(u@a{sv})", code_, g_variant_builder_end(&results)), sender);
  }

  std::uint32_t code_;
  std::string uri_;
  Order order_;
  mutable std::mutex mutex_;
  std::vector<Asked> asked_;
  testing::BusService service_;
  std::thread late_;
};

// The dialog's answer, or a failure when it never comes.
std::optional<std::optional<std::filesystem::path>> run_dialog(const std::string& suggested) {
  auto handle = rt::spawn(rt::Runtime::current().ui(), save_dialog(suggested));
  if (!rt::run_ui_until([&] { return handle.ended(); }, 5s)) return std::nullopt;
  return handle.take();
}

const Filters kPdf{{"PDF file", {{0, "*.pdf"}}}, {"All files", {{0, "*"}}}};

TEST(SaveDialogPortal, AsksWithTheNameAndFiltersAndReturnsThePick) {
  struct Case {
    const char* suggested;
    std::uint32_t code;
    const char* uri;
    Order order;
    std::optional<Filters> filters;
    std::optional<std::filesystem::path> picked;
    const char* offered = nullptr;  // the name the portal proposes, when not `suggested`
  } cases[] = {
      {"Report.PDF", 0, "file:///home/u/report", Order::after_reply, kPdf, "/home/u/report.pdf"},
      {"Report.PDF", 0, "file:///home/u/report.txt", Order::after_reply, kPdf, "/home/u/report.txt"},
      {"notes", 0, "file:///home/u/notes", Order::after_reply, std::nullopt, "/home/u/notes"},
      {"report. pdf", 0, "file:///home/u/r", Order::after_reply, std::nullopt, "/home/u/r"},
      {"photo.jpeg", 0, "file:///tmp/a%20b", Order::after_reply,
       Filters{{"JPEG file", {{0, "*.jpeg"}}}, {"All files", {{0, "*"}}}}, "/tmp/a b.jpeg"},
      {"Report.PDF", 1, "", Order::after_reply, kPdf, std::nullopt},  // cancelled
      {"Report.PDF", 2, "", Order::after_reply, kPdf, std::nullopt},  // the portal's own failure
      {"Report.PDF", 0, "file:///home/u/quick", Order::before_reply, kPdf, "/home/u/quick.pdf"},
      {"Report.PDF", 0, "file:///home/u/old", Order::own_path, kPdf, "/home/u/old.pdf"},
      // A sender's name proposes only a clean base name, and the extension
      // and filter come from it, never from a directory of the sender's path.
      {"/etc/cron.d/x", 0, "file:///home/u/dl/x", Order::after_reply, std::nullopt, "/home/u/dl/x", "x"},
      {"../../.bashrc", 0, "file:///home/u/dl/b", Order::after_reply,
       Filters{{"BASHRC file", {{0, "*.bashrc"}}}, {"All files", {{0, "*"}}}}, "/home/u/dl/b.bashrc",
       ".bashrc"},
      {"invoice\u202Efdp.exe", 0, "file:///home/u/dl/inv", Order::after_reply,
       Filters{{"EXE file", {{0, "*.exe"}}}, {"All files", {{0, "*"}}}}, "/home/u/dl/inv.exe",
       "invoicefdp.exe"},
      {" a\nb\x01\u2066.txt\t", 0, "file:///home/u/dl/c", Order::after_reply,
       Filters{{"TXT file", {{0, "*.txt"}}}, {"All files", {{0, "*"}}}}, "/home/u/dl/c.txt", "ab.txt"},
      {"x/..", 0, "file:///home/u/dl/d", Order::after_reply, std::nullopt, "/home/u/dl/d", "download"},
      {"x/", 0, "file:///home/u/dl/e", Order::after_reply, std::nullopt, "/home/u/dl/e", "download"},
      {"bad\xff.zip", 0, "file:///home/u/dl/f", Order::after_reply,
       Filters{{"ZIP file", {{0, "*.zip"}}}, {"All files", {{0, "*"}}}}, "/home/u/dl/f.zip", "bad\uFFFD.zip"},
  };
  rt::Runtime runtime;
  testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.suggested) + " " + c.uri);
    FakeChooser portal(c.code, c.uri, c.order);
    ASSERT_TRUE(portal.ok());
    const auto answer = run_dialog(c.suggested);
    ASSERT_TRUE(answer) << "no answer";
    EXPECT_EQ(*answer, c.picked);
    const auto asked = portal.asked();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].title, "");
    EXPECT_EQ(asked[0].current_name, c.offered ? c.offered : c.suggested);
    EXPECT_FALSE(asked[0].current_folder);
    EXPECT_EQ(asked[0].filters, c.filters);
  }
}

TEST(SaveDialogPortal, NoPortalOrNoBusIsNoChoice) {
  rt::Runtime runtime;
  {
    testing::SessionBus bus;  // nobody owns the portal's name
    ASSERT_FALSE(bus.address().empty());
    const auto answer = run_dialog("Report.PDF");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
  }
  testing::ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const auto answer = run_dialog("Report.PDF");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::nullopt);
}

}  // namespace
}  // namespace kestrune::components::markup
