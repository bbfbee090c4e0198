// The tray icon with a tray host: on a private session bus with our own
// StatusNotifierWatcher, the icon registers with its properties and menu,
// the badge changes the published pixmap, and clicks and the menu's entries
// reach the window and the quit path on the UI thread only.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>

#include "base/log.hpp"
#include "desktop/app_id.hpp"
#include "desktop/sni.hpp"
#include "desktop/tray.hpp"
#include "rt/owned_thread.hpp"
#include "rt/runtime.hpp"
#include "support/session_bus.hpp"
#include "support/sni_watcher.hpp"

namespace tray = kestrune::desktop::tray;
namespace rt = kestrune::rt;
using namespace std::chrono_literals;

namespace {

std::string string_property(kestrune::testing::SniWatcher& w, const std::string& item, const char* name) {
  GVariant* v = w.property(item, name);
  if (!v) return "<none>";
  std::string s =
      g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
          ? g_variant_get_string(v, nullptr)
          : g_variant_print(v, FALSE);
  g_variant_unref(v);
  return s;
}

struct Pixel {
  int width = 0, height = 0;
  unsigned char argb[4] = {};
};

// The published icon's size and the pixel at (x, y).
Pixel icon_pixel(kestrune::testing::SniWatcher& w, const std::string& item, int x, int y) {
  Pixel out;
  GVariant* v = w.property(item, "IconPixmap");
  if (!v || g_variant_n_children(v) != 1) {
    if (v) g_variant_unref(v);
    return out;
  }
  GVariant* first = g_variant_get_child_value(v, 0);
  GVariant* bytes = nullptr;
  g_variant_get(first, "(ii@ay)", &out.width, &out.height, &bytes);
  gsize n = 0;
  const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &n, 1));
  const gsize at = (static_cast<gsize>(y) * out.width + x) * 4;
  if (at + 4 <= n) std::copy(data + at, data + at + 4, out.argb);
  g_variant_unref(bytes);
  g_variant_unref(first);
  g_variant_unref(v);
  return out;
}

}  // namespace

TEST(TrayWithHost, RegistersBadgesAndActsOnTheUiThread) {
  std::ostringstream log;
  kestrune::base::log::install(*kestrune::base::log::Filter::parse("debug"),
                               std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  kestrune::testing::SniWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  rt::Runtime runtime;

  int quits = 0, presents = 0;
  bool all_on_ui = true, close_quits = false;
  tray::setup({.present =
                   [&] {
                     ++presents;
                     all_on_ui &= rt::is_ui_thread();
                   },
               .close_quits = [&] { close_quits = true; },
               .quit =
                   [&] {
                     ++quits;
                     all_on_ui &= rt::is_ui_thread();
                   }});

  std::optional<std::string> item;
  ASSERT_TRUE(rt::run_ui_until([&] { return (item = watcher.wait_for_item(10ms)).has_value(); }, 20s));
  EXPECT_EQ(string_property(watcher, *item, "Id"), kestrune::desktop::kAppId);
  EXPECT_EQ(string_property(watcher, *item, "Title"), "Kestrune");
  EXPECT_EQ(string_property(watcher, *item, "Status"), "Active");
  EXPECT_EQ(string_property(watcher, *item, "Menu"), "/MenuBar");
  EXPECT_EQ(watcher.menu_labels(*item), "Show Kestrune|-|Quit Kestrune");

  // The plain icon, then the badge: orange at the dot's centre, and back.
  const Pixel plain = icon_pixel(watcher, *item, 267, 24);
  EXPECT_EQ(plain.width, 292);
  EXPECT_EQ(plain.height, 292);
  const unsigned char orange[4] = {255, 255, 149, 0};
  EXPECT_NE(std::memcmp(plain.argb, orange, 4), 0);
  int signals = watcher.new_icon_signals();
  ASSERT_TRUE(tray::TRAY_BADGE_TX.send(true));
  ASSERT_TRUE(rt::run_ui_until([&] { return watcher.new_icon_signals() > signals; }, 5s));
  const Pixel badged = icon_pixel(watcher, *item, 267, 24);
  EXPECT_EQ(std::memcmp(badged.argb, orange, 4), 0);
  // A second "on" publishes nothing new.
  signals = watcher.new_icon_signals();
  ASSERT_TRUE(tray::TRAY_BADGE_TX.send(true));
  EXPECT_FALSE(rt::run_ui_until([&] { return watcher.new_icon_signals() > signals; }, 300ms));
  ASSERT_TRUE(tray::TRAY_BADGE_TX.send(false));
  ASSERT_TRUE(rt::run_ui_until([&] { return watcher.new_icon_signals() > signals; }, 5s));
  EXPECT_EQ(std::memcmp(icon_pixel(watcher, *item, 267, 24).argb, plain.argb, 4), 0);

  // A click on the icon and "Show Kestrune" bring the window back.
  ASSERT_TRUE(watcher.activate(*item));
  EXPECT_TRUE(rt::run_ui_until([&] { return presents == 1; }, 5s));
  auto show = watcher.menu_id(*item, "Show Kestrune");
  ASSERT_TRUE(show);
  ASSERT_TRUE(watcher.click(*item, *show));
  EXPECT_TRUE(rt::run_ui_until([&] { return presents == 2; }, 5s));
  EXPECT_TRUE(log.str().find("tray: menu event id=\"show\"") != std::string::npos) << log.str();

  // The separator does nothing; "Quit Kestrune" runs the quit path.
  ASSERT_TRUE(watcher.click(*item, 2));
  auto quit = watcher.menu_id(*item, "Quit Kestrune");
  ASSERT_TRUE(quit);
  ASSERT_TRUE(watcher.click(*item, *quit));
  EXPECT_TRUE(rt::run_ui_until([&] { return quits == 1; }, 5s));
  EXPECT_EQ(presents, 2);
  EXPECT_TRUE(all_on_ui) << "a handler ran on the tray thread";
  EXPECT_FALSE(close_quits);
  EXPECT_TRUE(tray::TRAY_SHOWING);

  // Quit's stop ends the tray thread's loop, and the icon leaves the bus with it.
  const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + 2s);
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  const auto names = rt::running_thread_names();
  EXPECT_EQ(std::ranges::find(names, "tray"), names.end());
  EXPECT_EQ(string_property(watcher, *item, "Id"), "<none>");
}

// "Quit Kestrune" withdraws the icon at once (the quit path stops the tray
// thread): the click's reply is still on its way out then, and the tray host
// that clicked must get it rather than an error.
TEST(TrayMenuReply, TheClickThatQuitsIsAnsweredBeforeTheIconGoes) {
  namespace sni = kestrune::desktop::sni;
  kestrune::testing::SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  rt::Runtime runtime;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    kestrune::testing::SniWatcher watcher;
    ASSERT_TRUE(watcher.ok());
    std::mutex mutex;
    std::condition_variable changed;
    bool chosen = false;
    auto handle = sni::start(
        sni::Item{std::string(kestrune::desktop::kAppId), "Kestrune", sni::pixmap(false), sni::pixmap(true)},
        sni::Handlers{nullptr, [&](std::string_view id) {
                        if (id != "quit") return;
                        std::lock_guard lock(mutex);
                        chosen = true;
                        changed.notify_all();
                      }});
    ASSERT_TRUE(handle) << handle.error().message();
    const auto item = watcher.wait_for_item(10s);
    ASSERT_TRUE(item);
    const auto quit = watcher.menu_id(*item, "Quit Kestrune");
    ASSERT_TRUE(quit);
    auto clicked = std::async(std::launch::async, [&] { return watcher.click(*item, *quit); });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return chosen; }));
    }
    handle->reset();
    EXPECT_TRUE(clicked.get()) << "the click got an error instead of its reply";
  }
}
